/*
 * Declares the read-category visitor operation that publishes a physical drive's information, one
 * visit per drive.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

class ReadPhysicalDriveInfo : public Schema::VisitorPhysicalDrive, public Core::DeviceOperation {
public:
    ReadPhysicalDriveInfo();
    ~ReadPhysicalDriveInfo() override;

    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
};

} // namespace Operations
