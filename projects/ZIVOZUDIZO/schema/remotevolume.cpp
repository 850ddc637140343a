/*
 * Builds the RemoteVolume node. It publishes only its type itself. Its key comes from the volume
 * identifier and number attributes when they are present. Sameness compares unique ids.
 */
#include "projects/ZIVOZUDIZO/schema/remotevolume.h"

#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::RemoteVolume;

RemoteVolume::RemoteVolume() {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_REMOTE_VOLUME);
}

RemoteVolume::RemoteVolume(const RemoteVolume& other)
    : CloneableInherit(other), DeviceOperationRegistry<RemoteVolume>() {}

RemoteVolume::~RemoteVolume() = default;

bool RemoteVolume::IsSameDevice(Core::Device& other) {
    auto* volume = dynamic_cast<RemoteVolume*>(&other);
    // Sameness goes through GetUniqueId on both sides rather than through a field of its own.
    return volume != nullptr && volume->GetUniqueId() == GetUniqueId();
}

std::string RemoteVolume::GetKey() {
    // Identifier "600A" and number "2" give "RV:600A,V:2". With neither attribute the key is just
    // "RV:", and with only the number it is "RV:,V:2".
    std::string key = "RV:";
    if (HasAttribute(Names::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER)) {
        key += GetAttribute(Names::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER);
    }
    if (HasAttribute(Names::ATTR_NAME_VOLUME_NUMBER)) {
        key += ",V:" + GetAttribute(Names::ATTR_NAME_VOLUME_NUMBER);
    }
    return key;
}

Core::OperationReturn RemoteVolume::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorRemoteVolume>(*this, visitor);
}

} // namespace Schema
