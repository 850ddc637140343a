#pragma once

// The few host calls the simulated backend makes that have no portable form,
// in the two shapes the simulated machine runs on: natively (POSIX), and in
// the windows build's test programs under wine, where the simulated machine's
// host is Windows itself. Text is UTF-8 on both sides.

#include "platform/sim/Utf16Text.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platform {
namespace simhost {

inline bool localTime(std::time_t t, std::tm& out) {
#ifdef _WIN32
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

#ifdef _WIN32
inline std::wstring wide(const std::string& utf8) {
    const std::u16string text = simtext::fromUtf8(utf8);
    return std::wstring(text.begin(), text.end());
}

inline std::string narrow(const std::wstring& text) {
    return simtext::toUtf8(std::u16string(text.begin(), text.end()));
}
#endif

// The process environment (the runtime's copy, which the product reads too).
inline bool getEnv(const std::string& name, std::string& value) {
#ifdef _WIN32
    const wchar_t* v = _wgetenv(wide(name).c_str());
    if (v == nullptr)
        return false;
    value = narrow(v);
#else
    const char* v = std::getenv(name.c_str());
    if (v == nullptr)
        return false;
    value = v;
#endif
    return true;
}

// Sets a variable (an empty value removes it, as Windows does), or removes
// it; 0 on success.
inline int setEnv(const std::string& name, const std::string* value) {
#ifdef _WIN32
    return _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"") == 0 ? 0 : -1;
#else
    return value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
#endif
}

// The running program's own file, as a host path in UTF-8 (empty if unknown).
inline std::string executablePath() {
#ifdef _WIN32
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size())
        return std::string();
    buf.resize(n);
    return narrow(buf);
#else
    std::string buf(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", &buf[0], buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size())
        return std::string();
    buf.resize(static_cast<std::size_t>(n));
    return buf;
#endif
}

// A host path from UTF-8 text, and back.
inline std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::u8path(text);
}

inline std::string utf8Path(const std::filesystem::path& p) {
    return p.u8string();
}

} // namespace simhost
} // namespace platform
