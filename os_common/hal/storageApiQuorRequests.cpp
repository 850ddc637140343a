// The request machinery of the storage API (routes, the four ways of sending,
// their success tests and log lines) and the SCSI and ATA requests built on it.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "os_common/generic/stringUtils.h"
#include "os_common/hal/command/ataPassThrough16.h"
#include "os_common/hal/command/ataReadLogExt.h"
#include "os_common/hal/command/ataRequest.h"
#include "os_common/hal/command/ataSmartReadLog.h"
#include "os_common/hal/command/inquiry.h"
#include "os_common/hal/command/modeSense10.h"
#include "os_common/hal/command/readBuffer.h"
#include "os_common/hal/command/reportSupportedOpCodes.h"
#include "os_common/hal/command/scsiCommandBase.h"
#include "os_common/hal/logStream.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/hal/storageApiQuorLog.h"
#include "os_dep_windows/threads/commonThread.h"
#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/sensedata.h"

namespace hal {

namespace {

namespace Names = Interface::QUORMod;
namespace PassThru = Interface::PassThru;
using Interface::SysMod::Command::ATARequest;
using Interface::SysMod::Command::ScsiRequest;

const char* const storageApiQuorRequestsSourceFile = "os_common/hal/storageApiQuor";

constexpr std::uint8_t kAtaPassThrough16 = 0x85;
constexpr std::uint32_t kInquirySize = 95;
constexpr std::uint32_t kIdentifySize = 512;
constexpr std::uint32_t kStorageApiQuorRequestsBlockSize = 512;
constexpr std::uint32_t kReadBufferSegment = 0x8000;
constexpr std::uint32_t kSupportedModesSize = 44;

const char* outcome(bool success) {
    return success ? "succeeded" : "failed";
}

// ' ' when the library and the record agree, '*' when they do not.
char agreement(bool librarySuccess, bool result) {
    return librarySuccess == result ? ' ' : '*';
}

std::string storageApiQuorRequestsHexText(std::int32_t value) {
    return toHexString(static_cast<std::uint32_t>(value), true);
}

// A block count for a builder that takes 32 bits: a length beyond it stays
// too large instead of wrapping to a small count.
std::uint32_t blockCount(std::uint64_t length) {
    const std::uint64_t blocks = length / kStorageApiQuorRequestsBlockSize;
    return blocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(blocks);
}

bool storageApiQuorRequestsIntegralBlocks(std::uint64_t length) {
    return length >= kStorageApiQuorRequestsBlockSize &&
           length % kStorageApiQuorRequestsBlockSize == 0;
}

// Performs the operation with one pointer argument, handed over with the
// call: the operation object is shared with every other request to a device
// of its class.
Core::OperationReturn perform(const StorageApiQuor::DevicePtr& device, const char* operation,
                              const char* argument, const Core::AttributeValue& value) {
    Common::shared_ptr<Core::DeviceOperation> op = device->GetOperation(operation);
    return device->PerformOperation(
        op, Core::OperationArguments(Core::DeviceOperation::ACTION_VALUE, argument, value));
}

} // namespace

// ---- request log ---------------------------------------------------------

void requestLog(const char* format, ...) {
    PrintInterface* stream = logStream;
    if (stream == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    stream->vprintf(format, args);
    va_end(args);
}

unsigned requestThreadId() {
    return static_cast<unsigned>(CommonThread::getCurrentThreadId());
}

void requestLogDump(const std::uint8_t* buffer, std::uint64_t length) {
    if (logStream == nullptr || buffer == nullptr) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(length, 64));
    requestLog("\n%s\n", hexDump(buffer, count).c_str());
}

void StorageApiQuor::logBytes(const char* label, const std::uint8_t* bytes, std::uint32_t count) {
    if (logStream == nullptr || bytes == nullptr || count == 0) {
        return;
    }
    std::string line;
    char piece[8];
    for (std::uint32_t i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof piece, "%02X ", static_cast<unsigned>(bytes[i]));
        line += piece;
    }
    requestLog("%u: %s[00:%02u] %s\n", requestThreadId(), label, count - 1, line.c_str());
}

void StorageApiQuor::logSenseWords(const std::uint8_t* buffer, std::uint32_t length) {
    if (buffer == nullptr) {
        return;
    }
    // Never beyond the area the request offered, whatever the send reports.
    const std::uint32_t words = std::min(length, kSenseAreaSize) / 4;
    const auto word = [buffer](std::uint32_t j) {
        const std::uint8_t* b = buffer + 4 * j;
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    };
    std::uint32_t last = words;
    for (std::uint32_t j = 0; j < words; ++j) {
        if (word(j) != 0) {
            last = j;
        }
    }
    if (last == words) {
        return;
    }
    for (std::uint32_t j = 0; j <= last; ++j) {
        requestLog("    senseData %02u:%02u ..... 0x%08X\n", 4 * j + 3, 4 * j, word(j));
    }
}

