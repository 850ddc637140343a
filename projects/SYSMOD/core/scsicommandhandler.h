#pragma once

// One routing function turns a target's protocol number and protocol
// addresses into the transport that reaches it: the CISS pass-through, the
// CSMI SSP pass-through, the SIS SCSI request (plain, or wrapped in a BMIC
// 0x68 CSMI payload for devices behind the SIS target), or the OS's own SCSI
// pass-through. SMP frames to expanders have a twin.

#include "projects/SYSMOD/core/devicenode.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {

constexpr std::uint32_t kIoctlScsiPassThroughDirect = 0x4D014;
constexpr std::uint32_t kIoctlScsiRescanBus = 0x4101C;

#pragma pack(push, 1)

// SCSI_PASS_THROUGH_DIRECT as a 64-bit Windows lays it out: the data stays in
// the caller's memory, the request carries its address.
struct SCSI_PASS_THROUGH_DIRECT {
    std::uint16_t Length;
    std::uint8_t ScsiStatus;
    std::uint8_t PathId;
    std::uint8_t TargetId;
    std::uint8_t Lun;
    std::uint8_t CdbLength;
    std::uint8_t SenseInfoLength;
    std::uint8_t DataIn;
    std::uint8_t Padding1[3];
    std::uint32_t DataTransferLength;
    std::uint32_t TimeOutValue;
    std::uint8_t Padding2[4];
    std::uint64_t DataBuffer;
    std::uint32_t SenseInfoOffset;
    std::uint8_t Cdb[16];
    std::uint8_t Padding3[4];
};

constexpr std::uint32_t kSptdSenseSize = 32;

// The request as it travels: the pass-through and its sense area.
struct SCSI_PASS_THROUGH_DIRECT_WITH_SENSE {
    SCSI_PASS_THROUGH_DIRECT Sptd;
    std::uint8_t Sense[kSptdSenseSize];
};

#pragma pack(pop)

// DataIn values.
constexpr std::uint8_t kScsiIoctlDataOut = 0;
constexpr std::uint8_t kScsiIoctlDataIn = 1;
constexpr std::uint8_t kScsiIoctlDataUnspecified = 2;

static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 56, "SPTD size");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus) == 2, "SPTD layout");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, PathId) == 3, "SPTD layout");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength) == 6, "SPTD layout");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength) == 7, "SPTD layout");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == 8, "SPTD layout");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == 12, "SPTD layout");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == 16, "SPTD layout");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 24, "SPTD layout");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 32, "SPTD layout");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 36, "SPTD layout");
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT_WITH_SENSE) == 88, "SPTD request size");

// The SIS address form "SCSI:" bus ":" target ":" LUN: decimal numbers; a
// missing ":" ends the reading and leaves the remaining numbers unchanged.
void ParseSCSIAddress(const std::string& text, std::uint8_t& bus, std::uint8_t& target,
                      std::uint8_t& lun);

// Whether a CISS command status says that the command was carried out at a
// device (success, the device's own SCSI status, or a data under- or overrun).
bool CissCommandReachedTarget(std::uint16_t commandStatus);

// Sends a CDB (at most 16 bytes) to the target named by the protocol and the
// addresses. dataLength becomes the bytes transferred on the CSMI routes;
// senseLength is lowered to 32 by the OS pass-through. commandStatus, when
// given, receives the CISS command status; without it a CISS status that
// did not reach a device makes the send fail (low-level status 31).
bool RouteSCSICommand(DeviceNode& node, std::uint16_t protocol, const std::string& protocolAddress,
                      const std::string& parentAddress, const std::string& deviceKind,
                      std::uint8_t transferKind, const std::uint8_t* cdb, std::uint8_t cdbLength,
                      std::uint8_t* data, std::uint32_t& dataLength, std::uint32_t timeout,
                      std::uint8_t* sense, std::uint32_t& senseLength,
                      std::uint32_t& lowLevelStatus, std::uint8_t& scsiStatus,
                      std::uint16_t* commandStatus);

// Sends an SMP frame (at most 1016 request bytes) to an expander. frameType
// and function are replaced by the response's.
bool RouteSMPCommand(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint16_t protocol,
                     const std::string& protocolAddress, const std::string& parentAddress,
                     const std::string& deviceKind, std::uint8_t phy, std::uint8_t port,
                     const std::uint8_t* sasAddress, std::uint8_t& frameType,
                     std::uint8_t& function, std::uint8_t requestByte2, std::uint8_t requestByte3,
                     const std::uint8_t* request, std::uint32_t requestLength,
                     std::uint8_t& functionResult, std::uint8_t& responseByte3,
                     std::uint8_t* response, std::uint32_t responseCapacity);

// Asks the adapter behind the node to rescan its buses.
bool RescanBus(DeviceNode& node);

} // namespace SysMod
} // namespace Interface
