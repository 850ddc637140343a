/*
 * Routes SCSI CDBs and SAS SMP frames to a device over the path its protocol names: a CISS or CSMI
 * miniport pass-through, the SIS controller's own SCSI request, a CSMI request wrapped in a BMIC
 * write to a SIS controller, or the operating system's SCSI pass-through. RouteSCSICommand first
 * turns the protocol address and parent address strings into a Target (LUN bytes, CSMI phy and SAS
 * address, bus/target/lun numbers) and then picks a sender. RouteSMPCommand builds a CSMI SMP
 * buffer and sends it through the same BMIC write, either straight to a SIS controller or back
 * through RouteSCSICommand. Senders put a driver error into lowLevelStatus and the device's status
 * into scsiStatus, and the in-out dataLength and senseLength are lowered to what actually moved.
 */
#include "projects/SYSMOD/core/scsicommandhandler.h"

#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/cisscommandhandler.h"
#include "projects/SYSMOD/core/commandtrace.h"
#include "projects/SYSMOD/core/csmicommandhandler.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "projects/SYSMOD/core/miniportcontext.h"
#include "projects/SYSMOD/core/windows_sis.h"

#include <cstring>
#include <limits>
#include <vector>

namespace Interface {
namespace SysMod {

namespace {

// Debug-log category of the rescan message; the other categories used here come from included
// headers.
constexpr std::uint32_t kLogRescan = 0x1000;

// The BMIC write that carries a CSMI request to the SIS controller.
constexpr std::uint8_t kBmicCsmiPayload = 0x68;
// The payload: the SSP pass-through, then its data.
constexpr std::uint32_t kPayloadDataOffset = sizeof(CSMI_SAS_SSP_PASSTHRU_BUFFER);
// The payload is the SSP pass-through record, then the data, then four more bytes. With dataLength
// 512 it is 512 + kPayloadOverhead bytes long.
constexpr std::uint32_t kPayloadOverhead = kPayloadDataOffset + 4;
// Header timeout written into both the SSP and the SMP BMIC-wrapped payloads.
constexpr std::uint32_t kPayloadTimeout = 60;
// Sense room for the outer BMIC write only; the wrapped command's own sense comes back inside the
// payload.
constexpr std::uint32_t kPayloadSenseSize = 32;

// Case-sensitive prefix test; a text shorter than the prefix never matches.
bool ScsiHandlerStartsWith(const std::string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return text.size() >= n && text.compare(0, n, prefix) == 0;
}

// Drops the four-letter protocol tag and the separator after it, so "SCSI:1:2:3" gives "1:2:3". A
// text of five characters or fewer gives an empty string.
std::string After5(const std::string& text) {
    return text.size() > 5 ? text.substr(5) : std::string();
}

// The parts of a target that the two protocol addresses name.
struct Target {
    // Set only when an address of the CISS or BMIC form filled lun.
    bool hasLun = false;
    std::uint8_t lun[8] = {};
    // Set only when a CSMI address had a non-empty phy before its colon.
    bool hasCsmi = false;
    std::uint8_t phy = 0;
    std::uint8_t sasAddress[8] = {};
    // 0xFF marks a number the address did not give, because ParseSCSIAddress leaves unparsed parts
    // untouched.
    std::uint8_t bus = 0xFF, target = 0xFF, lunNumber = 0xFF;
    std::uint8_t parentBus = 0xFF, parentTarget = 0xFF, parentLun = 0xFF;
};

// Reads the address by its prefix. CISS and BMIC exclude each other, but the CSMI and SCSI
// prefixes are tested independently, and the parent's SCSI numbers are read whatever form the
// address has.
Target DeriveTarget(const std::string& address, const std::string& parent,
                    const std::string& deviceKind) {
    Target t;
    if (ScsiHandlerStartsWith(address, "CISS")) {
        // An expander is reached through the LUN of the device it belongs to.
        const std::string& hex = deviceKind == "EXPANDER" ? parent : address;
        // The hex digits after the prefix fill the eight LUN bytes; short or malformed input is
        // left to HexStringToBytes.
        Common::HexStringToBytes(After5(hex), t.lun, sizeof t.lun);
        t.hasLun = true;
    } else if (ScsiHandlerStartsWith(address, "BMIC")) {
        // The number is stored low byte first: 0x012C puts 0x2C in lun[0] and 0x01 in lun[1].
        // lun[3] is set to 0x40, and the other bytes stay zero.
        const std::uint16_t n = Common::StringToInt16(After5(address));
        t.lun[0] = static_cast<std::uint8_t>(n);
        t.lun[1] = static_cast<std::uint8_t>(n >> 8);
        t.lun[3] = 0x40;
        t.hasLun = true;
    }
    if (ScsiHandlerStartsWith(address, "CSMI")) {
        const std::string rest = After5(address);
        const std::size_t colon = rest.find(':');
        // An address with no colon, or with one right after the prefix, leaves hasCsmi false.
        // RouteSCSICommand then logs it as an invalid CSMI address. In "CSMI:3:<hex>" the phy is 3
        // and the hex digits become the SAS address.
        if (colon != std::string::npos && colon > 0) {
            t.phy = Common::StringToInt8(rest.substr(0, colon));
            Common::HexStringToBytes(rest.substr(colon + 1), t.sasAddress, sizeof t.sasAddress);
            t.hasCsmi = true;
        }
    }
    if (ScsiHandlerStartsWith(address, "SCSI"))
        ParseSCSIAddress(address, t.bus, t.target, t.lunNumber);
    if (ScsiHandlerStartsWith(parent, "SCSI"))
        ParseSCSIAddress(parent, t.parentBus, t.parentTarget, t.parentLun);
    return t;
}

// Maps the transfer kind to the payload's Flags word; an unknown kind gives 0.
std::uint32_t PayloadFlags(std::uint8_t transferKind) {
    switch (transferKind) {
    case kTransferIn:
        return 1;
    case kTransferOut:
        return 2;
    case kTransferInOut:
        return 3;
    case kTransferNone:
        return 4;
    default:
        return 0;
    }
}

std::string HexBlanks(const std::uint8_t* bytes, std::size_t count) {
    return Common::BytesToHexString(bytes, count, " ");
}

// Returns before copying anything when logging is off, so the dump adds no work to the normal
// path.
void DumpPayload(const char* when, const std::vector<std::uint8_t>& payload) {
    if (!Common::DebugLog::IsEnabled())
        return;
    CSMI_SAS_SSP_PASSTHRU_BUFFER p;
    // The record is copied out of the byte vector rather than read in place. The vector is built
    // with kPayloadOverhead plus the data bytes, so sizeof p always fits.
    std::memcpy(&p, payload.data(), sizeof p);
    const int total = static_cast<int>(payload.size());
    Common::DebugLog::Printf(kLogPayload, "BMIC 0x68 Payload (%s ioctl). Total Length: %d", when,
                             total);
    Common::DebugLog::Printf(kLogPayload, "CSMI Header. Length: %d",
                             static_cast<int>(sizeof(SRB_IO_CONTROL)));
    Common::DebugLog::Printf(kLogPayload, "   HeaderLength: 0x%08X (%d)", p.Header.HeaderLength,
                             static_cast<int>(p.Header.HeaderLength));
    // The signature field has no terminator of its own.
    const std::string signature =
        Common::FixedFieldToString(p.Header.Signature, sizeof p.Header.Signature);
    Common::DebugLog::Printf(kLogPayload, "   Signature   : %s", signature.c_str());
    Common::DebugLog::Printf(kLogPayload, "   Timeout     : 0x%08X (%d)", p.Header.Timeout,
                             static_cast<int>(p.Header.Timeout));
    Common::DebugLog::Printf(kLogPayload, "   ReturnCode  : 0x%08X (%d)", p.Header.ReturnCode,
                             static_cast<int>(p.Header.ReturnCode));
    Common::DebugLog::Printf(kLogPayload, "   Length      : 0x%08X (%d)", p.Header.Length,
                             static_cast<int>(p.Header.Length));
    Common::DebugLog::Printf(kLogPayload, "CSMI SSP Passthrough Parameters. Length: %d", 72);
    Common::DebugLog::Printf(kLogPayload, "   LUN Address : %s",
                             HexBlanks(p.Lun, sizeof p.Lun).c_str());
    Common::DebugLog::Printf(kLogPayload, "   CDB Length  : 0x%02X (%d)", p.CdbLength,
                             static_cast<int>(p.CdbLength));
    // CdbLength is read from the buffer and may exceed the Cdb array, so the dump is capped at the
    // array.
    const std::size_t cdbCount = p.CdbLength < sizeof p.Cdb ? p.CdbLength : sizeof p.Cdb;
    Common::DebugLog::Printf(kLogPayload, "   CDB         : %s",
                             HexBlanks(p.Cdb, cdbCount).c_str());
    Common::DebugLog::Printf(kLogPayload, "   Data Length : 0x%08X (%d)", p.DataLength,
                             static_cast<int>(p.DataLength));
    if (p.DataLength != 0) {
        Common::DebugLog::Printf(kLogPayload, "   Data Buffer:");
        // The data dump is capped by the bytes after the record. A payload built for 512 data
        // bytes has room 516, so a DataLength reported as 4096 dumps only 516 bytes.
        const std::size_t room = payload.size() - kPayloadDataOffset;
        const std::size_t count = p.DataLength < room ? p.DataLength : room;
        Common::DebugLog::HexDump(kLogPayload, payload.data() + kPayloadDataOffset,
                                  static_cast<int>(count));
    }
    Common::DebugLog::Printf(kLogPayload, "CSMI SSP Passthrough Status. Length: %d", 268);
    Common::DebugLog::Printf(kLogPayload, "   ConnectionStatus: 0x%02X (%d)", p.ConnectionStatus,
                             static_cast<int>(p.ConnectionStatus));
    Common::DebugLog::Printf(kLogPayload, "   SSP Status  : 0x%02X (%d)", p.SspStatus,
                             static_cast<int>(p.SspStatus));
    Common::DebugLog::Printf(kLogPayload, "   Data Present: 0x%02X (%d)", p.DataPresent,
                             static_cast<int>(p.DataPresent));
    // ResponseLength holds two bytes, high byte first, so {0x00, 0x12} reads as 18. The sense dump
    // is then capped at the Response array.
    const int senseLength = (p.ResponseLength[0] << 8) | p.ResponseLength[1];
    Common::DebugLog::Printf(kLogPayload, "   Sense Length: 0x%02X 0x%02X (%d)",
                             p.ResponseLength[0], p.ResponseLength[1], senseLength);
    if (senseLength != 0) {
        const std::size_t count = static_cast<std::size_t>(senseLength) < sizeof p.Response
                                      ? senseLength
                                      : sizeof p.Response;
        Common::DebugLog::Printf(kLogPayload, "   Sense Data  : %s",
                                 HexBlanks(p.Response, count).c_str());
    }
}

// A CDB for a device behind the SIS target, wrapped in a CSMI SSP request
// that the controller unpacks (BMIC write 0x68).
bool SendBmicPayload(DeviceNode& node, const Target& t, std::uint8_t transferKind,
                     const std::uint8_t* cdb, std::uint8_t cdbLength, std::uint8_t* data,
                     std::uint32_t dataLength, std::uint8_t* sense, std::uint32_t senseLength,
                     std::uint32_t& lowLevelStatus, std::uint8_t& scsiStatus) {
    // The payload size travels in two CDB bytes.
    if (dataLength > 0xFFFFu - kPayloadOverhead ||
        ((CarriesDataIn(transferKind) || CarriesDataOut(transferKind)) && dataLength && !data)) {
        // Example: dataLength 0xFFFF - kPayloadOverhead gives a size of exactly 0xFFFF, the
        // largest accepted, and one byte more is refused. A data-moving kind with a non-zero
        // length also needs a buffer.
        lowLevelStatus = platform::kDeviceErrorInvalidParameter;
        return false;
    }
    const std::uint32_t size = dataLength + kPayloadOverhead;
    std::vector<std::uint8_t> payload(size, 0);
    CSMI_SAS_SSP_PASSTHRU_BUFFER p{};
    p.Header.HeaderLength = sizeof(SRB_IO_CONTROL);
    p.Header.Timeout = kPayloadTimeout;
    p.Header.ControlCode = kCsmiSspPassThrough;
    // Header.Length counts everything after the SRB_IO_CONTROL header, the data included.
    p.Header.Length = size - static_cast<std::uint32_t>(sizeof(SRB_IO_CONTROL));
    std::memcpy(p.Lun, t.lun, sizeof p.Lun);
    p.CdbLength = cdbLength;
    if (cdbLength)
        std::memcpy(p.Cdb, cdb, cdbLength);
    p.Flags = PayloadFlags(transferKind);
    p.DataLength = dataLength;
    // The record is laid over the start of the zero-filled vector. Out-data follows at
    // kPayloadDataOffset, while for other kinds that area stays zero for the controller to fill.
    std::memcpy(payload.data(), &p, sizeof p);
    if (CarriesDataOut(transferKind) && dataLength)
        std::memcpy(payload.data() + kPayloadDataOffset, data, dataLength);

    // The outer CDB names the CSMI control code and the BMIC write, and bytes 7 and 8 carry the
    // size high byte first: a size of 0x0234 gives 0x02 and 0x34.
    std::uint8_t payloadCdb[16] = {};
    payloadCdb[0] = 0x27;
    payloadCdb[5] = static_cast<std::uint8_t>(kCsmiSspPassThrough);
    payloadCdb[6] = kBmicCsmiPayload;
    payloadCdb[7] = static_cast<std::uint8_t>(size >> 8);
    payloadCdb[8] = static_cast<std::uint8_t>(size);

    DumpPayload("before", payload);
    std::uint8_t payloadSense[kPayloadSenseSize] = {};
    std::uint32_t transferred = 0, payloadSenseLength = 0, error = 0;
    std::uint8_t srbStatus = 0;
    // The wrapped request goes to the parent's bus, target and lun as an in-and-out transfer,
    // since the same payload carries the request down and the status and in-data back.
    const bool ok =
        SendSISSCSIRequest(node, t.parentBus, t.parentTarget, t.parentLun, 16, payloadCdb,
                           transferred, payload.data(), size, kTransferInOut, payloadSenseLength,
                           payloadSense, kPayloadSenseSize, scsiStatus, srbStatus, &error);
    // Set before the success check, so a failed send still passes the driver's error up.
    lowLevelStatus = error;
    Common::DebugLog::Printf(kLogPayload, "SrbStatus: 0x%02X", srbStatus);
    // Logged whether or not the send succeeded, so a failed exchange still shows what the
    // controller left in the buffer.
    DumpPayload("after", payload);
    if (!ok)
        return false;

    // Re-read from the payload the controller overwrote, whose header ReturnCode and SSP status
    // fields now hold its answer.
    std::memcpy(&p, payload.data(), sizeof p);
    // The controller carried the write; whether the device behind it ran the
    // command is the payload's word.
    if (p.Header.ReturnCode != kCsmiStatusSuccess) {
        lowLevelStatus = kDeviceErrorGenFailure;
        return false;
    }
    // A non-zero status from the outer request stays. The inner device's status is passed up only
    // when the controller reported good status itself.
    if (scsiStatus == 0)
        scsiStatus = p.Status;
    // In-data is copied back for the full requested length; no shorter count is taken from the
    // payload.
    if (CarriesDataIn(transferKind) && dataLength)
        std::memcpy(data, payload.data() + kPayloadDataOffset, dataLength);
    // Sense is copied only when the controller flags sense data. The ResponseLength count is
    // capped by the caller's room and by the Response array, and senseLength itself is not changed
    // here.
    if (p.DataPresent == kCsmiSspSenseDataPresent && sense && senseLength) {
        std::uint32_t count =
            (static_cast<std::uint32_t>(p.ResponseLength[0]) << 8) | p.ResponseLength[1];
        if (count > senseLength)
            count = senseLength;
        if (count > sizeof p.Response)
            count = sizeof p.Response;
        std::memcpy(sense, p.Response, count);
    }
    return true;
}

// dataLength becomes the bytes the port driver reports as transferred, and
// senseLength the sense bytes it returned.
bool SendOsPassThrough(DeviceNode& node, const Target& t, bool ownSisAddress,
                       std::uint8_t transferKind, const std::uint8_t* cdb, std::uint8_t cdbLength,
                       std::uint8_t* data, std::uint32_t& dataLength, std::uint32_t timeout,
                       std::uint8_t* sense, std::uint32_t& senseLength,
                       std::uint32_t& lowLevelStatus, std::uint8_t& scsiStatus) {
    // Zero-initialized, so for an address without the SCSI prefix PathId, TargetId and Lun stay 0.
    SCSI_PASS_THROUGH_DIRECT_WITH_SENSE request{};
    SCSI_PASS_THROUGH_DIRECT& s = request.Sptd;
    s.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    if (ownSisAddress) {
        s.PathId = t.bus;
        s.TargetId = t.target;
        s.Lun = t.lunNumber;
    }
    s.CdbLength = cdbLength;
    // Sense is requested into the record's own Sense array, which SenseInfoOffset places directly
    // after the SPTD; it is copied to the caller afterwards.
    s.SenseInfoLength = kSptdSenseSize;
    // Only kTransferIn is marked data-in. Any kind for which CarriesDataOut holds becomes
    // data-out, and the rest are unspecified.
    if (transferKind == kTransferIn)
        s.DataIn = kScsiIoctlDataIn;
    else if (CarriesDataOut(transferKind))
        s.DataIn = kScsiIoctlDataOut;
    else
        s.DataIn = kScsiIoctlDataUnspecified;
    s.DataTransferLength = dataLength;
    // A timeout of 0 is raised to 1 second.
    s.TimeOutValue = timeout ? timeout : 1;
    // DataBuffer is held as a 64-bit integer in the project's record, so the pointer goes through
    // uintptr_t.
    s.DataBuffer = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
    s.SenseInfoOffset = sizeof(SCSI_PASS_THROUGH_DIRECT);
    if (cdbLength)
        std::memcpy(s.Cdb, cdb, cdbLength);

    // Request and answer share one buffer, and returned says how much of it the driver filled;
    // that count bounds the sense bytes below.
    std::uint32_t returned = 0, error = 0;
    const bool called = DeviceIoControlRetry(node.GetHandle(), kIoctlScsiPassThroughDirect,
                                             &request, sizeof request, &request, sizeof request,
                                             returned, error, kDeviceIoAttempts);
    lowLevelStatus = error;
    // ScsiStatus is taken even when the ioctl failed, so the caller sees whatever the driver left
    // there.
    scsiStatus = s.ScsiStatus;
    if (!called) {
        Common::DebugLog::Printf(kLogScsiTrace, "Error Code: 0x%4X", error);
        return false;
    }
    // The port driver lowers the transfer length to what moved; a count
    // beyond the buffer cannot be true.
    if (s.DataTransferLength < dataLength)
        dataLength = s.DataTransferLength;
    if (sense && senseLength) {
        // Example: with returned equal to sizeof(SCSI_PASS_THROUGH_DIRECT) + 18 and a 32-byte
        // caller buffer, 18 bytes are copied if kSptdSenseSize allows. If returned is no larger
        // than the SPTD, no sense is copied.
        const std::uint32_t area = senseLength < kSptdSenseSize ? senseLength : kSptdSenseSize;
        std::uint32_t count = 0;
        if (returned > sizeof(SCSI_PASS_THROUGH_DIRECT)) {
            count = returned - static_cast<std::uint32_t>(sizeof(SCSI_PASS_THROUGH_DIRECT));
            if (count > s.SenseInfoLength)
                count = s.SenseInfoLength;
            if (count > area)
                count = area;
        }
        // Without sense bytes the caller's buffer stays as it was.
        if (count != 0) {
            std::memset(sense, 0, senseLength);
            std::memcpy(sense, request.Sense, count);
        }
        // senseLength ends as the number of bytes copied, and 0 when there were none.
        senseLength = count;
    }
    // A successful ioctl with a non-zero device status, such as a check condition, still returns
    // false, with the sense already copied.
    return s.ScsiStatus == 0;
}

// The plain SIS SCSI request: dataLength becomes the bytes the controller
// reports as transferred once it carried the request.
bool SendSisRequest(DeviceNode& node, std::uint8_t bus, std::uint8_t target, std::uint8_t lun,
                    std::uint8_t transferKind, const std::uint8_t* cdb, std::uint8_t cdbLength,
                    std::uint8_t* data, std::uint32_t& dataLength, std::uint8_t* sense,
                    std::uint32_t& senseLength, std::uint32_t& lowLevelStatus,
                    std::uint8_t& scsiStatus) {
    // The sense count that the SIS request reports goes to ignored.
    std::uint32_t transferred = 0, ignored = 0;
    std::uint8_t srbStatus = 0;
    const bool ok = SendSISSCSIRequest(node, bus, target, lun, cdbLength, cdb, transferred, data,
                                       dataLength, transferKind, ignored, sense, senseLength,
                                       scsiStatus, srbStatus, &lowLevelStatus);
    // The data length only shrinks, and only on a driver-level success of a data-moving request:
    // 200 bytes transferred on a 512-byte read leaves dataLength at 200.
    if (lowLevelStatus == 0 && transferKind != kTransferNone && transferred < dataLength)
        dataLength = transferred;
    return ok;
}

} // namespace

bool CissCommandReachedTarget(std::uint16_t commandStatus) {
    // 0 success, 1 the target's own SCSI status, 2 and 3 data under- and
    // overrun; everything above means the controller did not complete the
    // command at a device.
    return commandStatus <= 3;
}

// Reads from the sixth character on, so "SCSI:1:2:3" gives bus 1, target 2, lun 3. Parts past a
// missing colon keep their old values: "SCSI:2:7" sets only bus to 2, which is why callers start
// with 0xFF.
void ParseSCSIAddress(const std::string& text, std::uint8_t& bus, std::uint8_t& target,
                      std::uint8_t& lun) {
    if (text.size() <= 5)
        return;
    std::size_t first = text.find(':', 5);
    if (first == std::string::npos)
        return;
    bus = Common::StringToInt8(text.substr(5, first - 5));
    std::size_t second = text.find(':', first + 1);
    if (second == std::string::npos)
        return;
    target = Common::StringToInt8(text.substr(first + 1, second - first - 1));
    lun = Common::StringToInt8(text.substr(second + 1));
}

// Checks the handle and the CDB, derives the Target, then dispatches by protocol. Each branch
// leaves the final dataLength, senseLength and statuses to its sender.
bool RouteSCSICommand(DeviceNode& node, std::uint16_t protocol, const std::string& protocolAddress,
                      const std::string& parentAddress, const std::string& deviceKind,
                      std::uint8_t transferKind, const std::uint8_t* cdb, std::uint8_t cdbLength,
                      std::uint8_t* data, std::uint32_t& dataLength, std::uint32_t timeout,
                      std::uint8_t* sense, std::uint32_t& senseLength,
                      std::uint32_t& lowLevelStatus, std::uint8_t& scsiStatus,
                      std::uint16_t* commandStatus) {
    if (!node.IsOpen()) {
        lowLevelStatus = node.GetLastError();
        return false;
    }
    // A CDB longer than 16 bytes, or a missing pointer for a non-empty CDB, is refused before any
    // address is parsed.
    if (cdbLength > 16 || (cdbLength && !cdb)) {
        lowLevelStatus = platform::kDeviceErrorInvalidParameter;
        return false;
    }
    const Target t = DeriveTarget(protocolAddress, parentAddress, deviceKind);
    switch (protocol) {
    case PROTOCOL_CISS:
    case PROTOCOL_CISS_PQI: {
        // Without a LUN the command is dropped, and lowLevelStatus stays as the caller set it.
        if (!t.hasLun)
            return false;
        MiniportContext context;
        std::uint16_t cissStatus = 0;
        const bool ok =
            SendCISSPassThrough(context, node, t.lun, transferKind, cdb, cdbLength, data,
                                dataLength, sense, senseLength, scsiStatus, cissStatus);
        lowLevelStatus = context.lowLevelStatus;
        if (commandStatus) {
            *commandStatus = cissStatus;
        } else if (ok && !CissCommandReachedTarget(cissStatus)) {
            // A caller that does not look at the command status would read
            // the empty answer of a command that never reached a device (no
            // device at that address, a timeout, a lost connection) as a
            // success.
            lowLevelStatus = kDeviceErrorGenFailure;
            return false;
        }
        return ok;
    }
    case PROTOCOL_SIS: {
        // A SIS device with its own SCSI address is sent to directly; otherwise the parent's
        // numbers decide the path.
        if (ScsiHandlerStartsWith(protocolAddress, "SCSI")) {
            return SendSisRequest(node, t.bus, t.target, t.lunNumber, transferKind, cdb, cdbLength,
                                  data, dataLength, sense, senseLength, lowLevelStatus, scsiStatus);
        }
        // The device sits behind the target when lun[3]'s low six bits are non-zero, when lun[7]'s
        // low six bits differ from the parent bus, or when lun[6] differs from the parent target;
        // such a device gets a BMIC-wrapped request. A BMIC address leaves bytes 6 and 7 zero, so
        // it takes that path unless its parent is bus 0, target 0.
        const bool behindTarget =
            t.hasLun && ((t.lun[3] & 0x3F) != 0 || (t.lun[7] & 0x3F) != t.parentBus ||
                         t.lun[6] != t.parentTarget);
        if (behindTarget)
            return SendBmicPayload(node, t, transferKind, cdb, cdbLength, data, dataLength, sense,
                                   senseLength, lowLevelStatus, scsiStatus);
        return SendSisRequest(node, t.parentBus, t.parentTarget, t.parentLun, transferKind, cdb,
                              cdbLength, data, dataLength, sense, senseLength, lowLevelStatus,
                              scsiStatus);
    }
    case PROTOCOL_CSMI:
    case PROTOCOL_CSMI_PQI: {
        // Plain CSMI takes phy and SAS address from the address string. The PQI variant passes the
        // eight LUN bytes as the SAS address, with phy 0.
        const std::uint8_t* sas = nullptr;
        std::uint8_t phy = 0;
        if (protocol == PROTOCOL_CSMI) {
            if (!t.hasCsmi) {
                Common::DebugLog::Printf(kLogScsiTrace, "Invalid or empty CSMI address.");
                return false;
            }
            phy = t.phy;
            sas = t.sasAddress;
        } else {
            // A PQI controller names its devices by LUN; no LUN, no target.
            if (!t.hasLun)
                return false;
            sas = t.lun;
        }
        MiniportContext context(0);
        const bool ok =
            SendCSMISSPPassThrough(context, node, transferKind, phy, sas, cdb, cdbLength, data,
                                   dataLength, sense, senseLength, scsiStatus);
        lowLevelStatus = context.lowLevelStatus;
        return ok;
    }
    case PROTOCOL_SCSI:
        // Only an address starting with SCSI puts its bus, target and lun into the request; any
        // other address leaves them zero.
        return SendOsPassThrough(node, t, ScsiHandlerStartsWith(protocolAddress, "SCSI"),
                                 transferKind, cdb, cdbLength, data, dataLength, timeout, sense,
                                 senseLength, lowLevelStatus, scsiStatus);
    case PROTOCOL_NONE:
        Common::DebugLog::Printf(kLogScsiTrace,
                                 "Invalid device protocol (SPT_NONE) found. Possibly a failed "
                                 "drive.");
        return false;
    default:
        return false;
    }
}

// Sends an SMP request frame and returns the response header bytes and the response bytes. CSMI
// over PQI goes straight to the miniport. CISS-PQI, ESX-PQI and SIS wrap a CSMI SMP buffer in a
// BMIC write, and the PQI kinds do so only for CISS addresses.
bool RouteSMPCommand(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint16_t protocol,
                     const std::string& protocolAddress, const std::string& parentAddress,
                     const std::string& deviceKind, std::uint8_t phy, std::uint8_t port,
                     const std::uint8_t* sasAddress, std::uint8_t& frameType,
                     std::uint8_t& function, std::uint8_t requestByte2, std::uint8_t requestByte3,
                     const std::uint8_t* request, std::uint32_t requestLength,
                     std::uint8_t& functionResult, std::uint8_t& responseByte3,
                     std::uint8_t* response, std::uint32_t responseCapacity) {
    if (!node.IsOpen()) {
        lowLevelStatus = node.GetLastError();
        return false;
    }
    // A SAS address is required. A request longer than the buffer's request area, or a missing
    // request or response buffer for a non-zero length, is refused.
    if (!sasAddress || requestLength > kCsmiSmpBytesSize || (requestLength && !request) ||
        (responseCapacity && !response)) {
        lowLevelStatus = platform::kDeviceErrorInvalidParameter;
        return false;
    }
    if (protocol == PROTOCOL_CSMI_PQI) {
        MiniportContext context;
        std::uint8_t connectionStatus = 0;
        const bool ok = SendCSMISMPPassThrough(
            context, node, phy, port, sasAddress, frameType, function, request, requestLength,
            response, responseCapacity, functionResult, responseByte3, connectionStatus);
        lowLevelStatus = context.lowLevelStatus;
        return ok;
    }
    if (protocol != PROTOCOL_CISS_PQI && protocol != PROTOCOL_SIS && protocol != PROTOCOL_ESX_PQI)
        return false;
    if (protocol != PROTOCOL_SIS && !ScsiHandlerStartsWith(protocolAddress, "CISS"))
        return false;

    CSMI_SAS_SMP_PASSTHRU_BUFFER smp{};
    smp.Header.HeaderLength = sizeof(SRB_IO_CONTROL);
    smp.Header.Timeout = kPayloadTimeout;
    smp.Header.ControlCode = kCsmiSmpPassThrough;
    // As with the SSP payload, Header.Length excludes the SRB_IO_CONTROL header. The SMP buffer
    // has a fixed size whatever requestLength is.
    smp.Header.Length = sizeof smp - sizeof(SRB_IO_CONTROL);
    smp.PhyIdentifier = phy;
    smp.PortIdentifier = port;
    smp.ConnectionRate = 0;
    std::memcpy(smp.DestinationSasAddress, sasAddress, 8);
    smp.RequestLength = requestLength;
    smp.RequestFrameType = frameType;
    smp.RequestFunction = function;
    smp.RequestBytes2And3[0] = requestByte2;
    smp.RequestBytes2And3[1] = requestByte3;
    if (requestLength)
        std::memcpy(smp.RequestBytes, request, requestLength);
    // The record is copied into a byte vector that is both sent and overwritten by the answer.
    std::vector<std::uint8_t> buffer(sizeof smp);
    std::memcpy(buffer.data(), &smp, sizeof smp);
    Common::DebugLog::Printf(kLogPayload, "CSMI Payload. Total Length: %d",
                             static_cast<int>(buffer.size()));
    Common::DebugLog::HexDump(kLogPayload, buffer.data(), static_cast<int>(buffer.size()));

    const std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    std::uint8_t cdb[16] = {};
    // The outer CDB has the same layout as the SSP wrapper's, with the SMP control code in byte 5
    // and the buffer size in bytes 7 and 8.
    cdb[0] = 0x27;
    cdb[5] = static_cast<std::uint8_t>(kCsmiSmpPassThrough);
    cdb[6] = kBmicCsmiPayload;
    cdb[7] = static_cast<std::uint8_t>(size >> 8);
    cdb[8] = static_cast<std::uint8_t>(size);
    std::uint8_t sense[kPayloadSenseSize] = {};
    std::uint8_t scsiStatus = 0;
    bool ok;
    if (protocol == PROTOCOL_SIS) {
        std::uint8_t bus = 0xFF, target = 0xFF, lun = 0xFF;
        // An array controller is addressed by its own SCSI numbers and any other device by its
        // parent's; numbers the address lacks stay 0xFF.
        ParseSCSIAddress(deviceKind == "ARRAY_CONTROLLER" ? protocolAddress : parentAddress, bus,
                         target, lun);
        std::uint32_t transferred = 0, senseLength = 0;
        std::uint8_t srbStatus = 0;
        ok = SendSISSCSIRequest(node, bus, target, lun, 16, cdb, transferred, buffer.data(), size,
                                kTransferInOut, senseLength, sense, sizeof sense, scsiStatus,
                                srbStatus, &lowLevelStatus);
    } else {
        // Sent through RouteSCSICommand with a 30-second timeout and no commandStatus pointer, so
        // a CISS command that never reached a device also becomes a failure here.
        std::uint32_t length = size, senseLength = sizeof sense;
        ok = RouteSCSICommand(node, protocol, protocolAddress, parentAddress, deviceKind,
                              kTransferInOut, cdb, 16, buffer.data(), length, 30, sense,
                              senseLength, lowLevelStatus, scsiStatus, nullptr);
    }
    if (!ok)
        return false;

    std::memcpy(&smp, buffer.data(), sizeof smp);
    // The outer transfer succeeding says nothing about the SMP exchange; the header's ReturnCode
    // does.
    if (smp.Header.ReturnCode != kCsmiStatusSuccess) {
        lowLevelStatus = kDeviceErrorGenFailure;
        return false;
    }
    // The response count comes from the device: it must fit the frame.
    if (smp.ResponseBytes > 4 + kCsmiSmpBytesSize) {
        lowLevelStatus = platform::kDeviceErrorInvalidData;
        return false;
    }
    frameType = smp.ResponseFrameType;
    function = smp.ResponseFunction;
    functionResult = smp.FunctionResult;
    responseByte3 = smp.ResponseByte3;
    // The copy is the smallest of the caller's room, the buffer's response area and ResponseBytes.
    // ResponseBytes may pass the check above by up to four bytes beyond that area, which the cap
    // absorbs.
    std::uint32_t count =
        responseCapacity < kCsmiSmpBytesSize ? responseCapacity : kCsmiSmpBytesSize;
    if (count > smp.ResponseBytes)
        count = smp.ResponseBytes;
    if (count)
        std::memcpy(response, smp.Response, count);
    return true;
}

// Asks the controller behind an open handle to rescan its bus. The result is the ioctl's success,
// and the log line is written either way.
bool RescanBus(DeviceNode& node) {
    if (!node.IsOpen())
        return false;
    std::uint32_t returned = 0, error = 0;
    // No buffers go in or out; the error is collected but not passed to the caller.
    const bool ok = DeviceIoControlRetry(node.GetHandle(), kIoctlScsiRescanBus, nullptr, 0, nullptr,
                                         0, returned, error, kDeviceIoAttempts);
    Common::DebugLog::Printf(kLogRescan, "Sent IOCTL_SCSI_RESCAN_BUS to controller");
    return ok;
}

} // namespace SysMod
} // namespace Interface
