#include "projects/ZIVOZUDIZO/operations/associationremotevolumeexternalcontroller.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

AssociationRemoteVolumeExternalController::AssociationRemoteVolumeExternalController()
    : Core::DeviceAssociationOperation("") {}

AssociationRemoteVolumeExternalController::~AssociationRemoteVolumeExternalController() = default;

Core::OperationReturn AssociationRemoteVolumeExternalController::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
}

std::string AssociationRemoteVolumeExternalController::GetOperationName() {
    return Interface::ZivozudIzo::RemoteVolume::
        OPERATION_ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER;
}

} // namespace Operations
