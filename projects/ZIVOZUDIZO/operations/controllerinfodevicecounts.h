#pragma once

// The configuration summary of a RAID controller: how many arrays, logical
// and physical drives of each kind lie below it.

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"

namespace Operations {

// Every array at or below the device, in the order of the tree.
Core::DeviceList FindArrays(Common::shared_ptr<Core::Device> device);

} // namespace Operations
