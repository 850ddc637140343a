#pragma once

// The association tests that send controller commands or match identities:
// active spares, storage volumes, ports and enclosures. Each lives for one
// perform of its operation.

#include <cstdint>
#include <map>
#include <string>

#include "projects/COMMON/map.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceassociationoperation.h"

namespace Operations {

using AssociationPredicate = Core::DeviceAssociationOperation::AssociationPredicate;

// The number a controller command addresses a physical drive by: the full
// 16-bit device number, or the drive's number for an actuator node. False
// for a device that is not a physical drive.
bool GetAddressedDriveNumber(Core::Device& device, std::uint16_t& number);

// Active spare to the drive it replaces, from one logical drive's status:
// key the spare's drive number, value the replaced drive's. Empty when the
// status command fails or the device is not a logical drive.
using SpareMap = Common::map<unsigned short, unsigned short>;
SpareMap ReadLogicalDriveSpareMap(Common::shared_ptr<Core::Device> logicalDrive);

// A spare in use (visited) and the data drive it stands in for. Each
// logical drive's spare map is read once per predicate, that is once per
// perform, however many candidates ask.
class ActiveSparePredicate : public AssociationPredicate {
public:
    ActiveSparePredicate(const std::string& name, unsigned int linkDirection)
        : AssociationPredicate(name, linkDirection) {}
    bool Matches(Common::shared_ptr<Core::Device> visited,
                 Common::shared_ptr<Core::Device> candidate) override;

private:
    const SpareMap& SpareMapOf(const Common::shared_ptr<Core::Device>& logicalDrive);

    Common::shared_ptr<Core::Device> controller;
    Core::DeviceList logicalDrives;
    bool logicalDrivesFound = false;
    std::map<const Core::Device*, SpareMap> spareMaps;
};

// A storage volume of the operating system (visited) and the logical drive,
// physical drive or remote volume behind it.
class StorageVolumeLogicalDrivePredicate : public AssociationPredicate {
public:
    using AssociationPredicate::AssociationPredicate;
    bool Matches(Common::shared_ptr<Core::Device> visited,
                 Common::shared_ptr<Core::Device> candidate) override;
};

// A port (visited) and the drives attached to it: by the drive's connector
// PHY numbers on controllers that support mixed mode, else by port name.
class PortDevicePredicate : public AssociationPredicate {
public:
    PortDevicePredicate(const std::string& name, unsigned int linkDirection,
                        Common::shared_ptr<Core::Device> controller);
    ~PortDevicePredicate() override;
    bool Matches(Common::shared_ptr<Core::Device> visited,
                 Common::shared_ptr<Core::Device> candidate) override;

    Common::shared_ptr<Core::Device> controller;
    bool mixedModeSupported;
};

// A storage enclosure (visited) and the controller ports it is cabled to,
// from the controller's bus parameters of the enclosure's box.
class StorageEnclosurePortPredicate : public AssociationPredicate {
public:
    using AssociationPredicate::AssociationPredicate;
    bool Matches(Common::shared_ptr<Core::Device> visited,
                 Common::shared_ptr<Core::Device> candidate) override;
};

} // namespace Operations
