#pragma once

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/COMMON/list.h"
#include "projects/COMMON/pair.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class Array;

class VisitorArray {
public:
    virtual ~VisitorArray() = default;
    virtual Core::OperationReturn visit(Array& device) = 0;
};

// One array of a RAID controller: the drive maps that say which drives play
// which role, and the addresses of the logical drives it carries. It is
// recognised again by its data drives, not by its number.
class Array : public Common::CloneableInherit<Core::DeviceComposite,
                                              Common::shared_ptr<Core::Device>, Array>,
              public BMICForwardDevice,
              public DeviceOperationRegistry<Array> {
public:
    using AddressList = Common::list<Common::pair<std::string, std::uint16_t>>;

    Array(std::uint16_t arrayNumber, const LogicalDriveMap& logicalDrives,
          const PhysicalDriveMap& dataDrives, const PhysicalDriveMap& transientDataDrives,
          const PhysicalDriveMap& spareDrives, const PhysicalDriveMap& fourthMap,
          const PhysicalDriveMap& failedDrives, const AddressList& logicalDriveAddresses,
          std::uint32_t spareRebuildMode, bool acceleratedIOPath);
    Array(const Array& other);
    ~Array() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> newer) override;

    LogicalDriveMap& GetLogicalDriveMap() { return logicalDriveMap; }
    PhysicalDriveMap& GetDataDriveMap() { return dataDriveMap; }
    PhysicalDriveMap& GetTransientDataDriveMap() { return transientDataDriveMap; }
    PhysicalDriveMap& GetSpareDriveMap() { return spareDriveMap; }
    PhysicalDriveMap& GetFailedDriveMap() { return failedDriveMap; }
    const AddressList& GetLogicalDriveAddresses() const { return logicalDriveAddresses; }
    // The logical drives to create from this array's list: none until the
    // array discovery reports the array again.
    void ForgetLogicalDriveAddresses() { logicalDriveAddresses = AddressList(); }
    std::uint16_t GetArrayNumber() const { return arrayNumber; }
    std::uint32_t GetSpareRebuildMode() const { return spareRebuildMode; }
    bool IsAcceleratedIOPath() const { return acceleratedIOPath; }
    void SetAcceleratedIOPath(bool on) { acceleratedIOPath = on; }
    bool GetKeepFlag() const { return keepFlag; }

private:
    AddressList logicalDriveAddresses;
    std::uint16_t arrayNumber;
    LogicalDriveMap logicalDriveMap;
    PhysicalDriveMap dataDriveMap;
    PhysicalDriveMap transientDataDriveMap;
    PhysicalDriveMap spareDriveMap;
    PhysicalDriveMap fourthDriveMap;
    PhysicalDriveMap failedDriveMap;
    std::uint32_t spareRebuildMode;
    bool acceleratedIOPath;
    bool keepFlag;
};

} // namespace Schema
