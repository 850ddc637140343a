/*
 * Links a remote volume to the external array controller that holds its enclosure box. visit finds
 * the volume's parent controller and, beneath it, offers each external array controller as a
 * candidate to a predicate that compares the remote enclosure box index attributes of the two
 * devices. A volume without a parent controller gets no search, and visit reports success either
 * way, whether or not any link was made.
 */
#include "projects/ZIVOZUDIZO/operations/associationremotevolumeexternalcontroller.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/associationpredicates.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

namespace RV = Interface::ZivozudIzo::RemoteVolume;

// The external controller of the remote volume's enclosure box.
class RemoteVolumeExternalControllerPredicate : public AssociationPredicate {
public:
    using AssociationPredicate::AssociationPredicate;
    bool Matches(DevicePtr visited, DevicePtr candidate) override {
        // Both pointers must be set, and the candidate matches only when it holds the box index
        // attribute with exactly the visited device's value.
        return visited && candidate &&
               candidate->HasAttributeValue(
                   RV::ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX,
                   visited->GetAttribute(RV::ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX));
    }
};

} // namespace

AssociationRemoteVolumeExternalController::AssociationRemoteVolumeExternalController()
    : Core::DeviceAssociationOperation("") {}

AssociationRemoteVolumeExternalController::~AssociationRemoteVolumeExternalController() = default;

Core::OperationReturn AssociationRemoteVolumeExternalController::visit(Core::Device& device) {
    const DevicePtr self = device.GetSharedThis();
    // Without its controller the device has no candidates: an empty root
    // would widen the search to every controller of the tree.
    const DevicePtr root = FindParentController(self);
    if (root) {
        // Both link-direction flags are given, and the predicate is a local built anew for each
        // visited device.
        RemoteVolumeExternalControllerPredicate box(
            RV::ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER,
            AssociationPredicate::ON_VISITED | AssociationPredicate::ON_CANDIDATE);
        // Only devices of the external array controller type below root are offered to the
        // predicate.
        AssociateWithType(self, box,
                          Interface::ZivozudIzo::ExternalArrayController::
                              ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER,
                          root);
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

std::string AssociationRemoteVolumeExternalController::GetOperationName() {
    return Interface::ZivozudIzo::RemoteVolume::
        OPERATION_ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER;
}

} // namespace Operations
