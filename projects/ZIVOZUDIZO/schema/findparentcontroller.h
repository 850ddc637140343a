#pragma once

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"

namespace Operations {

// The controller that owns a device: starting at the device itself and going
// up through its parents, the nearest array controller; without one, the
// nearest host bus adapter; without one, the nearest failed array
// controller. An empty pointer when there is none.
Common::shared_ptr<Core::Device> FindParentController(Common::shared_ptr<Core::Device> device);

// The same search for array controllers and then failed array controllers
// only.
Common::shared_ptr<Core::Device> FindParentArrayController(Common::shared_ptr<Core::Device> device);

} // namespace Operations
