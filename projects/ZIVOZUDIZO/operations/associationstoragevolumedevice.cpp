#include "projects/ZIVOZUDIZO/operations/associationstoragevolumedevice.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

AssociationStorageVolumeDevice::AssociationStorageVolumeDevice()
    : Core::DeviceAssociationOperation("") {}

AssociationStorageVolumeDevice::~AssociationStorageVolumeDevice() = default;

Core::OperationReturn AssociationStorageVolumeDevice::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
}

std::string AssociationStorageVolumeDevice::GetOperationName() {
    return Interface::ZivozudIzo::StorageVolume::OPERATION_ASSOCIATION_STORAGE_VOLUME_DEVICE;
}

} // namespace Operations
