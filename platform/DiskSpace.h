#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The bytes free for the caller on the volume that holds a folder (the first
// answer of GetDiskFreeSpaceExW). False when the folder cannot be queried.
bool getDiskFreeSpace(const std::u16string& folder, uint64_t& freeBytesAvailable);

// The root of the system drive: the first three characters of the system
// folder ("C:\"). On the simulated machine, the system drive's folder and "\".
std::u16string systemDriveRoot();

} // namespace platform
