#pragma once

#include "projects/QUORMOD/core/attributesource.h"

namespace Operations {

// Turns an operation's result into an argument failure: the status (in
// practice ATTR_VALUE_STATUS_ARGUMENT_MISSING or _INVALID) replaces the
// result's status, then the offending argument's name is published. An
// empty name publishes nothing, so a name already in the result stays.
void PublishArgumentStatus(const char* status, const char* argumentName,
                           Core::OperationReturn& result);

} // namespace Operations
