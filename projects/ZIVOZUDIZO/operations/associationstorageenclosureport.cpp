/*
 * Links a storage enclosure to the controller ports it is cabled to. visit looks up the
 * enclosure's parent controller and hands the enclosure, with each port below that controller, to
 * a StorageEnclosurePortPredicate, which decides from the controller's bus parameters of the
 * enclosure's box. An enclosure without a parent controller gets no links, and visit reports
 * success in every case.
 */
#include "projects/ZIVOZUDIZO/operations/associationstorageenclosureport.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/associationpredicates.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

} // namespace

// Unlike the remote-volume and storage-volume operations, this one passes the port type to its
// base.
AssociationStorageEnclosurePort::AssociationStorageEnclosurePort()
    : Core::DeviceAssociationOperation(Interface::ZivozudIzo::Port::ATTR_VALUE_TYPE_PORT) {}

AssociationStorageEnclosurePort::~AssociationStorageEnclosurePort() = default;

Core::OperationReturn AssociationStorageEnclosurePort::visit(Core::Device& device) {
    const DevicePtr self = device.GetSharedThis();
    // Without its controller the device has no candidates: an empty root
    // would widen the search to every controller of the tree.
    const DevicePtr root = FindParentController(self);
    if (root) {
        StorageEnclosurePortPredicate cabled(
            Interface::ZivozudIzo::Expander::ASSOCIATION_STORAGE_ENCLOSURE_PORT,
            AssociationPredicate::ON_VISITED | AssociationPredicate::ON_CANDIDATE);
        AssociateWithType(self, cabled, Interface::ZivozudIzo::Port::ATTR_VALUE_TYPE_PORT, root);
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

std::string AssociationStorageEnclosurePort::GetOperationName() {
    return Interface::ZivozudIzo::StorageEnclosure::OPERATION_ASSOCIATION_STORAGE_ENCLOSURE_PORT;
}

} // namespace Operations
