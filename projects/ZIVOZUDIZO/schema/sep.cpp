/*
 * Builds the SEP node. The constructor parses a device number from the address and publishes it
 * with the type. Sameness compares the SCSI addresses of both sides. The key is the controller's
 * unique id plus either the identity text or the parsed number, as chosen at construction.
 */
#include "projects/ZIVOZUDIZO/schema/sep.h"

#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::SEP;

SEP::SEP(const std::string& address, bool named, const std::string& identityText)
    : ConcreteSCSIDevice(address), ConcreteCSMIDevice(address),
      deviceNumber(Interface::SysMod::GetDeviceNumberFromAddress(address)), textNamed(named),
      identity(identityText) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_SEP);
    // GetDeviceNumber parses the SCSI address again rather than reading the deviceNumber field.
    PublishText(*this, Names::ATTR_NAME_DEVICE_NUMBER, Common::UShortToString(GetDeviceNumber()));
}

SEP::SEP(const SEP& other)
    : CloneableInherit(other), BMICForwardDevice(), ConcreteSCSIDevice(other),
      ConcreteCSMIDevice(other), DeviceOperationRegistry<SEP>(), deviceNumber(other.deviceNumber),
      textNamed(other.textNamed), identity(other.identity) {}

SEP::~SEP() = default;

unsigned short SEP::GetDeviceNumber() const {
    return Interface::SysMod::GetDeviceNumberFromAddress(ConcreteSCSIDevice::GetAddress());
}

bool SEP::IsSameDevice(Core::Device& other) {
    auto* sep = dynamic_cast<SEP*>(&other);
    // IsSameDeviceAddress on the two SCSI addresses decides sameness; deviceNumber, textNamed and
    // identity take no part.
    return sep != nullptr &&
           Interface::SysMod::IsSameDeviceAddress(ConcreteSCSIDevice::GetAddress(),
                                                  sep->ConcreteSCSIDevice::GetAddress());
}

std::string SEP::GetKey() {
    // A text-named SEP keys by its identity; otherwise it keys by the number parsed at
    // construction. For example, controller id "C" and number 5 give "C,S:5".
    return ControllerKeyFromParent(*this) +
           ",S:" + (textNamed ? identity : Common::UShortToString(deviceNumber));
}

Core::OperationReturn SEP::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorSEP>(*this, visitor);
}

} // namespace Schema
