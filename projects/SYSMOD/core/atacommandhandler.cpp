/*
 * Sends an ATA command by one of three ways, chosen from the device's address lines. A CISS or
 * CSMI target gets a SCSI ATA PASS-THROUGH(16) wrapped in a SCSI request. An OS disk of SCSI bus
 * type gets the same CDB through the SCSI route. Any other disk goes through the OS ATA
 * pass-through control call. BuildAtaPassThroughCdb maps the request's two task files onto the
 * CDB, FillRegisters reads the ATA registers back out of fixed or descriptor sense, and
 * IsAtaStatusGood with RefusedCommand decide success. The request is both input and output,
 * receiving the status codes, the raw sense or task file, and the returned registers.
 */
#include "projects/SYSMOD/core/atacommandhandler.h"

#include "projects/SYSMOD/core/miniportbuffers.h"
#include "projects/SYSMOD/core/scsicommandhandler.h"
#include "projects/SYSMOD/core/sensedata.h"

#include <cstring>

namespace Interface {
namespace SysMod {

namespace {

constexpr std::uint8_t kAtaPassThrough16 = 0x85;

// Positions in the returned task file.
enum Returned : std::size_t {
    kRetError = 0,
    kRetCountHigh = 1,
    kRetCountLow = 2,
    kRetLba31 = 3,
    kRetLba7 = 4,
    kRetLba39 = 5,
    kRetLba15 = 6,
    kRetLba47 = 7,
    kRetLba23 = 8,
    kRetDevice = 9,
    kRetStatus = 10,
};

// Clamps rather than truncates, so a kind such as 0x100 becomes 0xFF instead of wrapping to 0.
std::uint8_t KindOf(std::uint32_t transferKind) {
    return transferKind > 0xFF ? 0xFF : static_cast<std::uint8_t>(transferKind);
}

// The ATA Status Return descriptor of descriptor sense, wherever it stands
// among the descriptors: ERROR at its byte 3, then the registers up to
// STATUS at byte 13.
const std::uint8_t* AtaStatusReturn(const SenseData& sense) {
    // 14 covers descriptor bytes 0 to 13, up to and including STATUS.
    return sense.FindDescriptor(SenseData::kAtaStatusReturnDescriptor, 14);
}

// Fixed-format sense carries ATA registers only with NO SENSE or RECOVERED
// ERROR; any other key (ILLEGAL REQUEST from a device that does not
// translate ATA, for one) means the command was not carried out, whatever
// the INFORMATION field holds.
bool RefusedCommand(const SenseData& sense) {
    return sense.IsFixed() && sense.Key() != 0x00 && sense.Key() != 0x01;
}

void FillRegisters(const SenseData& sense, Command::ATARequest* request) {
    // Zeroed first so that registers the fixed format does not carry (count 15:8, LBA 31:24 and
    // 39:32) read as 0, and so that all registers read as 0 when neither format yields any.
    std::memset(request->returnedTaskFile, 0, sizeof request->returnedTaskFile);
    request->senseResponseCode = sense.ResponseCode();
    std::uint8_t* r = request->returnedTaskFile;
    if (const std::uint8_t* info = sense.FixedInformationField()) {
        r[kRetError] = info[0];
        r[kRetStatus] = info[1];
        r[kRetDevice] = info[2];
        r[kRetCountLow] = info[3];
        // The command-specific field carries the EXTEND and "upper bytes
        // nonzero" flags (read back from the LBA 47:40 position), then LBA
        // 7:0, 15:8 and 23:16, low byte first.
        if (const std::uint8_t* specific = sense.FixedCommandSpecificField()) {
            r[kRetLba47] = specific[0];
            r[kRetLba7] = specific[1];
            r[kRetLba15] = specific[2];
            r[kRetLba23] = specific[3];
        }
    } else if (const std::uint8_t* d = AtaStatusReturn(sense)) {
        std::memcpy(r, d + 3, sizeof request->returnedTaskFile);
    }
}

} // namespace

// Each pair of CDB bytes takes the high half of a 48-bit field from the previous task file and the
// low half from the current one (features, count, the three LBA bytes); DEVICE and COMMAND come
// only from the current file.
bool BuildAtaPassThroughCdb(const Command::ATARequest* request, std::uint8_t* cdb,
                            std::uint32_t length) {
    if (!request || !cdb || length != 16)
        return false;
    const std::uint8_t kind = KindOf(request->transferKind);
    const std::uint8_t* prev = request->previousTaskFile;
    const std::uint8_t* cur = request->currentTaskFile;
    std::uint8_t protocol = 3; // non-data
    if (kind == kTransferIn)
        protocol = 4; // PIO data-in
    else if (CarriesDataOut(kind))
        protocol = 5; // PIO data-out
    std::memset(cdb, 0, 16);
    cdb[0] = kAtaPassThrough16;
    // PROTOCOL sits in bits 4:1 and EXTEND in bit 0, so PIO data-in gives 4 * 2 + 1 = 9 and
    // non-data gives 3 * 2 + 1 = 7.
    cdb[1] = static_cast<std::uint8_t>(protocol * 2 + 1);
    // 0x26 sets CK_COND, BYT_BLOK and a transfer length taken from the count field; 0x2E adds
    // T_DIR for data from the device.
    cdb[2] = kind == kTransferIn ? 0x2E : 0x26;
    cdb[3] = prev[0];
    cdb[4] = cur[0];
    // A zero count is replaced by the data length in 512-byte sectors: 512 bytes gives cdb[5] = 0
    // and cdb[6] = 1, while 131072 bytes is 256 sectors, giving cdb[5] = 1 and cdb[6] wrapping to
    // 0.
    cdb[5] = prev[1] ? prev[1] : static_cast<std::uint8_t>(request->dataLength >> 17);
    cdb[6] = cur[1] ? cur[1] : static_cast<std::uint8_t>(request->dataLength >> 9);
    cdb[7] = prev[2];
    cdb[8] = cur[2];
    cdb[9] = prev[3];
    cdb[10] = cur[3];
    cdb[11] = prev[4];
    cdb[12] = cur[4];
    cdb[13] = cur[5];
    cdb[14] = cur[6];
    cdb[15] = 0;
    return true;
}

// ERR is bit 0 of STATUS, found at descriptor byte 13 in one format and in the second INFORMATION
// byte in the other; sense in neither format takes HoldsNoSense's answer.
bool IsAtaStatusGood(const std::uint8_t* bytes, std::uint32_t length) {
    if (!bytes || length == 0)
        return false;
    const SenseData sense(bytes, length);
    if (sense.IsDescriptor()) {
        const std::uint8_t* d = AtaStatusReturn(sense);
        return d != nullptr && (d[13] & 0x01) == 0;
    }
    if (sense.IsFixed()) {
        const std::uint8_t* info = sense.FixedInformationField();
        return info != nullptr && (info[1] & 0x01) == 0;
    }
    return sense.HoldsNoSense();
}

bool SendAtaPassThrough(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint8_t transferKind,
                        const std::uint8_t* previousTaskFile, const std::uint8_t* currentTaskFile,
                        std::uint8_t* data, std::uint32_t dataLength, std::uint32_t timeout,
                        std::uint8_t* result, std::uint32_t resultLength) {
    // A closed node fails before any call, reporting the node's last error as the status.
    if (!node.IsOpen()) {
        lowLevelStatus = node.GetLastError();
        return false;
    }
    ATA_PASS_THROUGH_DIRECT request{};
    request.Length = sizeof request;
    // DRDY-required and 48-bit are set on every command; the direction flag follows the transfer
    // kind, and a non-data kind sets neither direction.
    std::uint16_t flags = kAtaFlagsDrdyRequired;
    if (transferKind == kTransferIn)
        flags |= kAtaFlagsDataIn;
    else if (CarriesDataOut(transferKind))
        flags |= kAtaFlagsDataOut;
    request.AtaFlags = static_cast<std::uint16_t>(flags | kAtaFlags48BitCommand);
    request.DataTransferLength = dataLength;
    request.TimeOutValue = timeout ? timeout : 1;
    request.DataBuffer = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
    // A null task file leaves its eight bytes zero, as the request was value-initialised.
    if (previousTaskFile)
        std::memcpy(request.PreviousTaskFile, previousTaskFile, 8);
    if (currentTaskFile)
        std::memcpy(request.CurrentTaskFile, currentTaskFile, 8);

    std::uint32_t returned = 0, error = 0;
    // The same structure serves as input and output, so after the call CurrentTaskFile holds the
    // registers the device returned.
    const bool ok =
        DeviceIoControlRetry(node.GetHandle(), kIoctlAtaPassThroughDirect, &request, sizeof request,
                             &request, sizeof request, returned, error, kDeviceIoAttempts);
    lowLevelStatus = error;
    // Copied whatever the call's outcome, so the caller gets the task file even from a failed
    // command.
    if (result && resultLength)
        std::memcpy(result, request.CurrentTaskFile, resultLength < 8 ? resultLength : 8);
    return ok;
}

bool RouteATACommand(DeviceNode& node, const DeviceAddressLines& lines,
                     Command::ATARequest* request) {
    if (!request)
        return false;
    // A non-empty protocol address means the drive sits behind a controller; only CISS and CSMI
    // prefixes are carried, and any other prefix returns false without sending anything.
    const std::string& target = lines[kLineProtocolAddress];
    const std::string& busType = lines[kLineOsBusType];
    const std::uint8_t kind = KindOf(request->transferKind);
    std::uint8_t cdb[16];

    if (!target.empty()) {
        const std::string prefix = target.substr(0, 4);
        if (prefix != "CISS" && prefix != "CSMI")
            return false;
        // Cannot fail here, since the request was checked and the buffer holds 16 bytes.
        BuildAtaPassThroughCdb(request, cdb, sizeof cdb);
        std::uint8_t sense[kAtaSenseSize] = {};
        Command::ScsiRequest scsi{};
        scsi.transferKind = request->transferKind;
        scsi.timeout = request->timeout;
        scsi.cdb = cdb;
        scsi.cdbLength = sizeof cdb;
        scsi.data = request->data;
        scsi.dataLength = request->dataLength;
        scsi.sense = sense;
        scsi.senseLength = sizeof sense;
        const bool sent = SendSCSICommand(node, lines, &scsi);
        request->scsiStatus = scsi.scsiStatus;
        request->lowLevelStatus = scsi.lowLevelStatus;
        // The raw sense goes to the caller's result buffer, at most 64 bytes, before the registers
        // are parsed from it.
        if (request->result && request->resultLength)
            std::memcpy(request->result, sense,
                        request->resultLength < kAtaSenseSize ? request->resultLength
                                                              : kAtaSenseSize);
        // The sense length reported by the SCSI layer is clamped to the buffer, so the parser is
        // never handed more than the 64 bytes it holds.
        const std::uint32_t returned =
            scsi.senseLength < sizeof sense ? scsi.senseLength : sizeof sense;
        const SenseData fields(sense, returned);
        FillRegisters(fields, request);
        // The CDB asks for a check condition: a device that honours it never
        // answers GOOD, and one that answers GOOD returned no registers.
        return sent && scsi.scsiStatus != 0 && IsAtaStatusGood(sense, returned) &&
               !RefusedCommand(fields);
    }

    // An OS disk on a SCSI bus gets the same CDB through the SCSI route, addressed with the
    // parent's protocol address and the device kind from the address lines.
    if (busType == "SCSI" || busType == "SCSIPT") {
        BuildAtaPassThroughCdb(request, cdb, sizeof cdb);
        std::uint32_t dataLength = request->dataLength;
        std::uint8_t sense[kAtaSenseSize] = {};
        std::uint32_t senseLength = sizeof sense;
        std::uint32_t lowLevel = 0;
        std::uint8_t scsiStatus = 0;
        RouteSCSICommand(node, PROTOCOL_SCSI, target, lines[kLineParentProtocolAddress],
                         lines[kLineDeviceKind], kind, cdb, sizeof cdb,
                         static_cast<std::uint8_t*>(request->data), dataLength, request->timeout,
                         sense, senseLength, lowLevel, scsiStatus, nullptr);
        request->lowLevelStatus = lowLevel;
        request->scsiStatus = scsiStatus;
        if (request->result && request->resultLength)
            std::memcpy(request->result, sense,
                        request->resultLength < kAtaSenseSize ? request->resultLength
                                                              : kAtaSenseSize);
        // The route counts only GOOD as success, but this CDB asks for a
        // check condition: judge it as the controller ways do, or a drive
        // that carried the command out reads as failed.
        return lowLevel == 0 && scsiStatus != 0 && IsAtaStatusGood(sense, senseLength) &&
               !RefusedCommand(SenseData(sense, senseLength));
    }

    // The OS pass-through has no SCSI status, so the field is cleared and success is the control
    // call's own result.
    request->scsiStatus = 0;
    std::uint32_t lowLevel = 0;
    const bool ok = SendAtaPassThrough(
        lowLevel, node, kind, request->previousTaskFile, request->currentTaskFile,
        static_cast<std::uint8_t*>(request->data), request->dataLength, request->timeout,
        request->result, request->resultLength);
    request->lowLevelStatus = lowLevel;
    return ok;
}

} // namespace SysMod
} // namespace Interface
