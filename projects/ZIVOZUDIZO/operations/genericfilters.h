#pragma once

// The filters that many operations chain to decide whether a device's
// controller may be offered the operation, and the chain rule itself.

#include <cstdint>
#include <initializer_list>

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"

namespace Operations {

// Refuses a device whose array (or failed array) controller does not report
// ATTR_NAME_STATUS OK. A device with no such controller at or above it has no
// status to report either and is refused the same way.
class FilterControllerStatusNoEncryptionLockoutCheck : public Core::Filter {
public:
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override;
};

// Refuses a device whose controller is performing online firmware
// activation. A controller whose activation is only initiate-pending passes
// unless refuseInitiatePending is not 0. A device without a controller passes.
class FilterOFAStatus : public Core::Filter {
public:
    explicit FilterOFAStatus(std::int32_t refuseInitiatePending = 0)
        : refuseInitiatePending(refuseInitiatePending) {}
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override;

    std::int32_t refuseInitiatePending;
};

// Refuses a device whose controller is, or will be after the next reboot, in
// HBA mode, or (where mixed mode is supported) has a working drive whose
// ports do not match. A device without a controller passes.
class FilterControllerStatusHBAMode : public Core::Filter {
public:
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override;
};

// One step of a local filter's chain: builds its generic filter only when
// the chain is still available, so a refusal keeps exactly the first
// refusing filter's reason and comment.
class FilterChain {
public:
    explicit FilterChain(Common::shared_ptr<Core::Device> device) : device(device) {}

    // Evaluates the filter that `make` builds, when every earlier step
    // admitted; its result replaces the chain's whole store and flag.
    template <class Make> FilterChain& Then(Make make) {
        if (result.IsAvailable()) {
            auto filter = make();
            result = Core::Filter::Evaluate(filter, device);
        }
        return *this;
    }
    template <class GenericFilter> FilterChain& Then() {
        return Then([] { return GenericFilter(); });
    }

    const Core::FilterReturn& Result() const { return result; }

private:
    Common::shared_ptr<Core::Device> device;
    Core::FilterReturn result;
};

} // namespace Operations
