#pragma once

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"

namespace Operations {

// Every logical drive at or below the device (the device itself first when
// it is one), in the order of the tree.
Core::DeviceList FindLogicalDrives(Common::shared_ptr<Core::Device> device);

// The other half of a split mirror: the logical drive below the same
// controller whose signature is this drive's other signature. Empty without
// both signatures, without a controller, or when none matches.
Common::shared_ptr<Core::Device> FindSplitMirrorPartner(Common::shared_ptr<Core::Device> drive);

} // namespace Operations
