#pragma once

// What an operation answers until its own work is built: never success.

#include "projects/QUORMOD/core/attributesource.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Operations {

inline Core::OperationReturn NotSupportedYet() {
    return Core::OperationReturn(Interface::QUORMod::ATTR_VALUE_STATUS_NOT_SUPPORTED);
}

inline Core::FilterReturn NotImplementedFilterReturn() {
    Core::FilterReturn result;
    result.SetUnavailableReason(Interface::QUORMod::ATTR_VALUE_UNAVAILABLE_REASON_NOT_IMPLEMENTED);
    return result;
}

} // namespace Operations
