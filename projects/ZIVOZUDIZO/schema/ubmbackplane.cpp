#include "projects/ZIVOZUDIZO/schema/ubmbackplane.h"

#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::UBMBackplane;

UBMBackplane::UBMBackplane(const std::string& /*address: not kept*/,
                           const std::string& identityText)
    : identity(identityText) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_UBM_BACKPLANE);
}

UBMBackplane::UBMBackplane(const UBMBackplane& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<UBMBackplane>(),
      identity(other.identity) {}

UBMBackplane::~UBMBackplane() = default;

bool UBMBackplane::IsSameDevice(Core::Device& other) {
    // A rediscovered one is not attached yet, so its key is still "xxx":
    // the own field decides, and between two attached devices the keys
    // must agree as well (the same field below another controller is
    // another device).
    auto* backplane = dynamic_cast<UBMBackplane*>(&other);
    return backplane != nullptr && backplane->identity == identity &&
           (!HasParent() || !backplane->HasParent() || backplane->GetUniqueId() == GetUniqueId());
}

std::string UBMBackplane::GetKey() {
    if (!HasParent()) {
        return "xxx";
    }
    return ArrayControllerKeyFromParent(*this) + ",UBMBackplane:" + identity;
}

Core::OperationReturn UBMBackplane::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorUBMBackplane>(*this, visitor);
}

} // namespace Schema
