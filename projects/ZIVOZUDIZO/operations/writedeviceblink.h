#pragma once

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/drivecage.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"

namespace Operations {

namespace DeviceBlinkDetail {

// The longest identify the schema offers, in seconds (one day).
constexpr std::int64_t kMaximumInterval = 86400;

// The interval text read as a decimal number: leading white space skipped,
// one optional sign, then the digits up to the first other character; no
// digits read as 0. Very long digit runs stay far above any valid interval
// instead of wrapping.
std::int64_t ParseInterval(const std::string& text);

// Which drives a visit blinks: one bit per drive number, sized for the
// controller behind the access.
PhysicalDriveMap SelectControllerDrives(Schema::ArrayController& controller);
PhysicalDriveMap SelectArrayDrives(Schema::Array& array);
PhysicalDriveMap SelectLogicalDriveDrives(Schema::LogicalDrive& logicalDrive);
PhysicalDriveMap SelectPhysicalDrive(Schema::PhysicalDrive& drive);
PhysicalDriveMap SelectCageDrives(Schema::DriveCage& cage);
PhysicalDriveMap SelectEnclosureDrives(Schema::StorageEnclosure& enclosure);

// A copy of the selection without the drives that sit on an HBA-mode port of
// a mixed-mode controller that cannot blink LEDs in HBA mode. Drives the
// controller does not list stay.
PhysicalDriveMap FilterPorts(Core::Device& device, const PhysicalDriveMap& selection);

// Reads the controller's maintenance data through the access, sets or
// clears the identify of the selected drives as the operation's interval and
// concatenate arguments ask, and writes the data back. Sends nothing for an
// interval outside 0 to 86400 or for identify bytes that do not fit the
// answer; the result says why.
void Blink(Core::DeviceOperation& operation, BMICDevice& access, const PhysicalDriveMap& selection,
           Core::OperationReturn& result);

} // namespace DeviceBlinkDetail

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
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
