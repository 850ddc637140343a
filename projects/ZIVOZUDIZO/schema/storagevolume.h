#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class StorageVolume;

class VisitorStorageVolume {
public:
    virtual ~VisitorStorageVolume() = default;
    virtual Core::OperationReturn visit(StorageVolume& device) = 0;
};

// A disk as the operating system shows it for an adapter. Without a unique
// identifier it is named by its serial number, else by a checksum of its
// address.
class StorageVolume
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      StorageVolume>,
      public ConcreteSCSIDevice,
      public DeviceOperationRegistry<StorageVolume> {
public:
    StorageVolume(const std::string& address, const std::string& uniqueIdentifier,
                  const std::string& model, const std::string& serialNumber,
                  const std::string& driveAccessName);
    StorageVolume(const StorageVolume& other);
    ~StorageVolume() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

    const std::string& GetIdentity() const { return identity; }

private:
    std::string identity;
    std::string model;
    std::string serialNumber;
    std::string driveAccessName;
};

} // namespace Schema
