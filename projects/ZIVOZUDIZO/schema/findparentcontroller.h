#pragma once

#include <string>

#include "projects/COMMON/pair.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/attributevalue.h"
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

// The first array controller from the device in the direction of
// Core::DeviceFinder (up through the parents, or down depth first), the
// device itself first; a device marked deleted ends the search on its
// branch. The device finder's walk, the type read in place, for the filters
// and visits that ask it of every device in every pass.
Common::shared_ptr<Core::Device>
FindArrayControllerFrom(const Common::shared_ptr<Core::Device>& device, int direction);

// Every device at or below the start device whose attribute of the
// criterion's name reads the criterion's text, depth first: a device before
// its children, children in their order. A device marked deleted is left
// out together with everything below it.
Core::DeviceList FindDevices(Common::shared_ptr<Core::Device> start,
                             const Common::pair<std::string, Core::AttributeValue>& criterion);

// The physical drives at or below the start device, in the same order.
Core::DeviceList FindPhysicalDrives(Common::shared_ptr<Core::Device> start);

} // namespace Operations
