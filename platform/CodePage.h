#pragma once

#include <string>

namespace platform {

// The text in the system's ANSI code page (WideCharToMultiByte with CP_ACP).
// The simulated machine's ANSI code page is UTF-8.
std::string toAnsiCodePage(const std::u16string& text);

} // namespace platform
