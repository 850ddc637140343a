#include "projects/ZIVOZUDIZO/operations/associationparitygroupphysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/associationpredicates.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/paritygroup.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

// A member drive of the group.
class DataDriveParityGroupPredicate : public AssociationPredicate {
public:
    using AssociationPredicate::AssociationPredicate;
    bool Matches(DevicePtr visited, DevicePtr candidate) override {
        auto* group = dynamic_cast<Schema::ParityGroup*>(visited.get());
        auto* drive = dynamic_cast<Schema::PhysicalDrive*>(candidate.get());
        if (group == nullptr || drive == nullptr) {
            return false;
        }
        for (unsigned short member : group->GetDriveIndexList()) {
            if (static_cast<std::uint32_t>(member) == drive->GetDeviceNumber()) {
                return true;
            }
        }
        return false;
    }
};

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
        DataDriveParityGroupPredicate members(PD::ASSOCIATION_DATA_DRIVE,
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
