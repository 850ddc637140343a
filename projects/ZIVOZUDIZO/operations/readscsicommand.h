/*
 * Declares the SCSI pass-through operation, whose visit takes any device and tests for a
 * SCSIDevice itself.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperation.h"

namespace Operations {

class ReadSCSICommand : public Core::DeviceOperation {
public:
    ReadSCSICommand();
    ~ReadSCSICommand() override;

    Core::OperationReturn visit(Core::Device& device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