// ---- routes ----------------------------------------------------------------

StorageApiQuor::DevicePtr StorageApiQuor::findAncestorOfType(const std::string& deviceId,
                                                             const std::string& typeValue) {
    const std::string typeName = translateName(AttrType);
    DevicePtr device = findDevice(deviceId);
    while (device) {
        if (attributeText(device, typeName) == typeValue) {
            return device;
        }
        device = device->HasParent() ? device->GetParent() : DevicePtr();
    }
    return DevicePtr();
}

StorageApiQuor::DevicePtr StorageApiQuor::findControllerParent(const std::string& deviceId) {
    DevicePtr parent = findAncestorOfType(deviceId, translateName(CtrlAttrNameType));
    if (!parent) {
        parent = findAncestorOfType(deviceId, translateName(HbaAttrNameType));
    }
    if (!parent) {
        requestLog("Failed to find a controller parent for device %s\n", deviceId.c_str());
    }
    return parent;
}

StorageApiQuor::RequestRoute StorageApiQuor::classifyRoute(const std::string& deviceId,
                                                           AdapterKind& kind) {
    kind = AdapterNone;
    const DevicePtr parent = findControllerParent(deviceId);
    if (!parent) {
        return RouteNone;
    }
    const std::string type = attributeText(parent, translateName(HbaAttrAdapterType));
    if (type == translateName(HbaAttrAdapterTypeValueRavelin)) {
        kind = AdapterArrayController;
        return RouteController;
    }
    if (type == translateName(HbaAttrAdapterTypeValueGeneric)) {
        const DevicePtr device = findDevice(deviceId);
        kind = device && device->HasOperation(PassThru::OPERATION_SEND_ATA_COMMAND)
                   ? AdapterGenericAta
                   : AdapterGeneric;
        return RouteDirect;
    }
    if (type == translateName(HbaAttrAdapterTypeValueCsmi)) {
        kind = AdapterCsmi;
        return RouteDirect;
    }
    if (type == translateName(HbaAttrAdapterTypeValueNVMe)) {
        kind = AdapterNvme;
        return RouteDirect;
    }
    return RouteDefault;
}

// ---- SCSI request records ------------------------------------------------

bool StorageApiQuor::evaluateScsiRequest(bool librarySuccess, const ScsiRequest& request) {
    if (!librarySuccess) {
        return false;
    }
    if (request.lowLevelStatus != 0 || request.commandStatus != 0 || request.scsiStatus != 0) {
        return false;
    }
    // Never beyond the 32-byte area every request offers, whatever the send
    // reports.
    const Interface::SysMod::SenseData sense(
        request.sense,
        request.sense == nullptr ? 0 : std::min(request.senseLength, kSenseAreaSize));
    // No sense bytes returned, or a first byte of 0: nothing to object to.
    if (request.sense == nullptr || request.senseLength == 0 || sense.HoldsNoSense()) {
        return true;
    }
    if (!sense.IsDescriptor()) {
        return false;
    }
    // Descriptor sense passes only as an ATA Status Return without ABRT or ERR.
    const std::uint8_t* d =
        sense.FindDescriptor(Interface::SysMod::SenseData::kAtaStatusReturnDescriptor, 14);
    return d != nullptr && (d[3] & 0x04) == 0 && (d[13] & 0x01) == 0;
}

bool StorageApiQuor::sendScsiRequest(DevicePtr device, ScsiRequest& request,
                                     const std::string& name, AdapterKind kind, bool* dataRequest) {
    if (!device) {
        return false;
    }
    if (kind == AdapterGenericAta) {
        // Such an adapter takes ATA commands only: anything else cannot be
        // sent to it and is refused without a word.
        if (request.cdb == nullptr || request.cdbLength != 16 ||
            request.cdb[0] != kAtaPassThrough16) {
            return false;
        }
        AtaRequest ata(request);
        return sendAtaRequest(device, &ata, name, dataRequest);
    }
    const std::string id = attributeText(device, Names::ATTR_NAME_UNIQUE_ID);
    requestLog("\n%u: Sending %s request to device %s\n", requestThreadId(), name.c_str(),
               id.c_str());
    if (!device->HasOperation(PassThru::OPERATION_WRITE_SCSI_COMMAND)) {
        requestLog("Device %s does not support %s\n", id.c_str(),
                   PassThru::OPERATION_WRITE_SCSI_COMMAND);
        return false;
    }
    logBytes("CDB", request.cdb, request.cdbLength);
    const bool librarySuccess =
        perform(device, PassThru::OPERATION_WRITE_SCSI_COMMAND, PassThru::ATTR_NAME_SCSI_REQUEST,
                Core::AttributeValue(&request))
            .IsSuccess();
    const bool result = evaluateScsiRequest(librarySuccess, request);
    requestLog("%u: %s request %s %c\n", requestThreadId(), name.c_str(), outcome(result),
               agreement(librarySuccess, result));
    if (!result) {
        requestLog("    i32LowLevelStatus ... 0x%08X\n    wCommandStatus ...... 0x%08X\n    "
                   "bScsiStatus ......... 0x%08X\n",
                   static_cast<unsigned>(request.lowLevelStatus),
                   static_cast<unsigned>(request.commandStatus),
                   static_cast<unsigned>(request.scsiStatus));
        logSenseWords(request.sense, request.senseLength);
    }
    return result;
}

