/*
 * Builds drive cage devices whose identity lives in plain members (box, cage, port and drive map)
 * rather than in attributes; only the type and port are published. Matching, updating and keying
 * read those members, so they must stay consistent with the values from discovery.
 */
#include "projects/ZIVOZUDIZO/schema/drivecage.h"

#include "projects/COMMON/stringutils.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::DriveCage;

DriveCage::DriveCage(unsigned char boxNumber, unsigned char cageIndex, const std::string& portText,
                     const PhysicalDriveMap& drives)
    : box(boxNumber), cage(cageIndex), port(portText), driveMap(drives) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_DRIVE_CAGE);
    PublishText(*this, Names::ATTR_NAME_PORT, portText);
}

DriveCage::DriveCage(const DriveCage& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<DriveCage>(),
      box(other.box), cage(other.cage), port(other.port), driveMap(other.driveMap) {}

DriveCage::~DriveCage() = default;

// The drive map is not compared, so two cages with the same box, cage and port match even if their
// drives differ.
bool DriveCage::IsSameDevice(Core::Device& other) {
    auto* drivecage = dynamic_cast<DriveCage*>(&other);
    return drivecage != nullptr && drivecage->box == box && drivecage->cage == cage &&
           drivecage->port == port;
}

// Copies all four members from a newer cage, drive map included; a newer device of another class
// is ignored without notice.
void DriveCage::UpdateFrom(Common::shared_ptr<Core::Device> newer) {
    if (auto* drivecage = dynamic_cast<DriveCage*>(newer.get())) {
        box = drivecage->box;
        cage = drivecage->cage;
        port = drivecage->port;
        driveMap = drivecage->driveMap;
    }
}

std::string DriveCage::GetKey() {
    // Separated, so that box 12 cage 1 and box 1 cage 21 do not share a key.
    return ControllerKeyFromParent(*this) + ",DC:" + Common::ToString(box) + ":" +
           Common::ToString(cage) + ":" + port;
}

Core::OperationReturn DriveCage::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorDriveCage>(*this, visitor);
}

} // namespace Schema
