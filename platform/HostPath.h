#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The host file-system path for a path written the Windows way ("\"
// separators, "C:" drive letters). On Windows it is the same path. On the
// simulated machine "\" becomes "/", the system drive's letter ("C:") becomes
// the host folder that stands for it (platform::systemDrive()), and any other
// drive letter a folder of that name beside it.
std::filesystem::path hostPath(const std::u16string& path);

// The same for an 8-bit path (the engine's narrow text, handed to the C
// runtime's narrow file calls).
std::string hostPath(const std::string& path);

} // namespace platform
