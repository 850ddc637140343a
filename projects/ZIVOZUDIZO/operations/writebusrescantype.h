#pragma once

#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"

namespace Operations {

// Sets the two bus-scan switches of the library settings, which the
// controller information read consults before it asks the operating system
// to rescan a controller's bus.
class WriteBusRescanType : public Schema::VisitorModRoot,
                           public Core::DeviceOperation,
                           public Core::CapabilityPublisher {
public:
    WriteBusRescanType();
    ~WriteBusRescanType() override;

    Core::OperationReturn visit(Schema::ModRoot& device) override;
    using Core::DeviceOperation::visit;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
};

} // namespace Operations
