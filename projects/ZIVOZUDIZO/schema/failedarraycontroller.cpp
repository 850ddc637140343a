/*
 * Builds the device for a controller that failed, keyed and matched only by the identity text it
 * is given. Its key has no parent part, unlike keys built from ControllerKeyFromParent, so it
 * stays the same wherever the device sits in the tree.
 */
#include "projects/ZIVOZUDIZO/schema/failedarraycontroller.h"

#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::FailedArrayController;

FailedArrayController::FailedArrayController(const std::string& identityText)
    : identity(identityText) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE,
                Names::ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER);
}

FailedArrayController::FailedArrayController(const FailedArrayController& other)
    : CloneableInherit(other), DeviceOperationRegistry<FailedArrayController>(),
      identity(other.identity) {}

FailedArrayController::~FailedArrayController() = default;

bool FailedArrayController::IsSameDevice(Core::Device& other) {
    auto* failed = dynamic_cast<FailedArrayController*>(&other);
    return failed != nullptr && failed->identity == identity;
}

std::string FailedArrayController::GetKey() {
    // An identity "X" gives "FAC:X".
    return "FAC:" + identity;
}

Core::OperationReturn FailedArrayController::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorFailedArrayController>(*this, visitor);
}

} // namespace Schema
