/*
 * Builds SAS expander devices whose identity is their device address. The device number parsed
 * from the address is published at construction and reused in the key, while matching compares
 * whole addresses through IsSameDeviceAddress.
 */
#include "projects/ZIVOZUDIZO/schema/expander.h"

#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::Expander;

Expander::Expander(const std::string& address) : ConcreteSCSIDevice(address) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_EXPANDER);
    PublishText(*this, Names::ATTR_NAME_DEVICE_NUMBER, Common::UShortToString(GetDeviceNumber()));
}

Expander::Expander(const Expander& other)
    : CloneableInherit(other), BMICForwardDevice(),
      ConcreteSCSIDevice(other), DeviceOperationRegistry<Expander>() {}

Expander::~Expander() = default;

// Parsed from the address on every call; nothing is cached.
unsigned short Expander::GetDeviceNumber() const {
    return Interface::SysMod::GetDeviceNumberFromAddress(GetAddress());
}

bool Expander::IsSameDevice(Core::Device& other) {
    auto* expander = dynamic_cast<Expander*>(&other);
    return expander != nullptr &&
           Interface::SysMod::IsSameDeviceAddress(GetAddress(), expander->GetAddress());
}

// Gives "<controller key>,E:<device number>", so two expanders share a key only when they have the
// same number under the same controller.
std::string Expander::GetKey() {
    return ControllerKeyFromParent(*this) + ",E:" + Common::UShortToString(GetDeviceNumber());
}

Core::OperationReturn Expander::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorExpander>(*this, visitor);
}

} // namespace Schema
