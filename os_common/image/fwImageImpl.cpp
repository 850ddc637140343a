#include "os_common/image/fwImageImpl.h"

#include "os_common/file/directory.h"
#include "os_common/hal/deviceBase.h"

namespace Corvane {

// The image file names are not decoded yet: no file is chosen for any device,
// so callers fall back to the component's own version.
std::string findFirmwareFile(FileManager::Directory&, hal::DeviceBase*) {
    return std::string();
}

std::string getFirmwareFileVersion(const std::string&) {
    return std::string();
}

} // namespace Corvane
