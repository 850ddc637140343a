#include "platform/OsInfo.h"

#include <cstdlib>

namespace platform {

std::string systemDrive() {
    const char* d = std::getenv("systemdrive");
    return (d && *d) ? std::string(d) : std::string("C:");
}

} // namespace platform