// ---- ATA request records -------------------------------------------------

bool StorageApiQuor::evaluateAtaRequest(const ATARequest& request, bool* dataRequest) {
    if (dataRequest != nullptr) {
        *dataRequest = false;
    }
    const std::uint8_t* b = request.result;
    // Never beyond the record's own area, whatever the send reports.
    const std::uint32_t length = std::min(request.resultLength, kSenseAreaSize);
    bool registersFailed = false;
    const Interface::SysMod::SenseData sense(b, length);
    if (sense.IsFixed()) {
        const std::uint8_t* info = sense.FixedInformationField();
        registersFailed = info != nullptr && (info[1] & 0x01) != 0;
    } else if (sense.IsDescriptor()) {
        const std::uint8_t* d =
            sense.FindDescriptor(Interface::SysMod::SenseData::kAtaStatusReturnDescriptor, 14);
        registersFailed = !(d != nullptr && d[3] == 0 && (d[13] & 0x01) == 0);
    } else if (b != nullptr && length > 6) {
        // A returned task file: error register, then status at byte 6.
        if (dataRequest != nullptr) {
            *dataRequest = (b[6] & 0x08) != 0;
        }
        registersFailed = b[0] != 0 || (b[6] & 0x09) != 0;
    }
    // The record has no command status: the transport's status decides.
    return !registersFailed && request.lowLevelStatus == 0;
}

bool StorageApiQuor::sendAtaRequest(DevicePtr device, ATARequest* request, const std::string& name,
                                    bool* dataRequest) {
    if (!device) {
        return false;
    }
    const std::string id = attributeText(device, Names::ATTR_NAME_UNIQUE_ID);
    requestLog("\n%u: Sending direct %s request to device %s\n", requestThreadId(), name.c_str(),
               id.c_str());
    if (!device->HasOperation(PassThru::OPERATION_SEND_ATA_COMMAND)) {
        requestLog("Device %s does not support %s\n", id.c_str(),
                   PassThru::OPERATION_SEND_ATA_COMMAND);
        return false;
    }
    if (request == nullptr || request->result == nullptr || request->resultLength == 0) {
        requestLog("NULL ATARequest structure, cannot issue request\n");
        return false;
    }
    if (std::any_of(std::begin(request->previousTaskFile), std::end(request->previousTaskFile),
                    [](std::uint8_t b) { return b != 0; })) {
        logBytes("PreviousTaskFile", request->previousTaskFile, 8);
    }
    logBytes("CurrentTaskFile", request->currentTaskFile, 8);
    const bool librarySuccess =
        perform(device, PassThru::OPERATION_SEND_ATA_COMMAND, PassThru::ATTR_NAME_ATA_REQUEST,
                Core::AttributeValue(request))
            .IsSuccess();
    // A request the library did not carry out leaves the record as it was,
    // which would read as a clean completion: it fails.
    const bool registers = evaluateAtaRequest(*request, dataRequest);
    const bool result = librarySuccess && registers;
    requestLog("%u: %s command %s %c\n", requestThreadId(), name.c_str(), outcome(result),
               agreement(librarySuccess, result));
    if (!result) {
        if (request->lowLevelStatus != 0) {
            requestLog("    i32LowLevelStatus ... 0x%08X\n",
                       static_cast<unsigned>(request->lowLevelStatus));
        }
        if (request->scsiStatus != 0) {
            requestLog("    bScsiStatus .........       0x%02X\n",
                       static_cast<unsigned>(request->scsiStatus));
        }
        logSenseWords(request->result, request->resultLength);
    }
    return result;
}

// ---- command objects -----------------------------------------------------

namespace {

void logCommandStatus(SCSIStatus& status) {
    requestLog("    i32LowLevelStatus ... 0x%08X\n    wCommandStatus ...... 0x%08X\n    "
               "bScsiStatus ......... 0x%08X\n    bSenseKey ........... 0x%08X\n    "
               "bASC ................ 0x%08X\n    bASCQ ............... 0x%08X\n",
               static_cast<unsigned>(status.GetLowLevelStatus()),
               static_cast<unsigned>(status.GetCommandStatus()),
               static_cast<unsigned>(status.GetSCSIStatus()),
               static_cast<unsigned>(status.GetSenseKey()), static_cast<unsigned>(status.GetASC()),
               static_cast<unsigned>(status.GetASCQ()));
}

// Command status 2 is accepted as success.
bool commandSucceeded(bool librarySuccess, SCSIStatus& status) {
    const std::uint16_t commandStatus = status.GetCommandStatus();
    return librarySuccess && status.GetLowLevelStatus() == 0 && status.GetSCSIStatus() == 0 &&
           (commandStatus == 0 || commandStatus == 2);
}

} // namespace

