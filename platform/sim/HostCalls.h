#pragma once

// The few host calls the simulated backend makes that have no portable form,
// in the two shapes the simulated machine runs on: natively (POSIX), and in
// the windows build's test programs under wine, where the simulated machine's
// host is Windows itself. Text is UTF-8 on both sides.

#include "platform/WideText.h"
#include "platform/sim/Utf16Text.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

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
    return platform::wideToUtf8(std::u16string(text.begin(), text.end()));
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

// Copies a file over any file of the target's name; `ec` holds an errno
// value (generic category) when it fails. The Windows build's C++ library
// refuses to replace a file (it takes any two files of one drive for the same
// file), so the system's own copy is used there.
inline void copyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::error_code& ec) {
#ifdef _WIN32
    if (CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        ec.clear();
        return;
    }
    const DWORD error = GetLastError();
    const int value = error == ERROR_FILE_NOT_FOUND   ? ENOENT
                      : error == ERROR_PATH_NOT_FOUND ? ENOTDIR
                      : error == ERROR_FILE_EXISTS    ? EEXIST
                                                      : EACCES;
    ec = std::error_code(value, std::generic_category());
#else
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
#endif
}

} // namespace simhost
} // namespace platform
