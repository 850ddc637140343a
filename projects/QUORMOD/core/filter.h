#pragma once

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/filterreturn.h"

namespace Core {

// Whether an operation is available on a device, and why not.
class Filter {
public:
    virtual ~Filter() = default;
    virtual FilterReturn Evaluate(Common::shared_ptr<Device> device) = 0;

    // Runs the filter's Evaluate for a copy of the device's pointer.
    static FilterReturn Evaluate(Filter& filter, const Common::shared_ptr<Device>& device) {
        return filter.Evaluate(device);
    }
};

// Admits every device.
class NullFilter : public Filter {
public:
    FilterReturn Evaluate(Common::shared_ptr<Device> device) override;
};

} // namespace Core