bool StorageApiQuor::sendScsiCommand(DevicePtr device, ScsiCommand& command, const char* operation,
                                     const std::string& name, const std::uint8_t* cdb,
                                     std::uint32_t cdbLength) {
    if (!device) {
        return false;
    }
    const std::string id = attributeText(device, Names::ATTR_NAME_UNIQUE_ID);
    requestLog("\n%u: Sending %s command to device %s\n", requestThreadId(), name.c_str(),
               id.c_str());
    if (!device->HasOperation(operation)) {
        requestLog("Device %s does not support %s\n", id.c_str(), operation);
        return false;
    }
    if (cdb != nullptr && cdbLength != 0) {
        logBytes("CDB", cdb, cdbLength);
    }
    const bool librarySuccess =
        perform(device, operation, PassThru::ATTR_NAME_SCSI_COMMAND, Core::AttributeValue(&command))
            .IsSuccess();
    const bool result = commandSucceeded(librarySuccess, command);
    requestLog("%u: %s command %s %c\n", requestThreadId(), name.c_str(), outcome(result),
               agreement(librarySuccess, result));
    if (!result) {
        logCommandStatus(command);
    }
    return result;
}

bool StorageApiQuor::readScsiCommand(DevicePtr device, ScsiCommandBase& command,
                                     const std::string& name) {
    const CDBInterface& cdb = command.getCdbInterface();
    return sendScsiCommand(device, command, PassThru::OPERATION_READ_SCSI_COMMAND, name,
                           cdb.getCdb(), cdb.getCdbLength());
}

bool StorageApiQuor::sendBmicCommand(DevicePtr device, BmicCommand& command, const char* operation,
                                     const std::string& name) {
    if (!device) {
        return false;
    }
    const std::string id = attributeText(device, Names::ATTR_NAME_UNIQUE_ID);
    requestLog("\n%u: Sending %s command to device %s\n", requestThreadId(), name.c_str(),
               id.c_str());
    if (!device->HasOperation(operation)) {
        requestLog("Device %s does not support %s\n", id.c_str(), operation);
        return false;
    }
    const bool librarySuccess =
        perform(device, operation, PassThru::ATTR_NAME_BMIC_COMMAND, Core::AttributeValue(&command))
            .IsSuccess();
    const bool result = commandSucceeded(librarySuccess, command);
    requestLog("%u: %s command %s %c\n", requestThreadId(), name.c_str(), outcome(result),
               agreement(librarySuccess, result));
    if (!result) {
        logCommandStatus(command);
    }
    return result;
}

bool StorageApiQuor::writeBmicCommand(DevicePtr device, BmicCommand& command,
                                      const std::string& name) {
    return sendBmicCommand(device, command, PassThru::OPERATION_WRITE_BMIC_COMMAND, name);
}

bool StorageApiQuor::readBmicCommand(DevicePtr device, BmicCommand& command,
                                     const std::string& name) {
    return sendBmicCommand(device, command, PassThru::OPERATION_READ_BMIC_COMMAND, name);
}

// ---- library operation results -------------------------------------------

namespace {

const char* ascText(int asc) {
    switch (asc) {
    case 0x24:
        return "Invalid Field in CDB";
    case 0x26:
        return "Invalid ROM image";
    case 0x2C:
        return "Internal enclosure error";
    case 0x44:
        return "Hardware component not found";
    default:
        return nullptr;
    }
}

} // namespace

void StorageApiQuor::reportOperationResult(const Core::OperationReturn& result,
                                           const std::string& name) {
    const bool success = result.IsSuccess();
    requestLog("%u: %s request %s\n", requestThreadId(), name.c_str(), outcome(success));
    if (success) {
        return;
    }
    if (!result.HasAttribute(Names::ATTR_NAME_OPERATION_RETURN_LIST)) {
        requestLog("No status information is available.\n");
        return;
    }
    const Common::list<Core::OperationReturn> entries =
        result.GetAttributeValue(Names::ATTR_NAME_OPERATION_RETURN_LIST)
            .ToOperationReturnList<Core::OperationReturn>();
    bool logged = false;
    for (const Core::OperationReturn& entry : entries) {
        for (auto it = entry.Begin(); it != entry.End(); ++it) {
            const std::string value = it->second.ToString();
            requestLog("   %s = %s\n", it->first.c_str(), value.c_str());
            logged = true;
            if (it->first == Names::ATTR_NAME_SCSI_ASC) {
                const char* text =
                    ascText(static_cast<int>(std::strtol(value.c_str(), nullptr, 10)));
                if (text != nullptr) {
                    requestLog("      %s.\n", text);
                }
            }
        }
    }
    if (!logged) {
        requestLog("   No additional status information is available.\n");
    }
}

