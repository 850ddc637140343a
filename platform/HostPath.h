#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The host file-system path for a path written the Windows way ("\"
// separators, "C:" drive letters). On Windows it is the same path. On the
// simulated machine "\" becomes "/", the system drive's letter ("C:") becomes
// the host folder that stands for it (platform::systemDrive()), and any other
// drive letter a folder of that name beside it.
//
// Every file call of either backend reaches the host through this one
// conversion. Where the host's calls are Windows' (the product, and the
// simulated machine's tests under wine), a host path that Windows would read
// as another, a name in it ending in a dot or a blank (platform/Files.h),
// gives an empty path instead, which opens, lists and makes nothing.
std::filesystem::path hostPath(const std::u16string& path);

// The same for an 8-bit path (the engine's narrow text, handed to the C
// runtime's narrow file calls); "" where the wide one is empty.
std::string hostPath(const std::string& path);

} // namespace platform
