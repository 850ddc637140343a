#include "projects/ZIVOZUDIZO/operations/associationstorageenclosureport.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

AssociationStorageEnclosurePort::AssociationStorageEnclosurePort()
    : Core::DeviceAssociationOperation(Interface::ZivozudIzo::Port::ATTR_VALUE_TYPE_PORT) {}

AssociationStorageEnclosurePort::~AssociationStorageEnclosurePort() = default;

Core::OperationReturn AssociationStorageEnclosurePort::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
}

std::string AssociationStorageEnclosurePort::GetOperationName() {
    return Interface::ZivozudIzo::StorageEnclosure::OPERATION_ASSOCIATION_STORAGE_ENCLOSURE_PORT;
}

} // namespace Operations
