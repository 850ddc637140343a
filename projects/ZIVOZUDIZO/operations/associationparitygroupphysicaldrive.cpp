/*
 * Associates a parity group with its member physical drives, labelling each link as a data drive.
 * visit finds the parent controller and lets AssociateFromRoot test that controller's subtree. It
 * uses GroupMemberDrivePredicate specialised for Schema::ParityGroup, which decides membership. No
 * parent controller means no search, while success is still returned.
 */
#include "projects/ZIVOZUDIZO/operations/associationparitygroupphysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/groupmemberdrivepredicate.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/paritygroup.h"

namespace Operations {

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

} // namespace

AssociationParityGroupPhysicalDrive::AssociationParityGroupPhysicalDrive()
    : Core::DeviceAssociationOperation(
          Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationParityGroupPhysicalDrive::~AssociationParityGroupPhysicalDrive() = default;

Core::OperationReturn AssociationParityGroupPhysicalDrive::visit(Core::Device& device) {
    const DevicePtr self = device.GetSharedThis();
    // Without its controller the device has no candidates: an empty root
    // would widen the search to every controller of the tree.
    const DevicePtr root = FindParentController(self);
    if (root) {
        // The link is flagged ON_VISITED only. The mirror group operation uses the same label and
        // flag with a different group type.
        GroupMemberDrivePredicate<Schema::ParityGroup> members(PD::ASSOCIATION_DATA_DRIVE,
                                                               AssociationPredicate::ON_VISITED);
        PredicateList predicates;
        predicates.PushBack(&members);
        AssociateFromRoot(self, predicates, root);
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

std::string AssociationParityGroupPhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::ParityGroup::OPERATION_ASSOCIATION_PARITY_GROUP_PHYSICAL_DRIVE;
}

} // namespace Operations
