#pragma once

// The controller drivers of the older RAID stack. They pass no sanitize
// requests to the drives behind them and take only small transfers to a
// drive, so the drive information read does not offer sanitize behind them
// and the flash operations size their transfers by the same list. A controller carries its driver
// in "ATTR_NAME_DRIVER_NAME"; the names compare exactly.

#include <cstddef>
#include <string>

#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Operations {

constexpr std::size_t kLimitedControllerDriverCount = 2;
constexpr const char* kLimitedControllerDrivers[kLimitedControllerDriverCount] = {
    "vavove.sys",
    "kelvraid",
};

inline bool IsLimitedControllerDriver(const std::string& driverName) {
    for (const char* name : kLimitedControllerDrivers) {
        if (driverName == name) {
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
