/*
 * Declares the operation that writes an image to a physical drive's carrier through an array
 * controller, with its filter, capability schema, name and write category.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

// No installer road: tests only (docs/roads.md#nvram-cache-module-and-carrier).
class WriteFlashDriveVexlan : public Schema::VisitorPhysicalDrive,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    WriteFlashDriveVexlan();
    ~WriteFlashDriveVexlan() override;

    // Takes the drive, while the flash command itself goes to the array controller found for it.
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    using Core::DeviceOperation::visit;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
