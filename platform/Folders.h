#pragma once

#include <string>

namespace platform {

// The process's current folder in the ANSI code page (GetCurrentDirectoryA);
// false when it cannot be read. On the simulated machine it is the host's
// working folder.
bool currentDirectoryA(std::string& folder);

} // namespace platform
