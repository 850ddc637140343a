#include "projects/ZIVOZUDIZO/operations/associationphysicaldrivephysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

AssociationPhysicalDrivePhysicalDrive::AssociationPhysicalDrivePhysicalDrive()
    : Core::DeviceAssociationOperation(
          Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationPhysicalDrivePhysicalDrive::~AssociationPhysicalDrivePhysicalDrive() = default;

Core::OperationReturn AssociationPhysicalDrivePhysicalDrive::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
}

std::string AssociationPhysicalDrivePhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::PhysicalDrive::
        OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE;
}

Common::shared_ptr<Core::Filter> AssociationPhysicalDrivePhysicalDrive::pFilterImpl() {
    class AssociationPhysicalDrivePhysicalDriveFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new AssociationPhysicalDrivePhysicalDriveFilter());
}

} // namespace Operations
