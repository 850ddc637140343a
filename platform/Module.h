#pragma once

#include <string>

namespace platform {

// The full path of the process's executable (GetModuleFileNameW with no module
// handle), "\" separated. Empty on failure.
std::u16string processExecutablePath();

} // namespace platform
