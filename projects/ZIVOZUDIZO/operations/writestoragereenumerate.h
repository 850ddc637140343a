#pragma once

#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperation.h"

namespace Operations {

// Limits a re-enumeration to the logical side of a controller: only the
// controller's array discovery runs on it, arrays and logical drives run
// every discovery, and only the children of those three are walked. The
// controller's children are not marked, so an array the controller no longer
// reports stays until a full re-enumeration; below arrays and logical drives
// vanished devices are removed. Every device the walk visits has its write
// operations filtered again, since the walk cleared its operation list.
class LogicalReenumeratePredicate : public Core::Device::ReenumeratePredicate {
public:
    bool ShouldDiscover(Common::shared_ptr<Core::Device> device, const std::string& name) override;
    bool ShouldDescend(Common::shared_ptr<Core::Device> device, bool recursive) override;
    bool ShouldPrune(Common::shared_ptr<Core::Device> device) override;
};

// Whether every result of a re-enumeration is a success (an empty list is).
bool AreAllSuccessful(const Core::ReturnList& results);

// Rebuilds the tree below the device it is performed on, in one of three
// scopes: the whole subtree (the default, also for an unknown scope text),
// the logical side, or the physical side (the device's own reads, its
// enclosure discovery and the enclosures below it).
class WriteStorageReenumerate : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    WriteStorageReenumerate();
    ~WriteStorageReenumerate() override;

    Core::OperationReturn visit(Core::Device& device) override;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
