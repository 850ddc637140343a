/*
 * Declares the operation that links a remote volume to its external array controller: visit does
 * the work for each device and GetOperationName gives its name constant.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceassociationoperation.h"

namespace Operations {

class AssociationRemoteVolumeExternalController : public Core::DeviceAssociationOperation {
public:
    AssociationRemoteVolumeExternalController();
    ~AssociationRemoteVolumeExternalController() override;

    Core::OperationReturn visit(Core::Device& device) override;
    std::string GetOperationName() override;
};

} // namespace Operations
