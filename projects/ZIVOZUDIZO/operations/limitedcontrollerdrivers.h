#pragma once

// The controller drivers of the older RAID stack. They pass no sanitize
// requests to the drives behind them and take only small transfers to a
// drive, so the drive information read does not offer sanitize behind them
// and the flash operations size their transfers by the same list. A controller carries its driver
// in "ATTR_NAME_DRIVER_NAME". Discovery names some controllers by their
// service name, which it upper-cases ("VAVOVE" for the driver file
// "vavove.sys"); the system treats driver names without regard to case and a
// service is named after its driver file, so a name matches with or without
// its ".sys" and in any case.

#include <cstddef>
#include <string>

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Operations {

constexpr std::size_t kLimitedControllerDriverCount = 2;
constexpr const char* kLimitedControllerDrivers[kLimitedControllerDriverCount] = {
    "vavove.sys",
    "kelvraid",
};

inline std::string DriverServiceKey(const std::string& driverName) {
    std::string key = Common::ToUpper(driverName);
    static const std::string kFileSuffix = ".SYS";
    if (key.size() > kFileSuffix.size() &&
        key.compare(key.size() - kFileSuffix.size(), kFileSuffix.size(), kFileSuffix) == 0) {
        key.resize(key.size() - kFileSuffix.size());
    }
    return key;
}

inline bool IsLimitedControllerDriver(const std::string& driverName) {
    const std::string key = DriverServiceKey(driverName);
    for (const char* name : kLimitedControllerDrivers) {
        if (key == DriverServiceKey(name)) {
            return true;
        }
    }
    return false;
}

// False for a missing controller or one without a driver name.
inline bool IsBehindLimitedControllerDriver(const Core::Device* controller) {
    namespace AC = Interface::ZivozudIzo::ArrayController;
    return controller != nullptr && controller->HasAttribute(AC::ATTR_NAME_DRIVER_NAME) &&
           IsLimitedControllerDriver(controller->GetAttribute(AC::ATTR_NAME_DRIVER_NAME));
}

} // namespace Operations
