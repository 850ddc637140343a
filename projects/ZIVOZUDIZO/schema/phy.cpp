/*
 * Builds the Phy node of the device tree. The constructor publishes the node's type and its PHY
 * number, the number as a numeric value. IsSameDevice and GetKey both rest on that number. The key
 * is the parent's unique id followed by ",PY:" and the number. Accept hands a general device
 * visitor to VisitorPhy.
 */
#include "projects/ZIVOZUDIZO/schema/phy.h"

#include "projects/COMMON/stringutils.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::Phy;

Phy::Phy(unsigned short number) : phyNumber(number) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_PHY);
    // The one number of the tree published as a number value.
    SetAttribute(Core::Attribute(Names::ATTR_NAME_PHY_NUMBER, Core::AttributeValue(number)));
}

Phy::Phy(const Phy& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<Phy>(),
      phyNumber(other.phyNumber) {}

Phy::~Phy() = default;

bool Phy::IsSameDevice(Core::Device& other) {
    auto* phy = dynamic_cast<Phy*>(&other);
    // Only the PHY number is compared, so two PHYs with equal numbers below different parents
    // count as the same device.
    return phy != nullptr && phy->phyNumber == phyNumber;
}

std::string Phy::GetKey() {
    // Without a parent the key starts from nothing.
    Common::shared_ptr<Core::Device> parent = GetParent();
    std::string key = parent ? parent->GetUniqueId() : std::string();
    // A PHY numbered 3 below a parent whose unique id is "C" gets "C,PY:3".
    return key + ",PY:" + Common::UShortToString(phyNumber);
}

Core::OperationReturn Phy::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorPhy>(*this, visitor);
}

} // namespace Schema
