#pragma once

// The framework's 16-bit text is the Windows wide text; only the type differs.

#include <string>

namespace platform {
namespace wide {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is 16-bit");

inline const wchar_t* w(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}
inline const wchar_t* wOrNull(const std::u16string& s) {
    return s.empty() ? nullptr : w(s);
}
inline std::u16string u(const wchar_t* s) {
    return s ? std::u16string(reinterpret_cast<const char16_t*>(s)) : std::u16string();
}
inline std::u16string u(const wchar_t* s, size_t n) {
    return std::u16string(reinterpret_cast<const char16_t*>(s), n);
}

} // namespace wide
} // namespace platform
