#pragma once

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class ArrayController;

class VisitorArrayController {
public:
    virtual ~VisitorArrayController() = default;
    virtual Core::OperationReturn visit(ArrayController& device) = 0;
};

// A RAID controller that the system talks to directly. Its BMIC part serves
// every device below it, and its unique id starts their keys. Its children
// keep its arrays behind every other child.
class ArrayController
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      ArrayController>,
      public ConcreteBMICDevice,
      public ConcreteSCSIDevice,
      public DeviceOperationRegistry<ArrayController> {
public:
    ArrayController(const std::string& address, std::uint16_t maxLogicalDrives,
                    std::uint16_t maxPhysicalDrives, const std::string& identity);
    ArrayController(const ArrayController& other);
    ~ArrayController() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;
    // Drops every attribute (the new discovery's are merged in afterwards)
    // and takes the newer controller's flags, except the RAID 5 flag.
    void UpdateFrom(Common::shared_ptr<Core::Device> newer) override;
    // Arrays go last; any other child goes before the first array.
    bool AddChild(Common::shared_ptr<Core::Device> child) override;

    const std::string& GetIdentity() const { return identity; }

    // Capability flags, written by the controller discovery's capability fill.
    bool IsParityRaidSupported() const { return parityRaid; }
    void SetParityRaidSupported(bool on) { parityRaid = on; }
    bool IsNWayMirroringSupported() const { return nWayMirroring; }
    void SetNWayMirroringSupported(bool on) { nWayMirroring = on; }
    bool IsRaid5Supported() const { return raid5; }
    void SetRaid5Supported(bool on) { raid5 = on; }
    bool IsRaidModeAvailable() const { return raidModeAvailable; }
    void SetRaidModeAvailable(bool on) { raidModeAvailable = on; }
    bool GetFifthCapabilityFlag() const { return fifthFlag; }
    void SetFifthCapabilityFlag(bool on) { fifthFlag = on; }
    bool GetSixthCapabilityFlag() const { return sixthFlag; }
    void SetSixthCapabilityFlag(bool on) { sixthFlag = on; }

    // What the controller information operation records of the controller's
    // transformation support and reads back.
    std::uint32_t GetTransformationCacheSizeKb() const { return transformationCacheSizeKb; }
    void SetTransformationCacheSizeKb(std::uint32_t size) { transformationCacheSizeKb = size; }
    bool HasTransformationCache() const { return transformationCacheSizeKb != 0; }
    bool GetPowerlessTransformationSupport() const { return powerlessTransformation; }
    void SetPowerlessTransformationSupport(bool on) { powerlessTransformation = on; }

    // Whether the controller reports cache information (tested before the
    // cache reads).
    bool HasCacheInformation() const { return cacheInformation; }
    void SetCacheInformation(bool on) { cacheInformation = on; }

    // Marks the controller not OK and records its state text.
    void SetControllerState(const std::string& state);

private:
    std::string identity;
    bool parityRaid;
    bool nWayMirroring;
    bool raid5;
    bool raidModeAvailable;
    bool fifthFlag;
    bool sixthFlag;
    std::uint32_t transformationCacheSizeKb;
    bool powerlessTransformation;
    bool cacheInformation;
};

} // namespace Schema
