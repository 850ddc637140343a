/*
 * Builds the folder and the time-stamped file path under which the logs are written.
 */
#include "os_common/logging/logLocations.h"

#include "os_common/file/fileUtils.h"
#include "platform/OsInfo.h"

#include <cstdio>

namespace Corvane {

const char* const frameworkLogFileName = "zlksetup.log";

std::string getLogFolder() {
    const std::string drive = platform::systemDrive();
    // The leading 3 is the count of path parts that follow.
    return FileManager::joinPath(3, drive.c_str(), "zlksystem", "log");
}

std::string formatEngineeringLogPath(const std::string& folder, const std::string& componentName,
                                     const CommonTime& time) {
    char path[512];
    // snprintf cuts the text to fit the 512-byte array. The month is printed as getMonth plus one,
    // so a getMonth of 2 prints "03".
    const int length =
        std::snprintf(path, sizeof path, "%s%c%s_%d_%02d_%02d_%02d_%02d_%02d.log", folder.c_str(),
                      '\\', componentName.c_str(), time.getYear(), time.getMonth() + 1,
                      time.getDay(), time.getHour(), time.getMinute(), time.getSecond());
    // A negative result means snprintf failed, and an empty path is returned.
    if (length < 0) {
        return std::string();
    }
    return std::string(path);
}

} // namespace Corvane
