/*
 * Builds the storage-volume device. The constructor publishes the type, unique identifier, model,
 * serial and access name as attributes. It then settles an identity that falls back from the
 * unique identifier to the trimmed serial, and then to a checksum of the address. IsSameDevice and
 * GetKey both combine that identity with the drive access name, and the key is also prefixed by
 * the parent controller's key.
 */
#include "projects/ZIVOZUDIZO/schema/storagevolume.h"

#include "projects/COMMON/stringutils.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::StorageVolume;

StorageVolume::StorageVolume(const std::string& address, const std::string& uniqueIdentifier,
                             const std::string& modelText, const std::string& serialText,
                             const std::string& accessName)
    : ConcreteSCSIDevice(address), identity(uniqueIdentifier), model(modelText),
      serialNumber(serialText), driveAccessName(accessName) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_STORAGE_VOLUME);
    PublishText(*this, Names::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, uniqueIdentifier);
    PublishText(*this, Names::ATTR_NAME_VOLUME_MODEL, modelText);
    PublishText(*this, Names::ATTR_NAME_VOLUME_SERIAL_NUMBER, serialText);
    PublishText(*this, Names::ATTR_NAME_DRIVE_ACCESS_NAME, accessName);
    // A disk without a unique identifier is named by its serial number, or
    // else by its address, which stays the same from one discovery to the next.
    if (identity.empty()) {
        if (!serialNumber.empty()) {
            // Example: the serial "  AB12 " gives "VSN_AB12". The emptiness test reads the
            // untrimmed serial.
            identity = "VSN_" + Common::Trim(serialNumber);
        } else {
            // The checksum starts from 0 over the address bytes and is printed in decimal after
            // "CHK_".
            identity = "CHK_" + Common::ToString(Crc32(0, address.data(), address.size()));
        }
    }
}

StorageVolume::StorageVolume(const StorageVolume& other)
    : CloneableInherit(other), ConcreteSCSIDevice(other), DeviceOperationRegistry<StorageVolume>(),
      identity(other.identity), model(other.model), serialNumber(other.serialNumber),
      driveAccessName(other.driveAccessName) {}

StorageVolume::~StorageVolume() = default;

bool StorageVolume::IsSameDevice(Core::Device& other) {
    auto* volume = dynamic_cast<StorageVolume*>(&other);
    // Access names are compared trimmed, so padding alone does not make two volumes differ.
    // GetKey, by contrast, uses the untrimmed name.
    return volume != nullptr && volume->identity == identity &&
           Common::Trim(volume->driveAccessName) == Common::Trim(driveAccessName);
}

std::string StorageVolume::GetKey() {
    // The identity and the access name are joined with no separator between them.
    return ControllerKeyFromParent(*this) + ",SV:" + identity + driveAccessName;
}

Core::OperationReturn StorageVolume::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorStorageVolume>(*this, visitor);
}

} // namespace Schema
