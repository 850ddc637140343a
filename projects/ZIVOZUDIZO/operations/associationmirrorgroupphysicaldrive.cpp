/*
 * Associates a mirror group with its member physical drives, labelling each link as a data drive.
 * visit locates the parent controller and runs AssociateFromRoot over that controller's subtree.
 * It uses one GroupMemberDrivePredicate specialised for Schema::MirrorGroup, so that template
 * decides membership. With no parent controller nothing is searched, and success is still
 * returned.
 */
#include "projects/ZIVOZUDIZO/operations/associationmirrorgroupphysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/groupmemberdrivepredicate.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/mirrorgroup.h"

namespace Operations {

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

} // namespace

AssociationMirrorGroupPhysicalDrive::AssociationMirrorGroupPhysicalDrive()
    : Core::DeviceAssociationOperation(
          Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationMirrorGroupPhysicalDrive::~AssociationMirrorGroupPhysicalDrive() = default;

Core::OperationReturn AssociationMirrorGroupPhysicalDrive::visit(Core::Device& device) {
    const DevicePtr self = device.GetSharedThis();
    // Without its controller the device has no candidates: an empty root
    // would widen the search to every controller of the tree.
    const DevicePtr root = FindParentController(self);
    if (root) {
        // Only ON_VISITED is set here, whereas the array and multi-actuator searches also set
        // ON_CANDIDATE.
        GroupMemberDrivePredicate<Schema::MirrorGroup> members(PD::ASSOCIATION_DATA_DRIVE,
                                                               AssociationPredicate::ON_VISITED);
        PredicateList predicates;
        predicates.PushBack(&members);
        AssociateFromRoot(self, predicates, root);
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

std::string AssociationMirrorGroupPhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::MirrorGroup::OPERATION_ASSOCIATION_MIRROR_GROUP_PHYSICAL_DRIVE;
}

} // namespace Operations
