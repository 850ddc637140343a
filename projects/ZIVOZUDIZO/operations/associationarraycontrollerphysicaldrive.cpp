#include "projects/ZIVOZUDIZO/operations/associationarraycontrollerphysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

AssociationArrayControllerPhysicalDrive::AssociationArrayControllerPhysicalDrive()
    : Core::DeviceAssociationOperation(
          Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationArrayControllerPhysicalDrive::~AssociationArrayControllerPhysicalDrive() = default;

Core::OperationReturn AssociationArrayControllerPhysicalDrive::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
}

std::string AssociationArrayControllerPhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::
        OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE;
}

Common::shared_ptr<Core::Filter> AssociationArrayControllerPhysicalDrive::pFilterImpl() {
    class FilterControllerStatusNoEncryptionLockoutCheck : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new FilterControllerStatusNoEncryptionLockoutCheck());
}

} // namespace Operations
