/*
 * Converts UTF-16 text to the ANSI code page in two passes: the first measures the output, the
 * second converts.
 */
#include "platform/CodePage.h"

#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

std::string toAnsiCodePage(const std::u16string& text) {
    if (text.empty())
        return std::string();
    const wchar_t* src = wide::w(text);
    int len = static_cast<int>(text.size());
    // The length is given explicitly, so no terminator is counted. A failure yields an empty
    // string.
    int n = WideCharToMultiByte(CP_ACP, 0, src, len, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, src, len, &out[0], n, nullptr, nullptr);
    return out;
}

} // namespace platform
