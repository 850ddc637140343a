#pragma once

#include <cstdint>
#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

// Reads the controller's record of the deferred update it keeps for one
// drive (status and request parts, 156 bytes) into the caller's buffer.
// No installer road: tests and a fuzz target (docs/roads.md#deferred-update).
class SenseDeferredUpdate : public Schema::VisitorPhysicalDrive,
                            public Core::DeviceOperation,
                            public Core::CapabilityPublisher {
public:
    static constexpr std::uint32_t kRecordSize = 156;

    SenseDeferredUpdate();
    ~SenseDeferredUpdate() override;

    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    using Core::DeviceOperation::visit;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