// ---- SCSI and ATA requests -------------------------------------------------

namespace {

// The Windows errors of a request the transport carried and lost: the port
// driver's time-out, and a device that left the bus while the request was
// outstanding.
constexpr std::uint32_t kTransportTimeout = 121;
constexpr std::uint32_t kDeviceLeftTheBus = 1167;
// The RAID controller's command status for a command it sent to its device
// and got no completion for.
constexpr std::uint16_t kControllerTimeout = 11;

constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint8_t kTaskAborted = 0x40;
constexpr std::uint8_t kAbortedCommand = 0x0B;
constexpr std::uint8_t kNotReady = 0x02;
constexpr std::uint8_t kUnitAttention = 0x06;
constexpr std::uint8_t kCurrentFixed = 0x70;
constexpr std::uint8_t kCurrentDescriptor = 0x72;

constexpr std::uint8_t kNoAdditionalSense = 0x00;
constexpr std::uint8_t kResetOccurred = 0x29;
constexpr std::uint8_t kDeviceInternalReset = 0x04;
constexpr std::uint8_t kNexusLoss = 0x07;
constexpr std::uint8_t kOperatingConditionsChanged = 0x3F;
constexpr std::uint8_t kMicrocodeChanged = 0x01;
constexpr std::uint8_t kMicrocodeChangedWithoutReset = 0x16;

// The additional sense of a current ABORTED COMMAND that a drive resetting
// into new microcode may give (see mayHaveActivated).
bool resettingDriveMayAbortWith(std::uint8_t asc, std::uint8_t ascq) {
    switch (asc) {
    case kNoAdditionalSense:
        return ascq == 0x00;
    case kResetOccurred:
        return ascq <= kDeviceInternalReset || ascq == kNexusLoss;
    case kOperatingConditionsChanged:
        return ascq == kMicrocodeChanged || ascq == kMicrocodeChangedWithoutReset;
    default:
        return false;
    }
}

} // namespace

// A drive activates new microcode as a hard reset would (SPC, WRITE BUFFER),
// and the reset may come before the activating command's completion. By SAM
// such a command then ends in one of three ways, and only these count as a
// possibly lost completion:
// - no SCSI status, the transport having carried the command and lost it (its
//   time-out, the device leaving the bus while the command was outstanding;
//   the controller's time-out at the device): the reset drops the drive's
//   link, an I_T nexus loss, which ends the command without a status;
// - TASK ABORTED (40h): the device server aborted the command for an event
//   outside it, such as the reset that clears the task set;
// - CHECK CONDITION, ABORTED COMMAND (0Bh) in current sense (70h, 72h),
//   whose additional sense (ASC/ASCQ) names no cause, the reset, or the new
//   microcode:
//   - 00h/00h NO ADDITIONAL SENSE INFORMATION (and sense too short to carry
//     the code, which reads so): the device server gave the command up
//     without naming a reason, as a drive going into its reset may. (A SATA
//     drive's translated ATA abort reads so too; the firmware read-back
//     after the download catches that one.)
//   - 29h/00h-04h and 29h/07h (POWER ON, RESET, OR BUS DEVICE RESET; POWER
//     ON; SCSI BUS RESET; BUS DEVICE RESET FUNCTION; DEVICE INTERNAL RESET;
//     I_T NEXUS LOSS OCCURRED): the answer names the reset that ended the
//     command. 29h/05h-06h, a changed transceiver mode, name no reset.
//   - 3Fh/01h MICROCODE HAS BEEN CHANGED: the answer names the new firmware.
//   - 3Fh/16h MICROCODE HAS BEEN CHANGED WITHOUT RESET: the same, from a
//     drive that runs the new microcode without going through a reset.
//   Any other additional sense says why the drive did not process the
//   command, and so did not take the piece: write data it could not receive
//   intact (47h information unit iuCRC errors, 4Bh data phase errors such as
//   too much write data or a data offset error, 0Eh an information unit too
//   short or too long), or a reason of its own (4Eh overlapped commands,
//   which SAM ends unprocessed; 10h a protection check; 44h an internal
//   target failure; any vendor specific code, 80h-FFh): a refusal.
// Every other answer comes from the running firmware, which did not act on
// the command: a refusal. So are in particular:
// - a deferred error (71h, 73h), whatever its key and additional sense: by
//   SPC it reports an earlier command's failure, and the command it comes
//   with was not processed;
// - UNIT ATTENTION, even of a power on or reset (29h) or of changed microcode
//   (3Fh/01h): SAM reports a unit attention on a command that arrives after
//   the event and ends that command unprocessed; a reset this command caused
//   would have ended it as above;
// - BUSY, RESERVATION CONFLICT, TASK SET FULL: the command was never started;
// - a failure the transport gives before sending (a refused request, no
//   device at the address) or without naming any;
// - data out the controller reports cut short or run over: the drive did not
//   get the piece as sent, whatever it answered.
bool StorageApiQuor::mayHaveActivated(const FailedAnswer& answer) {
    if (answer.dataOutCutShort) {
        return false;
    }
    switch (answer.scsiStatus) {
    case 0x00:
        return answer.lowLevelStatus == kTransportTimeout ||
               answer.lowLevelStatus == kDeviceLeftTheBus ||
               (answer.lowLevelStatus != 0 && answer.commandStatus == kControllerTimeout);
    case kTaskAborted:
        return true;
    case kCheckCondition:
        return answer.senseKey == kAbortedCommand &&
               (answer.senseResponseCode == kCurrentFixed ||
                answer.senseResponseCode == kCurrentDescriptor) &&
               resettingDriveMayAbortWith(answer.asc, answer.ascq);
    default:
        return false;
    }
}

