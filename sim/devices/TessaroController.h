#pragma once

#include "sim/devices/Adapter.h"
#include "sim/devices/AtaDevice.h"
#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {
namespace devices {

// Command statuses of the simulated Tessaro firmware (the frame's byte 30).
constexpr std::uint8_t kTessaroStatusOk = 0x00;
constexpr std::uint8_t kTessaroStatusInvalidCommand = 0x01;
constexpr std::uint8_t kTessaroStatusDeviceNotFound = 0x0C;
constexpr std::uint8_t kTessaroStatusScsiError = 0x2D;

// The driver's ReturnCode for a request it refuses (bad header, control code
// or lengths); the frame is left unanswered.
constexpr std::uint32_t kTessaroReturnRefused = 1;
constexpr std::uint32_t kTessaroReturnBusy = 2;

// The Tessaro controller driver and firmware behind an adapter with the
// "tessaro" interface ("TSRLOGIC"), decoded at load from the adapter's entry
// (schema-adapters.md, "Tessaro"). Counting faults live here and run down
// under the adapter's lock.
class TessaroController {
public:
    TessaroController(const Fields& adapterEntry, bool overrunAnswers);

    // One miniport request with the "TSRLOGIC" signature; 0 or a Windows error.
    std::uint32_t miniport(MiniportRequest& request);

    // Writes the counting faults left, and what its drives' commands changed,
    // into the adapter's entry (see DriverInterface::save).
    void save(nlohmann::json& adapterEntry) const;

    // The kind its inquiry data shows: 0 hardware RAID, 1 software RAID, -1 none.
    int kind() const { return controllerKind; }

private:
    struct Drive {
        std::uint16_t deviceId = 0;
        std::uint16_t enclosureId = 0;
        std::uint8_t slot = 0;
        std::uint16_t state = 0;
        std::uint8_t interfaceType = 2;
        std::uint64_t blocks = 0;
        std::uint16_t blockSize = 512;
        std::vector<std::uint8_t> identifiers; // 16 bytes
        bool downloadAllowed = true;
        std::string serialNumber;
        std::unique_ptr<ScsiDevice> device;
        // The device again when it is a SATA drive with an `ata` object.
        const AtaDevice* ata = nullptr;
        std::vector<std::uint8_t> identify; // NVMe Identify Controller, 4096 bytes
        // NVMe drives: the firmware an activation puts into the Identify data.
        std::string newRevision;
        // Counting faults: drive reads that show the download as not allowed,
        // prepares answered with status 50.
        std::uint64_t downloadNotAllowedReads = 0;
        std::uint64_t prepareFailures = 0;
    };
    struct LogicalDrive {
        std::uint8_t state = 3;
        std::uint8_t cachePolicy = 0;
        std::uint8_t currentCachePolicy = 0;
    };

    void dcmd(MiniportRequest& r);
    // 0, or the Windows error of a drive that gave no answer.
    std::uint32_t scsi(MiniportRequest& r);
    void nvme(MiniportRequest& r);
    // The prepare of a drive firmware download (0x01130200): the status.
    std::uint8_t prepareDownload(const std::uint8_t* mailbox, const std::uint8_t* data,
                                 std::uint32_t length, bool toController);
    // A SCSI command to an NVMe drive: firmware downloads only in offline
    // mode; an activation also changes the Identify data.
    ScsiOutcome nvmeScsi(Drive& d, const ScsiCommand& c);
    std::vector<std::uint8_t> controllerInfo() const;
    std::vector<std::uint8_t> driverInfo() const;
    std::vector<std::uint8_t> driveList() const;
    Drive* drive(std::uint16_t deviceId);

    bool overrun;
    int controllerKind = 0;
    std::uint32_t location = 0;
    std::uint32_t tieBreak = 0;
    std::uint32_t pciBus = 0;
    std::string osName, osVersion, driverName, driverVersion;
    std::string productName, serialNumber;
    std::uint8_t hostSlot = 0;
    struct Component {
        std::string name, version;
    };
    std::vector<Component> components;
    bool enclosureEnumeration = false, extLdAllowedOps = false, extendedSupport = false;
    bool driveDownload = true;
    // The drive firmware download the controller prepared: the drive, the
    // bytes announced and the bytes the drive has taken. The drive-download
    // bit stays set while it lasts.
    bool downloadActive = false;
    std::uint16_t downloadDevice = 0;
    std::uint64_t downloadAnnounced = 0, downloadTaken = 0;
    bool offlineMode = false;
    std::uint8_t defaultsFlag = 0;
    std::vector<LogicalDrive> logicalDrives;
    std::uint32_t batteryFlags = 0;
    std::vector<Drive> drives;
    std::vector<std::uint16_t> enclosures;
    // Indexes of `drives` by device id, for every frame that names a drive.
    std::map<std::uint16_t, std::size_t> byId;
    // Answers that do not change, built at load.
    std::vector<std::uint8_t> controllerInfoReply, driverInfoReply, driveListReply;

    // Faults.
    std::uint32_t controlError = 0;
    std::uint64_t noResources = 0;
    std::uint64_t driverBusy = 0;
    std::uint64_t keepSignature = 0;
    std::map<std::uint32_t, std::uint8_t> commandStatus;
};

// The kind the "tessaro" object of an adapter entry names (as kind() above).
int tessaroKind(const Fields& adapterEntry);

// The answer to IOCTL_SCSI_GET_INQUIRY_DATA (0x4100C) of any adapter: the
// port's buses and logical units. A Tessaro adapter shows the unit that marks
// its kind (path 1 target 0x40 for hardware RAID, path 3 target 3 for
// software RAID); other adapters show none.
constexpr std::uint32_t kIoctlScsiGetInquiryData = 0x4100C;
std::uint32_t answerInquiryData(int kind, bool fails, bool overrunAnswers, std::uint8_t* buffer,
                                std::uint32_t size, std::uint32_t& returned);

} // namespace devices
} // namespace sim
