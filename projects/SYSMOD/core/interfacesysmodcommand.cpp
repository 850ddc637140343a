/*
 * Carries one device command from an address string to the driver. Each entry point splits the
 * address into lines, opens a DeviceNode from them through AddressedNode, and hands the protocol,
 * protocol address, parent address and kind to a routing function for SCSI, ATA, SMP, NVMe or
 * CSMI. The node is closed again when the call returns, so every command opens its own. BMIC
 * requests and logical drive reads and writes are turned into CDBs here. Status fields in the
 * request are reset before routing and filled from the routed result, and trace lines are written
 * only when tracing is enabled.
 */
#include "projects/SYSMOD/core/interfacesysmodcommand.h"

#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/atacommandhandler.h"
#include "projects/SYSMOD/core/commandtrace.h"
#include "projects/SYSMOD/core/csmicommandhandler.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "projects/SYSMOD/core/miniportcontext.h"
#include "projects/SYSMOD/core/nvmecommandhandler.h"
#include "projects/SYSMOD/core/scsicommandhandler.h"

#include <cstring>

namespace Interface {
namespace SysMod {

namespace {

// Debug log category used for NVMe failures.
constexpr std::uint32_t kLogNvme = 0x100;
// Timeout passed to RouteSCSICommand for logical drive reads and writes.
constexpr std::uint32_t kLogicalIOTimeout = 60;

bool StartsWith(const std::string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return text.size() >= n && text.compare(0, n, prefix) == 0;
}

// The records carry the transfer kind in 32 bits; a value beyond a byte
// names no kind and must not wrap onto one.
std::uint8_t SysModCommandKindOf(std::uint32_t transferKind) {
    // Example: 0x101 becomes 0xFF, not 0x01.
    return transferKind > 0xFF ? 0xFF : static_cast<std::uint8_t>(transferKind);
}

// Writes the low `bytes` bytes of value, most significant first: 0x12345678 over 4 bytes gives 12
// 34 56 78.
void PutBigEndian(std::uint8_t* p, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// The controller command frame: its first ten bytes serve BMIC requests and
// the controller-routed logical drive reads and writes alike.
void PutBmicCdb(std::uint8_t* cdb, bool read, std::uint8_t byte1, std::uint64_t word,
                std::uint8_t opcode, std::uint32_t length, std::uint8_t byte2) {
    // Byte 0 picks the direction, bytes 2-5 take the low 32 bits of word, and bytes 7-8 the low 16
    // bits of length: a length of 0x12345 writes 23 45.
    cdb[0] = read ? 0x26 : 0x27;
    cdb[1] = byte1;
    PutBigEndian(cdb + 2, word, 4);
    cdb[6] = opcode;
    PutBigEndian(cdb + 7, length & 0xFFFF, 2);
    cdb[9] = byte2;
}

std::string CdbHex(const std::uint8_t* cdb, std::uint8_t length) {
    // At most 16 CDB bytes are traced.
    return TraceHex(cdb, length < 16 ? length : 16);
}

// The address lines and the node opened from them, kept together because the
// node is opened from the lines.
struct AddressedNode {
    explicit AddressedNode(const DeviceAddress& address)
        : lines(Split(address)), node(lines, false) {}

    static DeviceAddressLines Split(const DeviceAddress& address) {
        DeviceAddressLines split;
        SplitAddress(address, split);
        return split;
    }

    // Declared before node on purpose: members are built in declaration order, so the node is
    // opened from lines that already exist.
    DeviceAddressLines lines;
    DeviceNode node;
};

} // namespace

std::uint16_t ProtocolOf(const DeviceAddressLines& lines) {
    return Common::StringToInt16(lines[kLineProtocol]);
}

const char* ProtocolName(std::uint16_t protocol) {
    switch (protocol) {
    case PROTOCOL_CISS:
        return "CISS";
    case PROTOCOL_CISS_PQI:
        return "CISS_PQI";
    case PROTOCOL_SIS:
        return "SIS";
    case PROTOCOL_CSMI:
        return "CSMI";
    case PROTOCOL_CSMI_PQI:
        return "CSMI_PQI";
    case PROTOCOL_SCSI:
        return "SCSI";
    case PROTOCOL_ESX_QJRN:
        return "ESXnQJRN";
    case PROTOCOL_ESX_PQI:
        return "ESXnPQI";
    default:
        return "Unknown";
    }
}

// Returns false for a null request; otherwise the command goes to the controller's own protocol
// address as both target and parent, with kind "ARRAY_CONTROLLER".
bool SendBMICCommand(const DeviceAddress& address, Command::BmicRequest* request) {
    if (!request)
        return false;
    AddressedNode opened(address);
    const DeviceAddressLines& lines = opened.lines;
    DeviceNode& node = opened.node;
    const std::uint16_t protocol = ProtocolOf(lines);
    const std::string& target = lines[kLineProtocolAddress];
    request->lowLevelStatus = 0;

    const bool trace = TraceEnabled();
    // The opcode text is built only when tracing, since only the trace lines use it.
    const std::string opcode = trace ? Common::ByteToHexString(request->opcode) : std::string();
    if (trace) {
        std::string line = "BMIC(" + opcode + "," + Common::ToHexString(request->requestWord) +
                           ") Dir:" + TraceDirection(SysModCommandKindOf(request->transferKind)) +
                           ",DBS:";
        if (request->transferLengthOverride)
            line += "(Blocks)" + Common::ToString(request->transferLengthOverride);
        else
            line += Common::ToString(request->dataLength);
        TraceLine(kLogBmicTrace, line);
    }

    // A nonzero transferLengthOverride replaces dataLength in the CDB only; the data buffer is
    // still passed with dataLength.
    const std::uint32_t length =
        request->transferLengthOverride ? request->transferLengthOverride : request->dataLength;
    std::uint8_t cdb[10] = {};
    PutBmicCdb(cdb, request->transferKind == kTransferIn, request->requestByte1,
               request->requestWord, request->opcode, length, request->requestByte2);

    std::uint32_t lowLevel = 0;
    const bool ok = RouteSCSICommand(node, protocol, target, target, "ARRAY_CONTROLLER",
                                     SysModCommandKindOf(request->transferKind), cdb, sizeof cdb,
                                     static_cast<std::uint8_t*>(request->data), request->dataLength,
                                     request->timeout, request->sense, request->senseLength,
                                     lowLevel, request->scsiStatus, &request->commandStatus);
    request->lowLevelStatus = lowLevel;
    // The CISS command status is kept only for protocol CISS; for every other protocol it is
    // reported as 0.
    if (protocol != PROTOCOL_CISS)
        request->commandStatus = 0;

    if (trace)
        TraceLine(kLogBmicTrace, "BMIC(" + opcode + ") Status:" + (ok ? "OK" : "Failed"));
    return ok;
}

bool SendSCSICommand(const DeviceAddress& address, Command::ScsiRequest* request) {
    if (!request)
        return false;
    // Opens the node for this one command; the node is closed when opened goes out of scope.
    AddressedNode opened(address);
    return SendSCSICommand(opened.node, opened.lines, request);
}

bool SendSCSICommand(DeviceNode& node, const DeviceAddressLines& lines,
                     Command::ScsiRequest* request) {
    if (!request)
        return false;
    const std::uint16_t protocol = ProtocolOf(lines);
    request->lowLevelStatus = 0;

    const bool trace = TraceEnabled();
    // A null CDB is traced as empty rather than read.
    const std::string cdbText =
        trace ? CdbHex(request->cdb, request->cdb ? request->cdbLength : 0) : std::string();
    if (trace)
        TraceLine(kLogScsiTrace, "SCSI(" + cdbText + ")");
    Common::DebugLog::Printf(kLogScsiTrace, "Protocol (%s) Address: %s", ProtocolName(protocol),
                             lines[kLineProtocolAddress].c_str());
    // The parent address is logged only when it differs from the device's own.
    if (lines[kLineParentProtocolAddress] != lines[kLineProtocolAddress])
        Common::DebugLog::Printf(kLogScsiTrace, "Parent Protocol Address: %s",
                                 lines[kLineParentProtocolAddress].c_str());

    // Reset so that a routing path that never sets it leaves 0, not a stale value.
    request->commandStatus = 0;
    std::uint32_t lowLevel = 0;
    bool ok = RouteSCSICommand(node, protocol, lines[kLineProtocolAddress],
                                     lines[kLineParentProtocolAddress], lines[kLineDeviceKind],
                                     SysModCommandKindOf(request->transferKind), request->cdb,
                                     request->cdbLength, static_cast<std::uint8_t*>(request->data),
                                     request->dataLength, request->timeout, request->sense,
                                     request->senseLength, lowLevel, request->scsiStatus,
                                     &request->commandStatus);
    // A command the controller could not take to a device (no device at the
    // address, a timeout) comes back with no data and a GOOD SCSI status.
    if (ok && (protocol == PROTOCOL_CISS || protocol == PROTOCOL_CISS_PQI) &&
        !CissCommandReachedTarget(request->commandStatus)) {
        ok = false;
        // The SCSI status stays as routed; only the result and lowLevelStatus mark the failure.
        lowLevel = kDeviceErrorGenFailure;
    }
    request->lowLevelStatus = lowLevel;

    if (trace)
        TraceLine(kLogScsiTrace,
                  "SCSI(" + cdbText + ") Status:" + (ok ? "OK" : "Failed") +
                      ",bStatus:" + Common::ToString(static_cast<unsigned>(request->scsiStatus)) +
                      ",LLCode:0x" + Common::ToHexString(lowLevel));
    return ok;
}

bool SendATACommand(const DeviceAddress& address, Command::ATARequest* request) {
    if (!request)
        return false;
    AddressedNode opened(address);
    // Reset before routing so that RouteATACommand starts from 0.
    request->lowLevelStatus = 0;
    return RouteATACommand(opened.node, opened.lines, request);
}

bool SendCSMICommand(const DeviceAddress& address, Command::CsmiRequest* request) {
    if (!request)
        return false;
    AddressedNode opened(address);
    const DeviceAddressLines& lines = opened.lines;
    DeviceNode& node = opened.node;
    const std::string& target = lines[kLineProtocolAddress];
    // The target must start with "CSMI" and have a colon at index 5 or later: in
    // "CSMI:3:0102030405060708" the colon is at 6 and the bytes after it give SAS 01 to 08.
    if (!StartsWith(target, "CSMI"))
        return false;
    const std::size_t colon = target.find(':', 5);
    if (target.size() < 5 || colon == std::string::npos)
        return false;
    std::uint8_t sas[8] = {};
    Common::HexStringToBytes(target.substr(colon + 1), sas, sizeof sas);
    // A fresh context for this one activity request.
    MiniportContext context;
    return SendCSMIActivityRequest(context, node, sas, request->activity);
}

bool SendLogicalIOCommand(DeviceNode& node, std::uint16_t protocol,
                          const std::string& protocolAddress, const std::string& parentAddress,
                          Command::LogicalIORequest* request) {
    if (!request)
        return false;
    request->lowLevelStatus = 0;
    // A block size of 0 means 512. Example: 4096 bytes give 8 blocks; 1000 bytes are refused with
    // the invalid-parameter status.
    const std::uint32_t blockSize = request->blockSize ? request->blockSize : 512;
    const bool served = protocol == PROTOCOL_CISS || protocol == PROTOCOL_ESX_QJRN ||
                        protocol == PROTOCOL_ESX_PQI || protocol == PROTOCOL_SIS ||
                        protocol == PROTOCOL_CSMI_PQI;
    // Other protocols return false with lowLevelStatus left at 0.
    if (!served)
        return false;
    // Only whole blocks can be carried: a remainder would be dropped while the
    // command reported success.
    if (request->dataLength == 0 || request->dataLength % blockSize != 0 || !request->data) {
        request->lowLevelStatus = platform::kDeviceErrorInvalidParameter;
        return false;
    }
    const std::uint32_t blocks = request->dataLength / blockSize;
    const std::uint64_t lba = request->logicalBlockAddress;
    const bool read = request->transferKind == kTransferIn;
    std::uint8_t cdb[16] = {};
    std::uint32_t lowLevel = 0, senseLength = 0;
    std::uint8_t scsiStatus = 0;
    std::uint32_t dataLength = request->dataLength;
    bool ok = false;

    if (protocol == PROTOCOL_SIS || protocol == PROTOCOL_CSMI_PQI) {
        // The logical drive is reached through its controller.
        std::uint16_t drive = 0;
        // The drive number comes from LUN bytes 0 and 1 of a "CISS:" address, or from the number
        // after "BMIC:"; any other address is refused.
        if (StartsWith(protocolAddress, "CISS:")) {
            std::uint8_t lun[8] = {};
            Common::HexStringToBytes(protocolAddress.substr(5), lun, sizeof lun);
            drive = static_cast<std::uint16_t>(lun[1] * 256 + lun[0]);
        } else if (StartsWith(protocolAddress, "BMIC:")) {
            drive = Common::StringToInt16(protocolAddress.substr(5));
        } else {
            request->lowLevelStatus = platform::kDeviceErrorInvalidParameter;
            return false;
        }
        // The drive's low byte goes in byte 1 and its high byte in byte 9; opcode 0x20 reads and
        // 0x30 writes, with the low 32 LBA bits in bytes 2-5 and the low 16 block bits in bytes
        // 7-8.
        PutBmicCdb(cdb, read, static_cast<std::uint8_t>(drive), lba, read ? 0x20 : 0x30, blocks,
                   static_cast<std::uint8_t>(drive >> 8));
        // The high halves fill the rest of the 16 bytes: 0x12345 blocks put 23 45 in bytes 7-8 and
        // 00 01 in bytes 14-15.
        PutBigEndian(cdb + 10, lba >> 32, 4);
        PutBigEndian(cdb + 14, blocks >> 16, 2);
        // Sent to the controller, the parent address, as both target and parent; no sense buffer
        // and no command status are requested.
        ok = RouteSCSICommand(node, protocol, parentAddress, parentAddress, "ARRAY_CONTROLLER",
                              SysModCommandKindOf(request->transferKind), cdb, sizeof cdb,
                              static_cast<std::uint8_t*>(request->data), dataLength,
                              kLogicalIOTimeout, nullptr, senseLength, lowLevel, scsiStatus,
                              nullptr);
    } else {
        // The drive's own 16-byte CDB: LBA big-endian in bytes 2-9, block count in bytes 10-13.
        cdb[0] = read ? 0x88 : 0x8A;
        PutBigEndian(cdb + 2, lba, 8);
        PutBigEndian(cdb + 10, blocks, 4);
        ok = RouteSCSICommand(node, protocol, protocolAddress, parentAddress, "LOGICAL_DRIVE",
                              SysModCommandKindOf(request->transferKind), cdb, sizeof cdb,
                              static_cast<std::uint8_t*>(request->data), dataLength,
                              kLogicalIOTimeout, nullptr, senseLength, lowLevel, scsiStatus,
                              nullptr);
    }
    request->lowLevelStatus = lowLevel;
    // A read or write the drive refused did not move the data.
    return ok && scsiStatus == 0;
}

bool SendLogicalIO(const DeviceAddress& address, Command::LogicalIORequest* request) {
    if (!request)
        return false;
    AddressedNode opened(address);
    const DeviceAddressLines& lines = opened.lines;
    DeviceNode& node = opened.node;
    // Takes the protocol and both addresses from the split lines and passes them on unchanged.
    return SendLogicalIOCommand(node, ProtocolOf(lines), lines[kLineProtocolAddress],
                                lines[kLineParentProtocolAddress], request);
}

bool SendNVMECommand(const DeviceAddress& address, Command::NvmeRequest* request) {
    if (!request)
        return false;
    AddressedNode opened(address);
    const DeviceAddressLines& lines = opened.lines;
    DeviceNode& node = opened.node;
    request->lowLevelStatus = 0;
    // SendNVMECommandEx writes lowLevelStatus directly.
    const bool ok = SendNVMECommandEx(
        request->lowLevelStatus, node, SysModCommandKindOf(request->transferKind),
        request->submissionEntry, request->queueId, static_cast<std::uint8_t*>(request->data),
        request->dataLength, request->timeout, request->nvmeStatus);
    // On failure the driver name, driver version, node path and slot lines are logged, to tell
    // which device failed.
    if (!ok)
        Common::DebugLog::Printf(kLogNvme,
                                 "SendNVMECommandEx failed for SPID_Driver_ID \"%s\" version "
                                 "\"%s\", device file \"%s\", slot \"%s\"",
                                 lines[kLineDriverName].c_str(), lines[kLineDriverVersion].c_str(),
                                 lines[kLineNodePath].c_str(), lines[kLineSlot].c_str());
    return ok;
}

bool SendSMPCommand(const DeviceAddress& address, Command::SmpRequest* request) {
    if (!request)
        return false;
    AddressedNode opened(address);
    const DeviceAddressLines& lines = opened.lines;
    DeviceNode& node = opened.node;
    request->lowLevelStatus = 0;
    std::uint32_t lowLevel = 0;
    // The SMP request and response fields are passed to RouteSMPCommand unchanged.
    const bool ok = RouteSMPCommand(
        lowLevel, node, ProtocolOf(lines), lines[kLineProtocolAddress],
        lines[kLineParentProtocolAddress], lines[kLineDeviceKind], request->phy, request->port,
        request->sasAddress, request->frameType, request->function, request->requestByte2,
        request->requestByte3, request->request, request->requestLength, request->functionResult,
        request->responseByte3, request->response, request->responseCapacity);
    // The caller judges an SMP command by this status alone, so a failure
    // must never leave it 0.
    if (!node.IsOpen())
        lowLevel = node.GetLastError();
    // Example: a routed failure with low-level code 0 is reported as kDeviceErrorGenFailure; on
    // success the status is always 0.
    if (!ok && lowLevel == 0)
        lowLevel = kDeviceErrorGenFailure;
    request->lowLevelStatus = ok ? 0 : lowLevel;
    return ok;
}

bool RescanBus(const DeviceAddress& address) {
    AddressedNode opened(address);
    // The node opened from the address is used only for the rescan and closed on return.
    return RescanBus(opened.node);
}

// Judged from the address lines alone; no node is opened. Only kind "EXPANDER" with one of the
// four listed protocols returns true.
bool IsPqiOrSisExpander(const DeviceAddress& address) {
    DeviceAddressLines lines;
    SplitAddress(address, lines);
    if (lines[kLineDeviceKind] != "EXPANDER")
        return false;
    const std::uint16_t protocol = ProtocolOf(lines);
    return protocol == PROTOCOL_CISS_PQI || protocol == PROTOCOL_SIS ||
           protocol == PROTOCOL_CSMI_PQI || protocol == PROTOCOL_ESX_PQI;
}

} // namespace SysMod
} // namespace Interface
