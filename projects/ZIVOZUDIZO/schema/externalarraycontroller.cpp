/*
 * Builds external array controller devices, identified by their device address. The device number
 * is parsed from the address for the published attribute and again each time the key is made. The
 * key also folds in the remote enclosure box index once that attribute has been set, so it can
 * change after discovery adds it.
 */
#include "projects/ZIVOZUDIZO/schema/externalarraycontroller.h"

#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::ExternalArrayController;

ExternalArrayController::ExternalArrayController(const std::string& address)
    : ConcreteSCSIDevice(address) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE,
                Names::ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER);
    PublishText(*this, Names::ATTR_NAME_DEVICE_NUMBER,
                Common::UShortToString(Interface::SysMod::GetDeviceNumberFromAddress(address)));
}

ExternalArrayController::ExternalArrayController(const ExternalArrayController& other)
    : CloneableInherit(other), BMICForwardDevice(),
      ConcreteSCSIDevice(other), DeviceOperationRegistry<ExternalArrayController>() {}

ExternalArrayController::~ExternalArrayController() = default;

unsigned short ExternalArrayController::GetDeviceNumber() const {
    return Interface::SysMod::GetDeviceNumberFromAddress(GetAddress());
}

// Matches by address alone; unlike in GetKey, the box index plays no part here.
bool ExternalArrayController::IsSameDevice(Core::Device& other) {
    auto* external = dynamic_cast<ExternalArrayController*>(&other);
    return external != nullptr &&
           Interface::SysMod::IsSameDeviceAddress(GetAddress(), external->GetAddress());
}

std::string ExternalArrayController::GetKey() {
    // Without the box index attribute the key ends in the fixed text noRemoteBoxIndex; for
    // example, device 5 under controller key "C" gives "C,EAC:5:noRemoteBoxIndex".
    const std::string box = HasAttribute(Names::ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX)
                                ? GetAttribute(Names::ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX)
                                : std::string("noRemoteBoxIndex");
    // The ":" keeps device 12 of box 3 apart from device 1 of box 23.
    return ControllerKeyFromParent(*this) + ",EAC:" +
           Common::UShortToString(Interface::SysMod::GetDeviceNumberFromAddress(GetAddress())) +
           ":" + box;
}

Core::OperationReturn ExternalArrayController::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorExternalArrayController>(*this, visitor);
}

} // namespace Schema
