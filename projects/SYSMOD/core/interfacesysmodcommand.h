#pragma once

// The door between the command layer and the operating system: the request
// records that describe one command each, and the send entry points that
// carry a record to the driver interface named by the device's address text.
// Every entry point returns its outcome in the record's status fields and as
// a truth value; none throws.

#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/devicenode.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {
namespace Command {

// Transfer kinds shared by the records: 0 data in (from the device), 2 data
// out (to the device), 4 data out whose buffer also receives data back, 5 no
// data. Every low-level status is 0 or an operating-system error code.

// A controller (BMIC) command, carried in a 10-byte CDB.
struct BmicRequest {
    std::uint32_t transferKind;
    std::uint32_t timeout; // seconds
    std::uint8_t opcode;
    std::uint32_t requestWord;
    std::uint8_t requestByte1; // CDB byte 1, the low byte of a drive number
    std::uint8_t requestByte2; // CDB byte 9, the high byte of a drive number
    void* data;
    std::uint32_t dataLength;
    std::uint32_t lowLevelStatus; // out
    std::uint16_t commandStatus;  // out: the CISS command status, 0 on other protocols
    std::uint8_t scsiStatus;      // out
    std::uint8_t* sense;
    std::uint32_t senseLength; // capacity in, valid bytes out where the transport says
    // When not 0 it replaces the data length in the CDB.
    std::uint32_t transferLengthOverride;
};

struct ScsiRequest {
    std::uint32_t transferKind;
    std::uint32_t timeout; // seconds
    const std::uint8_t* cdb;
    std::uint8_t cdbLength; // at most 16
    void* data;
    std::uint32_t dataLength;
    std::uint32_t lowLevelStatus; // out
    std::uint16_t commandStatus;  // out: the CISS command status, 0 on other protocols
    std::uint8_t scsiStatus;      // out
    std::uint8_t* sense;
    std::uint32_t senseLength;
};

// ATA task files are 8 bytes: features, sector count, LBA low, LBA mid, LBA
// high, device, command, reserved.
struct ATARequest {
    std::uint32_t transferKind;
    std::uint32_t timeout; // seconds
    std::uint8_t previousTaskFile[8];
    std::uint8_t currentTaskFile[8];
    // out: error, count 15:8, count 7:0, LBA 31:24, LBA 7:0, LBA 39:32,
    // LBA 15:8, LBA 47:40, LBA 23:16, device, status.
    std::uint8_t returnedTaskFile[11];
    std::uint8_t senseResponseCode; // out
    void* data;
    std::uint32_t dataLength;
    std::uint32_t lowLevelStatus; // out
    std::uint8_t scsiStatus;      // out
    // Receives the sense data (SCSI ways) or the returned current task file
    // (the OS ATA way).
    std::uint8_t* result;
    std::uint32_t resultLength;
};

struct NvmeRequest {
    std::uint32_t transferKind;
    std::uint32_t timeout; // seconds
    std::uint8_t submissionEntry[64];
    std::uint32_t queueId;
    void* data;
    std::uint32_t dataLength;
    std::uint32_t lowLevelStatus; // out
    // out, only when not 0: status code | status code type << 8.
    std::uint16_t nvmeStatus;
};

constexpr std::uint32_t kSmpMaxRequestLength = 1016;

struct SmpRequest {
    std::uint8_t phy;
    std::uint8_t port;
    std::uint8_t sasAddress[8];
    std::uint8_t frameType; // replaced by the response's
    std::uint8_t function;  // replaced by the response's
    std::uint8_t requestByte2;
    std::uint8_t requestByte3;
    const std::uint8_t* request;
    std::uint32_t requestLength; // at most 1016
    std::uint8_t functionResult; // out
    std::uint8_t responseByte3;  // out
    std::uint8_t* response;
    std::uint32_t responseCapacity;
    std::uint32_t lowLevelStatus; // out; the command fails when it is not 0
};

struct CsmiRequest {
    // Not 0 lights the drive's activity indicator, 0 puts it out.
    std::uint8_t activity;
    std::uint8_t reserved[31];
};
static_assert(sizeof(CsmiRequest) == 32, "CSMI request size");

struct LogicalIORequest {
    std::uint32_t transferKind; // 0 read, any other value write
    std::uint64_t logicalBlockAddress;
    void* data;
    std::uint32_t dataLength;     // bytes
    std::uint16_t blockSize;      // bytes; 0 means 512
    std::uint32_t lowLevelStatus; // out
};

// The spellings other parts of the library use.
using SCSIRequest = ScsiRequest;
using BMICRequest = BmicRequest;
using SMPRequest = SmpRequest;

} // namespace Command

// ---- send entry points ------------------------------------------------------

bool SendBMICCommand(const DeviceAddress& address, Command::BmicRequest* request);
bool SendSCSICommand(const DeviceAddress& address, Command::ScsiRequest* request);
bool SendATACommand(const DeviceAddress& address, Command::ATARequest* request);
bool SendCSMICommand(const DeviceAddress& address, Command::CsmiRequest* request);
bool SendLogicalIO(const DeviceAddress& address, Command::LogicalIORequest* request);
bool SendNVMECommand(const DeviceAddress& address, Command::NvmeRequest* request);
bool SendSMPCommand(const DeviceAddress& address, Command::SmpRequest* request);
bool RescanBus(const DeviceAddress& address);
// The names the command layer's cache fronts give the same doors.
inline bool SendBMICRequest(const DeviceAddress& address, Command::BmicRequest* request) {
    return SendBMICCommand(address, request);
}
inline bool SendSCSIRequest(const DeviceAddress& address, Command::ScsiRequest* request) {
    return SendSCSICommand(address, request);
}
inline bool SendATARequest(const DeviceAddress& address, Command::ATARequest* request) {
    return SendATACommand(address, request);
}

// True for an "EXPANDER" (line 23) of protocol 1, 2, 4 or 8; opens nothing.
bool IsPqiOrSisExpander(const DeviceAddress& address);

// The SCSI entry on a node the caller opened from the same lines.
bool SendSCSICommand(DeviceNode& node, const DeviceAddressLines& lines,
                     Command::ScsiRequest* request);

// A logical drive read or write on an opened node: READ/WRITE(16) for the
// protocols 0, 7 and 8, BMIC 0x20/0x30 through the controller for 2 and 4.
bool SendLogicalIOCommand(DeviceNode& node, std::uint16_t protocol,
                          const std::string& protocolAddress, const std::string& parentAddress,
                          Command::LogicalIORequest* request);

// Address line 20 as a number; an empty line reads as 0.
std::uint16_t ProtocolOf(const DeviceAddressLines& lines);

// The name the trace gives a protocol number.
const char* ProtocolName(std::uint16_t protocol);

// OS error of a request that failed without one of its own (a protocol the
// route does not serve, a miniport return code that is not 0).
constexpr std::uint32_t kDeviceErrorGenFailure = 31;

} // namespace SysMod
} // namespace Interface
