#pragma once

// The controller's management bus: which I2C and MCTP reads it offers, and
// the out-of-band messaging interface that is active now and pending.

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"

namespace Operations {

// Controllers of these name codes answer the I2C read without announcing it
// in their feature pages, so their support is probed.
bool IsI2CProbeController(Common::shared_ptr<Core::Device> controller);

} // namespace Operations
