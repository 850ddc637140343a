/*
 * Associates a port with the physical drives attached to it. visit looks up the parent array
 * controller and gives PortDevicePredicate that controller to query. It limits AssociateWithType
 * to candidates of the physical drive type under it. Without an array controller nothing is
 * searched, and success is returned.
 */
#include "projects/ZIVOZUDIZO/operations/associationportdevice.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/associationpredicates.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

} // namespace

AssociationPortDevice::AssociationPortDevice() : Core::DeviceAssociationOperation("") {}

AssociationPortDevice::~AssociationPortDevice() = default;

Core::OperationReturn AssociationPortDevice::visit(Core::Device& device) {
    const DevicePtr self = device.GetSharedThis();
    // Without its array controller the port has no drives: an empty root
    // would widen the search to every controller of the tree.
    const DevicePtr root = FindParentArrayController(self);
    if (root) {
        // The controller passed here also decides, at construction, whether drives are matched by
        // PHY or by port name.
        PortDevicePredicate attached(
            Interface::ZivozudIzo::Port::ASSOCIATION_PORT_DEVICE,
            AssociationPredicate::ON_VISITED | AssociationPredicate::ON_CANDIDATE, root);
        AssociateWithType(self, attached, PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE, root);
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

std::string AssociationPortDevice::GetOperationName() {
    return Interface::ZivozudIzo::Port::OPERATION_ASSOCIATION_PORT_DEVICE;
}

} // namespace Operations
