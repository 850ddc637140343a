/*
 * Declares the operation linking a storage volume to the logical drive, physical drive or remote
 * volume behind it; visit does the work for each device.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceassociationoperation.h"

namespace Operations {

class AssociationStorageVolumeDevice : public Core::DeviceAssociationOperation {
public:
    AssociationStorageVolumeDevice();
    ~AssociationStorageVolumeDevice() override;

    Core::OperationReturn visit(Core::Device& device) override;
    std::string GetOperationName() override;
};

} // namespace Operations
