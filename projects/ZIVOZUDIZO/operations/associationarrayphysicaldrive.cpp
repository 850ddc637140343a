#include "projects/ZIVOZUDIZO/operations/associationarrayphysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

AssociationArrayPhysicalDrive::AssociationArrayPhysicalDrive()
    : Core::DeviceAssociationOperation(
          Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationArrayPhysicalDrive::~AssociationArrayPhysicalDrive() = default;

Core::OperationReturn AssociationArrayPhysicalDrive::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
}

std::string AssociationArrayPhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::Array::OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE;
}

} // namespace Operations
