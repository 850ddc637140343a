#pragma once

#include "os_common/exception_handling/printInterface.h"

namespace hal {

// Where the hardware abstraction layer logs; not owned, null for nowhere.
// The installer points it at the engineering log before discovery.
extern PrintInterface* logStream;

} // namespace hal
