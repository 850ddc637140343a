/*
 * Links each actuator of a multi-actuator physical drive to the other actuators of the same unit.
 * visit skips the search unless the visited drive is marked multi-actuator and has a parent
 * controller. Otherwise AssociateFromRoot tests every candidate under that controller. The
 * predicate needs both drives marked multi-actuator, with equal port, box and bay and a different
 * unique id. It is registered with both the visited and candidate flags.
 */
#include "projects/ZIVOZUDIZO/operations/associationmultiactuatorphysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/associationpredicates.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

// Another actuator of the same drive: same port, box and bay, another id.
class MADrivePredicate : public AssociationPredicate {
public:
    using AssociationPredicate::AssociationPredicate;
    // Both sides must be Schema::PhysicalDrive objects; other device types fail here.
    bool Matches(DevicePtr visited, DevicePtr candidate) override {
        if (dynamic_cast<Schema::PhysicalDrive*>(visited.get()) == nullptr ||
            dynamic_cast<Schema::PhysicalDrive*>(candidate.get()) == nullptr) {
            return false;
        }
        const Core::Device& a = *visited;
        const Core::Device& b = *candidate;
        if (!a.IsAttributeTrue(PD::ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE) ||
            !b.IsAttributeTrue(PD::ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE)) {
            return false;
        }
        // All three location attributes must be present on both drives before any value is
        // compared. A drive lacking one never matches, even another drive lacking the same one.
        for (const char* name : {PD::ATTR_NAME_PORT, PD::ATTR_NAME_BOX, PD::ATTR_NAME_BAY}) {
            if (!a.HasAttribute(name) || !b.HasAttribute(name)) {
                return false;
            }
        }
        // Equal unique ids keep a drive from pairing with itself.
        if (a.GetAttribute(QM::ATTR_NAME_UNIQUE_ID) == b.GetAttribute(QM::ATTR_NAME_UNIQUE_ID)) {
            return false;
        }
        // Example: port 1I, box 1 and bay 3 on both drives, with different ids, match. Bay 4 on
        // one side fails.
        for (const char* name : {PD::ATTR_NAME_PORT, PD::ATTR_NAME_BOX, PD::ATTR_NAME_BAY}) {
            if (a.GetAttribute(name) != b.GetAttribute(name)) {
                return false;
            }
        }
        return true;
    }
};

} // namespace

AssociationMultiActuatorPhysicalDrive::AssociationMultiActuatorPhysicalDrive()
    : Core::DeviceAssociationOperation(
          Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationMultiActuatorPhysicalDrive::~AssociationMultiActuatorPhysicalDrive() = default;

Core::OperationReturn AssociationMultiActuatorPhysicalDrive::visit(Core::Device& device) {
    const DevicePtr self = device.GetSharedThis();
    // Without its controller the device has no candidates: an empty root
    // would widen the search to every controller of the tree.
    const DevicePtr root = FindParentController(self);
    // A drive of one actuator matches no candidate: the search over every
    // drive of the controller is left out for it.
    if (root && device.IsAttributeTrue(PD::ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE)) {
        MADrivePredicate actuators(PD::ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE,
                                   AssociationPredicate::ON_VISITED |
                                       AssociationPredicate::ON_CANDIDATE);
        PredicateList predicates;
        predicates.PushBack(&actuators);
        AssociateFromRoot(self, predicates, root);
    }
    // The status string is built once and reused on each call.
    static const std::string kSuccess(QM::ATTR_VALUE_STATUS_SUCCESS);
    return Core::OperationReturn(kSuccess);
}

std::string AssociationMultiActuatorPhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::PhysicalDrive::
        OPERATION_ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE;
}

} // namespace Operations
