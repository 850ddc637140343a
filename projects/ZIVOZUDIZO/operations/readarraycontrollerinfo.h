/*
 * Declares the operation that reads an array controller's identify data and other sense answers
 * into controller attributes. Besides visiting array controllers and running as a filtered device
 * operation, it also publishes capabilities for a device.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

class ReadArrayControllerInfo : public Schema::VisitorArrayController,
                                public Core::CapabilityPublisher,
                                public Core::DeviceOperation {
public:
    ReadArrayControllerInfo();
    ~ReadArrayControllerInfo() override;

    Core::OperationReturn visit(Schema::ArrayController& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
    // The RAID levels and stripe sizes the controller accepts.
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
};

} // namespace Operations
