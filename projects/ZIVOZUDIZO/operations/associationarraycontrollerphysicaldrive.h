/*
 * Declares the operation that associates a device with the unassigned physical drives of its
 * parent controller, overriding the visit, naming and filter hooks of DeviceAssociationOperation.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceassociationoperation.h"

namespace Operations {

class AssociationArrayControllerPhysicalDrive : public Core::DeviceAssociationOperation {
public:
    AssociationArrayControllerPhysicalDrive();
    ~AssociationArrayControllerPhysicalDrive() override;

    Core::OperationReturn visit(Core::Device& device) override;
    std::string GetOperationName() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
