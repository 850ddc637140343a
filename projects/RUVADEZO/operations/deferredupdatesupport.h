#pragma once

// What the deferred drive update and its status read share: the drive's
// number on its controller, the array controller that keeps the update, and
// the filters that offer the two operations.

#include <cstdint>

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/filterreturn.h"

namespace Operations {
namespace DeferredUpdate {

// The drive's `ATTR_NAME_DEVICE_NUMBER` as a 16-bit number; false when it is
// absent or not a decimal of that range, so that nothing is addressed to
// some other drive.
bool DriveNumber(Core::Device& drive, std::uint16_t& number);

// The first array controller from the device's parent controller down (the
// parent itself included); null when there is none.
Common::shared_ptr<Core::Device>
ArrayControllerBelowParent(Common::shared_ptr<Core::Device> device);

// The DDFF-version step: a controller without a version, or one whose
// version does not cover the drive's protocol, refuses. A missing controller
// refuses as one without a version.
void CheckDdffVersion(Core::Device* controller, Core::Device& drive, Core::FilterReturn& result);

// The write's filter: controller status, online activation (a pending one
// too), DDFF version, the drive's type against the controller and port
// modes, and a firmware revision the packet cannot carry.
Core::FilterReturn EvaluateWriteFilter(Common::shared_ptr<Core::Device> drive);
// The status read's filter: controller status, a running online activation,
// DDFF version.
Core::FilterReturn EvaluateSenseFilter(Common::shared_ptr<Core::Device> drive);

} // namespace DeferredUpdate
} // namespace Operations
