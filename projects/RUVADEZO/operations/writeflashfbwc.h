/*
 * Declares an operation that array controllers accept as a visitor and that is also a device
 * operation and a capability publisher. It overrides the ArrayController visit and the hooks for
 * the argument schema, the operation name, the category and the filter. The using-declaration
 * keeps DeviceOperation's other visit overloads visible beside the override.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

// No installer road: tests only (docs/roads.md#nvram-cache-module-and-carrier).
class WriteFlashFBWC : public Schema::VisitorArrayController,
                       public Core::DeviceOperation,
                       public Core::CapabilityPublisher {
public:
    WriteFlashFBWC();
    ~WriteFlashFBWC() override;

    Core::OperationReturn visit(Schema::ArrayController& device) override;
    using Core::DeviceOperation::visit;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
