#include "projects/ZIVOZUDIZO/operations/associationmultiactuatorphysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

AssociationMultiActuatorPhysicalDrive::AssociationMultiActuatorPhysicalDrive()
    : Core::DeviceAssociationOperation(
          Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationMultiActuatorPhysicalDrive::~AssociationMultiActuatorPhysicalDrive() = default;

Core::OperationReturn AssociationMultiActuatorPhysicalDrive::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
}

std::string AssociationMultiActuatorPhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::PhysicalDrive::
        OPERATION_ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE;
}

} // namespace Operations
