#pragma once

#include <string>

namespace platform {

// The system drive as the "systemdrive" environment variable names it ("C:").
// On the simulated machine it is a host folder that stands for that drive.
// Paths built from it use "\" as separator; the file layer maps them.
std::string systemDrive();

} // namespace platform
