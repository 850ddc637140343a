#pragma once

#include <string>

namespace FileManager {
class Directory;
}

namespace hal {
class DeviceBase;
}

namespace Corvane {

// The path of the firmware image file in the listed folder that is meant for
// the device; "" when none is.
std::string findFirmwareFile(FileManager::Directory& directory, hal::DeviceBase* device);

// The version carried in a firmware image file's name; "" when it has none.
std::string getFirmwareFileVersion(const std::string& path);

} // namespace Corvane
