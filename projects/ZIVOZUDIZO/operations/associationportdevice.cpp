#include "projects/ZIVOZUDIZO/operations/associationportdevice.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

AssociationPortDevice::AssociationPortDevice() : Core::DeviceAssociationOperation("") {}

AssociationPortDevice::~AssociationPortDevice() = default;

Core::OperationReturn AssociationPortDevice::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
}

std::string AssociationPortDevice::GetOperationName() {
    return Interface::ZivozudIzo::Port::OPERATION_ASSOCIATION_PORT_DEVICE;
}

} // namespace Operations
