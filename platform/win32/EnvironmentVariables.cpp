/*
 * Reads, sets and expands process environment variables, growing a wide buffer until the system's
 * answer fits.
 */
#include "platform/EnvironmentVariables.h"

#include "platform/win32/Wide.h"

#include <windows.h>

#include <vector>

namespace platform {

using wide::u;
using wide::w;

bool getEnvironmentVariable(const std::u16string& name, std::u16string& value) {
    std::vector<wchar_t> buf(256);
    for (;;) {
        // Clearing the error first separates the two meanings of zero: not-found means no
        // variable, and otherwise the variable exists but is empty.
        SetLastError(0);
        DWORD n = GetEnvironmentVariableW(w(name), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return false;
            value.clear();
            return true;
        }
        // Below the buffer size, n is the length copied; otherwise it is the size needed, e.g. 300
        // for a 299-character value against 256 slots.
        if (n < buf.size()) {
            value = u(buf.data(), n);
            return true;
        }
        buf.resize(n);
    }
}

bool setEnvironmentVariable(const std::u16string& name, const std::u16string* value) {
    return SetEnvironmentVariableW(w(name), value ? w(*value) : nullptr) != 0;
}

std::u16string expandEnvironmentStrings(const std::u16string& text) {
    std::vector<wchar_t> buf(text.size() + 256);
    for (;;) {
        DWORD n = ExpandEnvironmentStringsW(w(text), buf.data(), static_cast<DWORD>(buf.size()));
        // On failure the text comes back unexpanded.
        if (n == 0)
            return text;
        if (n <= buf.size())
            return u(buf.data());
        buf.resize(n);
    }
}

} // namespace platform
