/*
 * Links each visited device to the unassigned physical drives under its parent controller. visit
 * looks up that controller and builds a predicate that accepts any candidate whose drive type is
 * unassigned. It hands that predicate to Associate with the controller as the search root. With no
 * parent controller nothing is associated, yet the call still reports success. pFilterImpl
 * supplies the filter attached to the operation.
 */
#include "projects/ZIVOZUDIZO/operations/associationarraycontrollerphysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/associationpredicates.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

class ArrayControllerUnassignedDrivePredicate : public AssociationPredicate {
public:
    using AssociationPredicate::AssociationPredicate;
    // The visited device is not consulted, so every unassigned drive under the root matches. A
    // null candidate is rejected before its attributes are read.
    bool Matches(DevicePtr /*visited*/, DevicePtr candidate) override {
        return candidate && candidate->HasAttributeValue(PD::ATTR_NAME_DRIVE_TYPE,
                                                         PD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED);
    }
};

} // namespace

AssociationArrayControllerPhysicalDrive::AssociationArrayControllerPhysicalDrive()
    : Core::DeviceAssociationOperation(
          Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationArrayControllerPhysicalDrive::~AssociationArrayControllerPhysicalDrive() = default;

Core::OperationReturn AssociationArrayControllerPhysicalDrive::visit(Core::Device& device) {
    const DevicePtr self = device.GetSharedThis();
    // Without its controller the device has no candidates: an empty root
    // would widen the search to every controller of the tree.
    const DevicePtr root = FindParentController(self);
    if (root) {
        ArrayControllerUnassignedDrivePredicate unassigned(
            Interface::ZivozudIzo::ArrayController::ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE,
            AssociationPredicate::ON_VISITED);
        Associate(self, unassigned, root);
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

std::string AssociationArrayControllerPhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::
        OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE;
}

// Each call allocates a fresh filter, owned by the returned shared pointer.
Common::shared_ptr<Core::Filter> AssociationArrayControllerPhysicalDrive::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new FilterControllerStatusNoEncryptionLockoutCheck());
}

} // namespace Operations