StorageApiQuor::FailedAnswer StorageApiQuor::failedAnswerOf(ScsiCommandBase& command) {
    FailedAnswer answer;
    answer.lowLevelStatus = command.GetLowLevelStatus();
    answer.commandStatus = command.GetCommandStatus();
    answer.scsiStatus = command.GetSCSIStatus();
    answer.senseResponseCode = command.GetSenseResponseCode();
    answer.senseKey = command.GetSenseKey();
    answer.asc = command.GetASC();
    answer.ascq = command.GetASCQ();
    answer.dataOutCutShort = command.IsDataOutCutShort();
    return answer;
}

bool StorageApiQuor::sendCdb(DevicePtr device, const std::string& deviceId, const CDBInterface& cdb,
                             std::uint32_t direction, std::uint8_t* buffer, std::uint64_t size,
                             const char* operation, const std::string& name, bool passDataRequest,
                             CdbOutcome* outcome, bool activating) {
    AdapterKind kind = AdapterNone;
    const RequestRoute route = classifyRoute(deviceId, kind);
    return sendCdbOnRoute(route, kind, device, cdb, direction, buffer, size, operation, name,
                          passDataRequest, outcome, activating);
}

bool StorageApiQuor::sendCdbOnRoute(RequestRoute route, AdapterKind kind, DevicePtr device,
                                    const CDBInterface& cdb, std::uint32_t direction,
                                    std::uint8_t* buffer, std::uint64_t size, const char* operation,
                                    const std::string& name, bool passDataRequest,
                                    CdbOutcome* outcome, bool activating) {
    CdbOutcome ignored;
    CdbOutcome& out = outcome != nullptr ? *outcome : ignored;
    out = CdbOutcome();
    if (route == RouteNone) {
        return false;
    }
    if (route == RouteDirect) {
        const SCSIRequestSupport support(cdb, direction, buffer, size);
        ScsiRequest request{};
        std::uint8_t sense[kSenseAreaSize] = {};
        support.fillRequest(request, sense, kSenseAreaSize);
        bool dataRequest = false;
        const bool result =
            sendScsiRequest(device, request, name, kind, passDataRequest ? &dataRequest : nullptr);
        out.dataRequest = dataRequest;
        if (!result) {
            const Interface::SysMod::SenseData fields(
                sense, std::min(request.senseLength, kSenseAreaSize));
            FailedAnswer answer;
            answer.lowLevelStatus = request.lowLevelStatus;
            answer.commandStatus = request.commandStatus;
            answer.scsiStatus = request.scsiStatus;
            answer.senseResponseCode = fields.ResponseCode();
            answer.senseKey = fields.Key();
            answer.asc = fields.Asc();
            answer.ascq = fields.Ascq();
            out.mayHaveActivated = mayHaveActivated(answer);
        }
        return result;
    }
    const auto send = [&](ScsiCommandBase& command) {
        // The direct route sends a command once; here the command object
        // sends a failed one again. An activating command's first answer
        // that may mean the drive took it, or that refuses it, stands
        // against a second send's failure.
        if (activating) {
            // A drive that answers CHECK CONDITION processed the command,
            // unless the answer is one SAM gives a command the device server
            // never acted on: a UNIT ATTENTION reported on it, or NOT READY.
            // Any other condition that is no possibly lost completion says
            // the drive refused it.
            command.setAnswerRule([](ScsiCommandBase& c) {
                const FailedAnswer answer = failedAnswerOf(c);
                if (mayHaveActivated(answer)) {
                    return ScsiCommandBase::Answer::MayHaveTaken;
                }
                const bool refused = answer.scsiStatus == kCheckCondition &&
                                     answer.senseKey != kUnitAttention &&
                                     answer.senseKey != kNotReady;
                return refused ? ScsiCommandBase::Answer::Refused
                               : ScsiCommandBase::Answer::NotProcessed;
            });
        }
        const bool result =
            sendScsiCommand(device, command, operation, name, cdb.getCdb(), cdb.getCdbLength());
        if (!activating) {
            out.mayHaveActivated = !result && mayHaveActivated(failedAnswerOf(command));
            return result;
        }
        using Answer = ScsiCommandBase::Answer;
        const Answer first = command.firstAnswer();
        const Answer second = command.secondAnswer();
        // A refusal stands only against a failed second send: one answered
        // good carried the command out.
        out.firstRefused = !result && first == Answer::Refused;
        out.secondRefused = !result && second == Answer::Refused;
        // A refused first send whose second send may have been taken: only
        // the firmware read back tells whether the drive took it.
        out.mayHaveActivated =
            !result && (first == Answer::MayHaveTaken || second == Answer::MayHaveTaken);
        return result;
    };
    if (direction == SCSIRequestSupport::kNoData) {
        ScsiNoDataCommand command(cdb);
        return send(command);
    }
    if (direction == SCSIRequestSupport::kDataIn) {
        ScsiDataCommand<SCSIRequestSupport::kDataIn> command(cdb, buffer, size);
        return send(command);
    }
    ScsiDataCommand<SCSIRequestSupport::kDataOut> command(cdb, buffer, size);
    return send(command);
}

