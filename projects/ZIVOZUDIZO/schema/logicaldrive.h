#pragma once

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/copyptr.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class LogicalDrive;

class VisitorLogicalDrive {
public:
    virtual ~VisitorLogicalDrive() = default;
    virtual Core::OperationReturn visit(LogicalDrive& device) = 0;
};

// One logical drive (volume) of a RAID controller, below its array. Its
// number lives only in its ATTR_NAME_DRIVE_NUMBER attribute.
class LogicalDrive
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      LogicalDrive>,
      public BMICForwardDevice,
      public ConcreteSCSIDevice,
      public ConcreteLogicalIODevice,
      public DeviceOperationRegistry<LogicalDrive> {
public:
    LogicalDrive(std::uint16_t driveNumber, const std::string& address);
    LogicalDrive(const LogicalDrive& other);
    ~LogicalDrive() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

    static std::uint16_t GetDriveNumber(Core::Device& device);

    // Data drives of the RAID level: of one parity group for RAID 50 and 60.
    // A 0 drive count, an empty level or a parity group count of 65535 are
    // taken from the drive and its array. Never below 0.
    std::int64_t GetDataDriveCount(std::uint16_t driveCount, const std::string& raidLevel,
                                   std::uint16_t parityGroupCount);
    // Data drives of all groups, 0 for layouts that cannot be; never wraps
    // below 0.
    std::uint16_t GetValidatedDataDriveCount(std::uint16_t driveCount, const std::string& raidLevel,
                                             std::uint16_t parityGroupCount);
    // Data offset and blocks per drive from the identify-logical-drive
    // answer, with the 64-bit fields for controllers with drives above 2 TiB.
    // A field the answer does not hold reads as 0.
    void GetBlockCounts(const Common::copy_ptr<unsigned char>& identify, std::uint64_t& dataOffset,
                        std::uint64_t& blocksPerDrive);
    // The same for any device below the controller whose large-drive
    // support decides (an array reads its logical drives' answers with it).
    static void GetBlockCounts(Common::shared_ptr<Core::Device> device,
                               const Common::copy_ptr<unsigned char>& identify,
                               std::uint64_t& dataOffset, std::uint64_t& blocksPerDrive);

    static void AddStateValue(Core::Device& device, const std::string& text);
    // Whether `second` is the counterpart of `first` on the same controller.
    static bool MatchesLogicalDrive(Core::Device& first,
                                    Common::shared_ptr<Core::Device> controller,
                                    Core::Device& second);

private:
    void FillCountInputs(std::uint16_t& driveCount, std::string& raidLevel,
                         std::uint16_t& parityGroupCount);
};

// The RAID level name of a level code, layout byte and count; empty for
// codes outside the table.
std::string GetRaidLevelName(std::uint8_t level, std::uint8_t layout, std::uint16_t count);
// The state name of a logical-drive status answer. A buffer too short for
// the erase flag counts the flag as clear.
std::string GetLogicalDriveStatusName(const Common::copy_ptr<unsigned char>& status);

} // namespace Schema
