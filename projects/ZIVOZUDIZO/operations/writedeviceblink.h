#pragma once

#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/drivecage.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"

namespace Operations {

class WriteDeviceBlink : public Schema::VisitorArrayController,
                         public Schema::VisitorArray,
                         public Schema::VisitorDriveCage,
                         public Schema::VisitorLogicalDrive,
                         public Schema::VisitorPhysicalDrive,
                         public Schema::VisitorStorageEnclosure,
                         public Core::DeviceOperation,
                         public Core::CapabilityPublisher {
public:
    WriteDeviceBlink();
    ~WriteDeviceBlink() override;

    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::Array& device) override;
    Core::OperationReturn visit(Schema::DriveCage& device) override;
    Core::OperationReturn visit(Schema::LogicalDrive& device) override;
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