bool StorageApiQuor::SCSI_Inquiry(const std::string& deviceId, std::uint8_t* buffer,
                                  std::uint64_t& length) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    const std::string name = "SCSI Inquiry";
    if (length < kInquirySize) {
        // The answer is 95 bytes whatever the caller offers.
        requestLog("%s: size (%llu) is below %u\n", name.c_str(),
                   static_cast<unsigned long long>(length), kInquirySize);
        length = 0;
        return false;
    }
    const Inquiry cdb(kInquirySize, false, 0);
    const bool result = sendCdb(device, deviceId, cdb, SCSIRequestSupport::kDataIn, buffer, length,
                                PassThru::OPERATION_READ_SCSI_COMMAND, name, false);
    length = result ? kInquirySize : 0;
    if (result) {
        requestLogDump(buffer, length);
    }
    return result;
}

bool StorageApiQuor::SCSI_ModeSense10(const std::string& deviceId, std::int32_t pageCode,
                                      std::int32_t subpageCode, std::uint8_t* buffer,
                                      std::uint64_t length) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    std::string name = "SCSI Mode Sense, page 0x" + storageApiQuorRequestsHexText(pageCode);
    if (subpageCode != 0) {
        name += " subpage 0x" + storageApiQuorRequestsHexText(subpageCode);
    }
    const ModeSense10 cdb(length, static_cast<std::uint32_t>(pageCode),
                          static_cast<std::uint32_t>(subpageCode));
    const bool result = sendCdb(device, deviceId, cdb, SCSIRequestSupport::kDataIn, buffer, length,
                                PassThru::OPERATION_READ_SCSI_COMMAND, name, false);
    if (result) {
        requestLogDump(buffer, length);
    }
    return result;
}

bool StorageApiQuor::SCSI_InquiryVPD(const std::string& deviceId, std::int32_t pageCode,
                                     std::uint8_t* buffer, std::uint64_t length) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    const std::string name = "SCSI Inquiry VPD page 0x" + storageApiQuorRequestsHexText(pageCode);
    const Inquiry cdb(length, true, static_cast<std::uint32_t>(pageCode));
    const bool result = sendCdb(device, deviceId, cdb, SCSIRequestSupport::kDataIn, buffer, length,
                                PassThru::OPERATION_READ_SCSI_COMMAND, name, false);
    if (result) {
        requestLogDump(buffer, length);
    }
    return result;
}

bool StorageApiQuor::SCSI_ReportSupportedOpCodes(const std::string& deviceId, std::uint8_t&) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    const std::string name = "SCSI Report Supported OpCodes (Write Buffer modes)";
    const GetSupportedWriteBufferModes cdb(kSupportedModesSize);
    AdapterKind kind = AdapterNone;
    if (classifyRoute(deviceId, kind) == RouteDirect) {
        std::uint8_t reply[kSupportedModesSize] = {};
        sendCdb(device, deviceId, cdb, SCSIRequestSupport::kDataIn, reply, sizeof reply,
                PassThru::OPERATION_READ_SCSI_COMMAND, name, false);
    } else {
        requestLog("Report Supported Operation Codes for Write Buffer mode field skipped & "
                   "failed\n");
    }
    // The reply is not trusted: callers keep their default modes.
    return false;
}

bool StorageApiQuor::SCSI_ReadBuffer(const std::string& deviceId, std::int32_t mode,
                                     std::uint8_t* buffer, std::uint64_t& length) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    const std::string name = "SCSI Read Buffer mode 0x" + storageApiQuorRequestsHexText(mode);
    ReadBuffer cdb(kReadBufferSegment);
    const std::uint64_t total = length;
    length = 0;
    std::uint64_t offset = 0;
    std::uint64_t remaining = total;
    while (remaining > 0) {
        // Advances offset and remaining by the segment.
        const std::uint64_t segment =
            cdb.setupSegment(static_cast<std::uint32_t>(mode), offset, remaining);
        if (!sendCdb(device, deviceId, cdb, SCSIRequestSupport::kDataIn, buffer, total,
                     PassThru::OPERATION_READ_SCSI_COMMAND, name, true)) {
            return false;
        }
        length += segment;
    }
    return true;
}

