#pragma once

#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/port.h"

namespace Operations {

class ReadPortInfo : public Schema::VisitorPort,
                     public Core::DeviceOperation,
                     public Core::CapabilityPublisher {
public:
    ReadPortInfo();
    ~ReadPortInfo() override;

    Core::OperationReturn visit(Schema::Port& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
