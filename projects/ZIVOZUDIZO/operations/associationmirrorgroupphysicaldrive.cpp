#include "projects/ZIVOZUDIZO/operations/associationmirrorgroupphysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

AssociationMirrorGroupPhysicalDrive::AssociationMirrorGroupPhysicalDrive()
    : Core::DeviceAssociationOperation(
          Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationMirrorGroupPhysicalDrive::~AssociationMirrorGroupPhysicalDrive() = default;

Core::OperationReturn AssociationMirrorGroupPhysicalDrive::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
}

std::string AssociationMirrorGroupPhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::MirrorGroup::OPERATION_ASSOCIATION_MIRROR_GROUP_PHYSICAL_DRIVE;
}

} // namespace Operations
