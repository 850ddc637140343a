/*
 * Links an operating-system storage volume to the device behind it, choosing which device types to
 * search from the parent controller's type and mode. A controller that is not an array controller
 * offers its non-Ravelin physical drives. An array controller offers physical drives in HBA or
 * mixed mode, logical drives when not in HBA mode or in mixed mode, and remote volumes when the
 * last of those searches linked nothing. The match itself is left to
 * StorageVolumeLogicalDrivePredicate, built once per visit and used for every search.
 */
#include "projects/ZIVOZUDIZO/operations/associationstoragevolumedevice.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/associationpredicates.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

namespace AC = Interface::ZivozudIzo::ArrayController;

} // namespace

AssociationStorageVolumeDevice::AssociationStorageVolumeDevice()
    : Core::DeviceAssociationOperation("") {}

AssociationStorageVolumeDevice::~AssociationStorageVolumeDevice() = default;

Core::OperationReturn AssociationStorageVolumeDevice::visit(Core::Device& device) {
    const DevicePtr self = device.GetSharedThis();
    // Without its controller the device has no candidates: an empty root
    // would widen the search to every controller of the tree.
    const DevicePtr root = FindParentController(self);
    if (root) {
        StorageVolumeLogicalDrivePredicate behind(PD::ASSOCIATION_STORAGE_VOLUME_DEVICE,
                                                  AssociationPredicate::ON_VISITED |
                                                      AssociationPredicate::ON_CANDIDATE);
        if (!root->HasAttributeValue(QM::ATTR_NAME_TYPE, AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
            AssociateWithType(self, behind,
                              Interface::ZivozudIzo::NonRavelinPhysicalDrive::
                                  ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE,
                              root);
        } else {
            // A controller mode attribute, when present, overrides the HBA-enabled flag: mode HBA
            // gives hba true, mode mixed gives mixed true and hba false, and any other mode gives
            // both false.
            bool hba = root->HasAttributeValue(AC::ATTR_NAME_HBA_MODE_ENABLED,
                                               AC::ATTR_VALUE_HBA_MODE_ENABLED_TRUE);
            bool mixed = false;
            if (root->HasAttribute(AC::ATTR_NAME_CONTROLLER_MODE)) {
                hba = root->HasAttributeValue(AC::ATTR_NAME_CONTROLLER_MODE,
                                              AC::ATTR_VALUE_CONTROLLER_MODE_HBA);
                mixed = root->HasAttributeValue(AC::ATTR_NAME_CONTROLLER_MODE,
                                                AC::ATTR_VALUE_CONTROLLER_MODE_MIXED);
            }
            unsigned int links = 0;
            if (hba || mixed) {
                links = AssociateWithType(self, behind, PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE, root);
            }
            if (!hba || mixed) {
                links = AssociateWithType(
                    self, behind,
                    Interface::ZivozudIzo::LogicalDrive::ATTR_VALUE_TYPE_LOGICAL_DRIVE, root);
            }
            // links keeps only the count of the last search made, so in mixed mode the
            // remote-volume search depends on the logical-drive result alone: 3 physical links and
            // 0 logical ones still lead to it.
            if (links == 0) {
                AssociateWithType(
                    self, behind,
                    Interface::ZivozudIzo::RemoteVolume::ATTR_VALUE_TYPE_REMOTE_VOLUME, root);
            }
        }
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

std::string AssociationStorageVolumeDevice::GetOperationName() {
    return Interface::ZivozudIzo::StorageVolume::OPERATION_ASSOCIATION_STORAGE_VOLUME_DEVICE;
}

} // namespace Operations
