#pragma once

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"

namespace Operations {

// Whether the array controller of a device (the device itself when it is
// one) is in a state that allows flash and NVRAM work at all: its status is
// OK, it is not locked for want of its encryption boot password and it does
// not wait for its adapter password. The first refusal stands. A device
// without an array or failed array controller at or above it (or no device
// at all) is refused as a controller whose status is not OK, and no
// controller attribute is read for it.
class FilterControllerStatus : public Core::Filter {
public:
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override;
};

} // namespace Operations
