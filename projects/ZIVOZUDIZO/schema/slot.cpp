/*
 * Implements the slot device. Its identity text, fixed at construction, decides both device
 * matching and the "Slot:" key. The type attribute is published once, in the constructor, and
 * copies carry the identity but start a fresh operation registry.
 */
#include "projects/ZIVOZUDIZO/schema/slot.h"

#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::Slot;

Slot::Slot(const std::string& identityText) : identity(identityText) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_SLOT);
}

Slot::Slot(const Slot& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<Slot>(),
      identity(other.identity) {}

Slot::~Slot() = default;

bool Slot::IsSameDevice(Core::Device& other) {
    auto* slot = dynamic_cast<Slot*>(&other);
    return slot != nullptr && slot->identity == identity;
}

std::string Slot::GetKey() {
    // Example: the identity "3" gives "Slot:3". The key has no parent part.
    return "Slot:" + identity;
}

Core::OperationReturn Slot::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorSlot>(*this, visitor);
}

} // namespace Schema
