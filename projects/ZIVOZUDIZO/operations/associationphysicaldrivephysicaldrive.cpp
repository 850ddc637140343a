/*
 * Associates an active spare drive with the data drive it currently stands in for. visit passes
 * ActiveSparePredicate to AssociateFromRoot over the parent controller. The predicate reads each
 * logical drive's spare map and matches when the visited spare replaces the candidate. pFilterImpl
 * restricts the operation: the controller must report a nonzero logical drive count, and the
 * device must be a physical drive of spare type.
 */
#include "projects/ZIVOZUDIZO/operations/associationphysicaldrivephysicaldrive.h"

#include <cstdlib>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/associationpredicates.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

} // namespace

AssociationPhysicalDrivePhysicalDrive::AssociationPhysicalDrivePhysicalDrive()
    : Core::DeviceAssociationOperation(
          Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationPhysicalDrivePhysicalDrive::~AssociationPhysicalDrivePhysicalDrive() = default;

Core::OperationReturn AssociationPhysicalDrivePhysicalDrive::visit(Core::Device& device) {
    const DevicePtr self = device.GetSharedThis();
    // Without its controller the device has no candidates: an empty root
    // would widen the search to every controller of the tree.
    const DevicePtr root = FindParentController(self);
    if (root) {
        // The predicate is created per visit, so its cached logical drives and spare maps last for
        // this one search only.
        ActiveSparePredicate activeSpare(PD::ASSOCIATION_ACTIVE_SPARE,
                                         AssociationPredicate::ON_VISITED |
                                             AssociationPredicate::ON_CANDIDATE);
        PredicateList predicates;
        predicates.PushBack(&activeSpare);
        AssociateFromRoot(self, predicates, root);
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

std::string AssociationPhysicalDrivePhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::PhysicalDrive::
        OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE;
}

Common::shared_ptr<Core::Filter> AssociationPhysicalDrivePhysicalDrive::pFilterImpl() {
    // Keeps the operation to spares of controllers that have logical drives.
    class AssociationPhysicalDrivePhysicalDriveFilter : public Core::Filter {
    public:
        // Checks run in a fixed order. Controller configuration comes first, so an unconfigured
        // controller reports not configured even for a device that is not a drive.
        Core::FilterReturn Evaluate(DevicePtr device) override {
            namespace AC = Interface::ZivozudIzo::ArrayController;
            static const std::string kNotConfigured(
                QM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED);
            static const std::string kNotApplicable(
                QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
            static const std::string kNotADrive("Device is not a physical drive");
            static const std::string kNotASpare(
                "Device is not a spare drive - \"ATTR_NAME_DRIVE_TYPE\" != "
                "ATTR_VALUE_DRIVE_TYPE_SPARE");
            Core::FilterReturn result;
            const DevicePtr controller = FindParentController(device);
            // A missing controller or count attribute leaves zero. strtol also yields zero for
            // text with no leading digits, so "abc" counts as unconfigured while "2" gives 2.
            long logicalDrives = 0;
            if (controller && controller->HasAttribute(AC::ATTR_NAME_LOGICAL_DRIVE_COUNT)) {
                logicalDrives =
                    std::strtol(controller->GetAttribute(AC::ATTR_NAME_LOGICAL_DRIVE_COUNT).c_str(),
                                nullptr, 10);
            }
            if (logicalDrives == 0) {
                result.SetUnavailableReason(kNotConfigured);
                return result;
            }
            // A null device is reported as not applicable, with the not-a-drive comment.
            if (!device || !device->HasAttributeValue(QM::ATTR_NAME_TYPE,
                                                      PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE)) {
                result.SetUnavailableReason(kNotApplicable);
                result.SetUnavailableReasonComment(kNotADrive);
                return result;
            }
            // A drive of any other type gets the not-a-spare comment. A spare passes every check,
            // and the result is returned with no reason set.
            if (!device->HasAttributeValue(PD::ATTR_NAME_DRIVE_TYPE,
                                           PD::ATTR_VALUE_DRIVE_TYPE_SPARE)) {
                result.SetUnavailableReason(kNotApplicable);
                result.SetUnavailableReasonComment(kNotASpare);
            }
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new AssociationPhysicalDrivePhysicalDriveFilter());
}

} // namespace Operations
