/*
 * Declares the requery write operation, which visits array controllers, SEPs, expanders, physical
 * drives and tape drives and publishes a capability filter.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/expander.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"

namespace Operations {

// The five visitor bases name the device kinds it handles. The using-declaration keeps
// DeviceOperation's other visit overloads visible, so other device types reach those.
class RequeryPhysicalDevice : public Schema::VisitorArrayController,
                              public Schema::VisitorSEP,
                              public Schema::VisitorExpander,
                              public Schema::VisitorPhysicalDrive,
                              public Schema::VisitorTapeDrive,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    RequeryPhysicalDevice();
    ~RequeryPhysicalDevice() override;

    // The controller form asks for every device; the other forms send the device's own number when
    // it has one.
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::SEP& device) override;
    Core::OperationReturn visit(Schema::Expander& device) override;
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    // A tape drive is requeried by its number like a disk drive.
    Core::OperationReturn visit(Schema::TapeDrive& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    // Each call returns a new filter object.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
