#pragma once

// ATA commands reach a SATA drive as a SCSI ATA PASS-THROUGH(16) behind a
// RAID controller or a CSMI host bus adapter, the same way on an OS disk of
// SCSI bus type, and through the OS's own ATA pass-through on any other disk.

#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/devicenode.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"

#include <cstddef>
#include <cstdint>

namespace Interface {
namespace SysMod {

constexpr std::uint32_t kIoctlAtaPassThroughDirect = 0x4D030;

#pragma pack(push, 1)

// ATA_PASS_THROUGH_DIRECT as a 64-bit Windows lays it out; the data stays in
// the caller's memory.
struct ATA_PASS_THROUGH_DIRECT {
    std::uint16_t Length;
    std::uint16_t AtaFlags;
    std::uint8_t PathId;
    std::uint8_t TargetId;
    std::uint8_t Lun;
    std::uint8_t ReservedAsUchar;
    std::uint32_t DataTransferLength;
    std::uint32_t TimeOutValue;
    std::uint32_t ReservedAsUlong;
    std::uint8_t Padding[4];
    std::uint64_t DataBuffer;
    std::uint8_t PreviousTaskFile[8];
    std::uint8_t CurrentTaskFile[8];
};

#pragma pack(pop)

// AtaFlags values.
constexpr std::uint16_t kAtaFlagsDrdyRequired = 0x1;
constexpr std::uint16_t kAtaFlagsDataIn = 0x2;
constexpr std::uint16_t kAtaFlagsDataOut = 0x4;
constexpr std::uint16_t kAtaFlags48BitCommand = 0x8;

static_assert(sizeof(ATA_PASS_THROUGH_DIRECT) == 48, "APTD size");
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, AtaFlags) == 2, "APTD layout");
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, PathId) == 4, "APTD layout");
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, DataTransferLength) == 8, "APTD layout");
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, TimeOutValue) == 12, "APTD layout");
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, ReservedAsUlong) == 16, "APTD layout");
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, DataBuffer) == 24, "APTD layout");
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, PreviousTaskFile) == 32, "APTD layout");
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, CurrentTaskFile) == 40, "APTD layout");

// The sense bytes the SCSI ways ask for.
constexpr std::uint32_t kAtaSenseSize = 64;

// The ATA route of SendATACommand, by address lines 21 and 22.
bool RouteATACommand(DeviceNode& node, const DeviceAddressLines& lines,
                     Command::ATARequest* request);

// ATA PASS-THROUGH(16) with CK_COND set, so that the device always returns
// the ATA registers in sense data. False unless the buffer holds 16 bytes.
bool BuildAtaPassThroughCdb(const Command::ATARequest* request, std::uint8_t* cdb,
                            std::uint32_t length);

// Whether the ATA status in the sense data (fixed or descriptor format) has
// ERR clear. Sense too short for the byte it tests is not good.
bool IsAtaStatusGood(const std::uint8_t* sense, std::uint32_t length);

// The OS ATA pass-through. The returned current task file goes into the
// result buffer (at most 8 bytes) whatever the outcome.
bool SendAtaPassThrough(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint8_t transferKind,
                        const std::uint8_t* previousTaskFile, const std::uint8_t* currentTaskFile,
                        std::uint8_t* data, std::uint32_t dataLength, std::uint32_t timeout,
                        std::uint8_t* result, std::uint32_t resultLength);

} // namespace SysMod
} // namespace Interface
