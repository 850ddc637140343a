#include "projects/ZIVOZUDIZO/operations/associationparitygroupphysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

AssociationParityGroupPhysicalDrive::AssociationParityGroupPhysicalDrive()
    : Core::DeviceAssociationOperation(
          Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationParityGroupPhysicalDrive::~AssociationParityGroupPhysicalDrive() = default;

Core::OperationReturn AssociationParityGroupPhysicalDrive::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
}

std::string AssociationParityGroupPhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::ParityGroup::OPERATION_ASSOCIATION_PARITY_GROUP_PHYSICAL_DRIVE;
}

} // namespace Operations