bool StorageApiQuor::ATA_IdentifyDevice(const std::string& deviceId, std::uint8_t* buffer,
                                        std::uint64_t& length) {
    static const char* const function = "hal::StorageApiQuor::ATA_IdentifyDevice";
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    if (buffer == nullptr) {
        requestLog("%04d:%s:%s buffer address of 0 is not supported\n", __LINE__,
                   storageApiQuorRequestsSourceFile, function);
    }
    if (length < kIdentifySize) {
        requestLog("%04d:%s:%s size (%llu) must be 512\n", __LINE__,
                   storageApiQuorRequestsSourceFile, function,
                   static_cast<unsigned long long>(length));
    }
    if (buffer == nullptr || length < kIdentifySize) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    ATAIdentifyDevice cdb;
    cdb.build();
    const bool result =
        sendCdb(device, deviceId, cdb, SCSIRequestSupport::kDataIn, buffer, length,
                PassThru::OPERATION_READ_SCSI_COMMAND, "ATA Identify Device", false);
    length = result ? kIdentifySize : 0;
    if (result) {
        requestLogDump(buffer, 64);
    }
    return result;
}

bool StorageApiQuor::ATA_ReadLogExt(const std::string& deviceId, std::int32_t logAddress,
                                    std::int32_t page, std::uint8_t* buffer,
                                    std::uint64_t& length) {
    static const char* const function = "hal::StorageApiQuor::ATA_ReadLogExt";
    if (buffer == nullptr) {
        requestLog("%04d:%s:%s buffer address of 0 is not supported\n", __LINE__,
                   storageApiQuorRequestsSourceFile, function);
    }
    if (!storageApiQuorRequestsIntegralBlocks(length)) {
        requestLog("%04d:%s:%s size (%llu) is not an integral number of 512-byte blocks\n",
                   __LINE__, storageApiQuorRequestsSourceFile, function,
                   static_cast<unsigned long long>(length));
    }
    if (buffer == nullptr || !storageApiQuorRequestsIntegralBlocks(length)) {
        return false;
    }
    ATAReadLogExt cdb;
    cdb.build(static_cast<std::uint32_t>(logAddress), static_cast<std::uint32_t>(page),
              blockCount(length));
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    const std::string name = "ATA ReadLogExt 0x" + storageApiQuorRequestsHexText(logAddress) +
                             "/0x" + storageApiQuorRequestsHexText(page);
    const bool result = sendCdb(device, deviceId, cdb, SCSIRequestSupport::kDataIn, buffer, length,
                                PassThru::OPERATION_READ_SCSI_COMMAND, name, true);
    if (result) {
        requestLogDump(buffer, length);
    } else {
        length = 0;
    }
    return result;
}

bool StorageApiQuor::ATA_SMARTReadLog(const std::string& deviceId, std::int32_t logAddress,
                                      std::int32_t page, std::uint8_t* buffer,
                                      std::uint64_t& length) {
    if (buffer == nullptr) {
        requestLog("buffer address of 0 is not supported");
    }
    if (!storageApiQuorRequestsIntegralBlocks(length)) {
        requestLog("size (%llu) is not an integral number of 512-byte blocks",
                   static_cast<unsigned long long>(length));
    }
    if (buffer == nullptr || !storageApiQuorRequestsIntegralBlocks(length)) {
        return false;
    }
    const std::int64_t needed =
        (static_cast<std::int64_t>(page) + 1) * kStorageApiQuorRequestsBlockSize;
    if (needed > 0 && length < static_cast<std::uint64_t>(needed)) {
        requestLog("size (%llu) is not large enough for pages 0 to %d",
                   static_cast<unsigned long long>(length), static_cast<int>(page));
        return false;
    }
    ATASMARTReadLog cdb;
    cdb.build(static_cast<std::uint32_t>(logAddress), static_cast<std::uint32_t>(page),
              blockCount(length));
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    const std::string name = "ATA SMARTReadLog 0x" + storageApiQuorRequestsHexText(logAddress) +
                             "/0x" + storageApiQuorRequestsHexText(page);
    const bool result = sendCdb(device, deviceId, cdb, SCSIRequestSupport::kDataIn, buffer, length,
                                PassThru::OPERATION_READ_SCSI_COMMAND, name, true);
    if (result) {
        requestLogDump(buffer, length);
    } else {
        length = 0;
    }
    return result;
}

bool StorageApiQuor::ATA_DeviceReset(const std::string& deviceId) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    const ATADeviceReset cdb;
    return sendCdb(device, deviceId, cdb, SCSIRequestSupport::kNoData, nullptr, 0,
                   PassThru::OPERATION_READ_SCSI_COMMAND, "ATA Device Reset", false);
}

} // namespace hal
