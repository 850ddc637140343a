/*
 * Writes a physical drive's firmware through its array controller for installation at the next
 * reboot. visit parses and bounds every argument, reads the drive's number, and builds a
 * PhysicalDriveZorid packet from the caller's image. The overrides here supply the drive's model,
 * revision, serial number, minimum engine version and the instructions that follow the download.
 * SendSegments carries the packet to the controller in numbered 32 KiB segments, and QueueUpdate
 * marks it for the reboot only when every segment succeeded. GetCapabilities publishes the schema
 * visit accepts, and pFilterImpl defers to the shared write filter.
 */
#include "projects/RUVADEZO/operations/physicaldrivewritedeferredupdate.h"

#include <cstring>
#include <limits>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/deferredupdatesupport.h"
#include "projects/RUVADEZO/operations/driveflashsupport.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace RP = Interface::RuvadEzo::PhysicalDrive;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
using DeferredNode = Common::shared_ptr<Core::Capability>;

using DeferredSegmentCommand = SetControllerCommand<WriteDeferredUpdateTrait>;
using DeferredQueueCommand = SetPhysicalDriveCommand<SetDeferredUpdateStatusTrait, 0>;

// QueueUpdate writes this as four little-endian bytes, 02 00 00 00.
constexpr std::uint32_t kDeferredQueueValue = 2;
// These are sleep lengths for CtrlSleepInstruction: the longer one precedes a bus device reset,
// and the shorter one precedes START STOP UNIT.
constexpr std::uint16_t kDeferredResetSleep = 10000;
constexpr std::uint16_t kDeferredSpinUpSleep = 2000;
// This is used only to report the rounded-up size in the debug log; every segment sent is
// kSegmentSize bytes.
constexpr std::uint32_t kDeferredPadding = 512;
// Anything at or above this does not fit the 24-bit WRITE BUFFER fields.
constexpr std::uint64_t kDeferredImageLimit = 0x1000000;
// Length of each debug-log entry when a failed packet's dump is written out in pieces.
constexpr std::size_t kDeferredDumpPiece = 2046;

// These are the same four modes GetCapabilities offers; visit refuses any other parsed mode as an
// invalid argument.
bool IsDeferredMode(std::uint64_t mode) {
    return mode == 5 || mode == 7 || mode == 14 || mode == 239;
}

DeferredNode DeferredNumericClass(const char* name) {
    return DriveFlash::MakeClass(name, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                                 QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
}

// The activation field (bits 7-6 of byte 4) of the drive's extended INQUIRY
// page; -1 when the page cannot be read.
int DeferredActivationField(SCSIDevice& scsi) {
    std::uint8_t page[64] = {};
    VPDPage86 inquiry(page);
    // A separate result keeps a failed INQUIRY out of the operation's own status; only the boolean
    // answer is used.
    Core::OperationReturn ignored(QM::ATTR_VALUE_STATUS_SUCCESS);
    if (!publishCommandStatus(inquiry, scsi, ignored)) {
        return -1;
    }
    // Shifting right by 6 keeps bits 7-6, giving a value from 0 to 3.
    return page[4] >> 6;
}

} // namespace

// ---- the packet -------------------------------------------------------------

std::uint32_t PhysicalDriveWriteDeferredUpdate::PhysicalDriveZorid::AddWriteBufferInstructions(
    const std::uint8_t* image, std::uint64_t imageSize, std::uint32_t mode, bool flag,
    std::uint32_t transferSize) {
    // The base class adds the download instructions first. Everything below is appended after
    // them, and dataSize is passed back unchanged.
    const std::uint32_t dataSize =
        Zorid::AddWriteBufferInstructions(image, imageSize, mode, flag, transferSize);
    ConcreteSCSIDevice* scsi =
        device.get() != nullptr ? dynamic_cast<ConcreteSCSIDevice*>(device.get()) : nullptr;
    // Reset handling applies only to modes 5 and 7 on a concrete SCSI device typed as a physical
    // drive. Modes 14 and 239, and every other device, go straight to the spin-up steps.
    if ((mode == 5 || mode == 7) && scsi != nullptr &&
        device->HasAttributeValue(QM::ATTR_NAME_TYPE, PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE)) {
        // A drive of SPC-4 may need a reset to run the new microcode; the
        // extended INQUIRY page tells which (a failed read falls back to the
        // safest choice).
        std::uint8_t standard[95] = {};
        ReportStandardInquiry inquiry(standard);
        Core::OperationReturn ignored(QM::ATTR_VALUE_STATUS_SUCCESS);
        // Byte 2 of the standard INQUIRY data is the version. When the read fails or the version
        // differs, no reset is added.
        if (publishCommandStatus(inquiry, *scsi, ignored) && standard[2] == 6) {
            // Without an interface attribute the sleep and reset are added without reading the
            // extended page.
            if (!device->HasAttribute(PD::ATTR_NAME_INTERFACE)) {
                AddInstruction(new CtrlSleepInstruction(kDeferredResetSleep));
                AddInstruction(new CtrlBusDeviceResetInstruction());
            } else if (!device->HasAttributeValue(PD::ATTR_NAME_PROTOCOL,
                                                  PD::ATTR_VALUE_PROTOCOL_SATA)) {
                // Field 2 adds a reset with no sleep and field 1 adds nothing. Fields 0 and 3, and
                // a failed read (-1), add both the sleep and the reset.
                const int field = DeferredActivationField(*scsi);
                if (field == 2) {
                    AddInstruction(new CtrlBusDeviceResetInstruction());
                } else if (field != 1) {
                    AddInstruction(new CtrlSleepInstruction(kDeferredResetSleep));
                    AddInstruction(new CtrlBusDeviceResetInstruction());
                }
            }
        }
    }
    // These three are appended in every case, after any reset: wait, spin the drive up, then test
    // that it is ready.
    AddInstruction(new CtrlSleepInstruction(kDeferredSpinUpSleep));
    AddInstruction(new StartStopUnitInstruction());
    AddInstruction(new TestUnitReadyInstruction());
    return dataSize;
}

std::string PhysicalDriveWriteDeferredUpdate::PhysicalDriveZorid::GetDeviceIdentity() {
    return GetDeviceAttribute(PD::ATTR_NAME_DRIVE_MODEL);
}

std::string PhysicalDriveWriteDeferredUpdate::PhysicalDriveZorid::GetDeviceFirmwareRevision() {
    // Trimming happens before the cut, so surrounding blanks do not use up the 4 characters: "
    // 0123456 " becomes "0123".
    return Common::Trim(GetDeviceAttribute(PD::ATTR_NAME_FIRMWARE_REVISION)).substr(0, 4);
}

std::string PhysicalDriveWriteDeferredUpdate::PhysicalDriveZorid::GetDeviceSerialNumber() {
    return GetDeviceAttribute(PD::ATTR_NAME_SERIAL_NUMBER);
}

std::string PhysicalDriveWriteDeferredUpdate::PhysicalDriveZorid::GetMinimumEngineVersion() {
    // The result is empty without a device, without an interface attribute, or for a protocol
    // other than SATA or SAS; each of those two protocols has its own fixed text.
    if (device.get() == nullptr || !device->HasAttribute(PD::ATTR_NAME_INTERFACE)) {
        return std::string();
    }
    if (device->HasAttributeValue(PD::ATTR_NAME_PROTOCOL, PD::ATTR_VALUE_PROTOCOL_SATA)) {
        return "0102";
    }
    if (device->HasAttributeValue(PD::ATTR_NAME_PROTOCOL, PD::ATTR_VALUE_PROTOCOL_SAS)) {
        return "0101";
    }
    return std::string();
}

// ---- the operation ----------------------------------------------------------

PhysicalDriveWriteDeferredUpdate::PhysicalDriveWriteDeferredUpdate() : Core::DeviceOperation(7) {}

PhysicalDriveWriteDeferredUpdate::~PhysicalDriveWriteDeferredUpdate() = default;

Core::OperationReturn PhysicalDriveWriteDeferredUpdate::SendSegments(Core::OperationReturn result,
                                                                     Schema::PhysicalDrive& drive,
                                                                     std::uint16_t number,
                                                                     const std::uint8_t* packet,
                                                                     std::uint32_t length) {
    // padded and count are ceilings. A 70000-byte packet gives padded 70144 (137 x 512) and count
    // 3 (32768, 32768 and 4464 bytes). padded only reaches the log.
    const std::uint32_t padded =
        (length + kDeferredPadding - 1) / kDeferredPadding * kDeferredPadding;
    const std::uint32_t count = (length + kSegmentSize - 1) / kSegmentSize;
    Common::DebugLog::Printf(Common::DebugLog::DeferredUpdate,
                             "size:%d padded:%d chunksize:%d chunks:%d\n", static_cast<int>(length),
                             static_cast<int>(padded), static_cast<int>(kSegmentSize),
                             static_cast<int>(count));
    // One staging buffer for every segment: the command's own.
    DeferredSegmentCommand segment(0, static_cast<std::uint8_t>(number >> 8), 0,
                                   DeferredSegmentCommand::Buffer::MakeRaw(kSegmentSize));
    BMICDevice& bmic = drive;
    std::uint32_t remaining = length;
    const std::uint8_t* next = packet;
    // Indices run from 1 to count, and the loop ends early once a segment fails, because
    // publishCommandStatus records the failure in result. A zero length makes count 0, sends
    // nothing and returns result as it was passed in.
    for (std::uint32_t i = 1; i <= count && result.IsSuccess(); ++i) {
        const std::uint32_t take = remaining < kSegmentSize ? remaining : kSegmentSize;
        std::uint8_t* staging = segment.dataBuffer.Bytes();
        std::memcpy(staging, next, take);
        // Zeros to the 512-byte boundary, and beyond it too.
        std::memset(staging + take, 0, kSegmentSize - take);
        // The low byte of the drive number goes in bits 31-24, the segment count in 23-16 and the
        // segment index in 15-8; the number's high byte went into the command's constructor. visit
        // bounds the packet to 255 segments, so the 8-bit masks never drop a bit of count or i.
        segment.requestWord = static_cast<std::uint32_t>(number & 0xFF) << 24 |
                              (count & 0xFF) << 16 | (i & 0xFF) << 8;
        publishCommandStatus(segment, bmic, result);
        Common::DebugLog::Printf(Common::DebugLog::DeferredUpdate,
                                 result.IsSuccess() ? "Zorid segment %d/%d transferred"
                                                    : "Zorid segment %d/%d transfer FAILED",
                                 static_cast<int>(i), static_cast<int>(count));
        next += take;
        remaining -= take;
    }
    return result;
}

Core::OperationReturn PhysicalDriveWriteDeferredUpdate::QueueUpdate(Core::OperationReturn result,
                                                                    Schema::PhysicalDrive& drive,
                                                                    std::uint16_t number) {
    Common::DebugLog::Printf(2, "Queuing update on next reboot");
    // The queue command takes the full 16-bit drive number, whereas the segments split it across
    // two fields.
    DeferredQueueCommand queue(number);
    std::uint8_t* value = queue.dataBuffer.Bytes();
    for (int i = 0; i < 4; ++i) {
        value[i] = static_cast<std::uint8_t>(kDeferredQueueValue >> (8 * i));
    }
    BMICDevice& bmic = drive;
    publishCommandStatus(queue, bmic, result);
    return result;
}

Core::OperationReturn PhysicalDriveWriteDeferredUpdate::visit(Schema::PhysicalDrive& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    // finish logs the final outcome and returns result, so every exit below reports exactly once.
    const auto finish = [&result]() {
        Common::DebugLog::Printf(2, "%s", result.IsSuccess() ? "Flash succeeded" : "Flash failed");
        return result;
    };
    const auto invalid = [&](const char* name) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, name, result);
        return finish();
    };
    // Both missing arguments are published before returning, so the caller sees every absent name
    // at once.
    if (!HasArgument(RP::ATTR_NAME_BUFFER_ADDRESS)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, RP::ATTR_NAME_BUFFER_ADDRESS,
                              result);
    }
    if (!HasArgument(RP::ATTR_NAME_BUFFER_SIZE)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, RP::ATTR_NAME_BUFFER_SIZE,
                              result);
    }
    if (!result.IsSuccess()) {
        return finish();
    }

    // Every value that would wrap or address nothing is refused before
    // anything is sent: a wrapped length or segment number queues part of
    // an image.
    std::uint32_t transfer = kDefaultTransferSize;
    // An explicit transfer size must be from 1 to kMaxTransferSize; without one,
    // kDefaultTransferSize is used.
    if (HasArgument(RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE)) {
        std::uint64_t parsed = 0;
        if (!DriveFlash::ParseDecimal(GetArgument(RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE),
                                      kMaxTransferSize, parsed) ||
            parsed == 0) {
            return invalid(RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE);
        }
        transfer = static_cast<std::uint32_t>(parsed);
    }
    std::uint64_t mode = 7;
    // Only the mode text is trimmed before parsing. An absent mode keeps 7, the default
    // GetCapabilities marks.
    if (HasArgument(RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE) &&
        (!DriveFlash::ParseDecimal(Common::Trim(GetArgument(RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE)),
                                   0xFF, mode) ||
         !IsDeferredMode(mode))) {
        return invalid(RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE);
    }
    std::uint64_t size = 0;
    // The size must be nonzero and below 16 MiB so every WRITE BUFFER offset and length fits 24
    // bits.
    if (!DriveFlash::ParseDecimal(GetArgument(RP::ATTR_NAME_BUFFER_SIZE), 0xFFFFFFFFu, size) ||
        size == 0 || size >= kDeferredImageLimit) {
        return invalid(RP::ATTR_NAME_BUFFER_SIZE);
    }
    std::uint64_t address = 0;
    // The address is read as a pointer to the caller's image in this process; it is bounded by the
    // pointer width and must not be zero.
    if (!DriveFlash::ParseDecimal(GetArgument(RP::ATTR_NAME_BUFFER_ADDRESS),
                                  std::numeric_limits<std::uintptr_t>::max(), address) ||
        address == 0) {
        return invalid(RP::ATTR_NAME_BUFFER_ADDRESS);
    }
    std::uint16_t number = 0;
    // A drive without a usable number is reported as an operation failure, not as an argument
    // error.
    if (!DeferredUpdate::DriveNumber(device, number)) {
        result = Core::OperationReturn(QM::ATTR_VALUE_STATUS_FAILURE);
        return finish();
    }

    // The segment number and count travel in 8 bits each. The packet holds
    // at least the head, a REQUEST SENSE, the pieces of the image (and the
    // activation of mode 14), a sleep, START STOP UNIT and TEST UNIT READY:
    // a packet that cannot fit is refused before the drive is asked anything.
    const std::uint64_t pieces =
        mode == 5 ? 1 : (static_cast<std::uint64_t>(size) + transfer - 1) / transfer;
    const std::uint64_t least = ZoridPacket::kFixedPacketSize + static_cast<std::uint64_t>(size) +
                                ZoridPacket::kRecordSize * (pieces + (mode == 14 ? 5 : 4));
    if (least > std::uint64_t(kMaxSegments) * kSegmentSize) {
        return invalid(RP::ATTR_NAME_BUFFER_SIZE);
    }
    const auto* image = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
    PhysicalDriveZorid packet;
    // Build receives a shared handle on the drive, possibly a clone, and a build failure is
    // reported against the size argument.
    if (!packet.Build(DriveFlash::SharedDevice(device), image, static_cast<std::uint64_t>(size),
                      static_cast<std::uint32_t>(mode), false, transfer)) {
        return invalid(RP::ATTR_NAME_BUFFER_SIZE);
    }
    // The built packet is checked again, because the estimate above counts only the least the
    // packet can hold.
    if (packet.GetPacketSize() > kMaxSegments * kSegmentSize) {
        return invalid(RP::ATTR_NAME_BUFFER_SIZE);
    }
    // The dump is taken before sending but reaches the log only when a segment fails.
    std::string dump;
    packet.Dump(dump);
    Common::DebugLog::Printf(2, "Flash Started Zorid Deferred");
    result = SendSegments(result, device, number, packet.GetPacket(), packet.GetPacketSize());
    if (!result.IsSuccess()) {
        for (std::size_t at = 0; at < dump.size(); at += kDeferredDumpPiece) {
            Common::DebugLog::Printf(Common::DebugLog::DeferredUpdate, "\n%s",
                                     dump.substr(at, kDeferredDumpPiece).c_str());
        }
    } else {
        // The update is queued only after every segment succeeded, so a partial packet is never
        // marked for the reboot.
        result = QueueUpdate(result, device, number);
    }
    return finish();
}

Common::shared_ptr<Core::Capability>
PhysicalDriveWriteDeferredUpdate::GetCapabilities(Common::shared_ptr<Core::Device> /*device*/) {
    // The address is an open numeric class with one empty instance. The mode is a closed class
    // with instances 5, 7, 14 and 239, where 7 is both default and current.
    DeferredNode root(new Core::Capability());
    DeferredNode address = DeferredNumericClass(RP::ATTR_NAME_BUFFER_ADDRESS);
    address->AddCapability(DriveFlash::MakeInstance(Core::AttributeValue(""), false, false));
    root->AddCapability(address);
    DeferredNode modes = DriveFlash::MakeClass(RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE,
                                               QM::ATTR_VALUE_INSTANCE_TYPE_STRING,
                                               QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    for (std::uint8_t mode : {5, 7, 14, 239}) {
        DeferredNode instance =
            DriveFlash::MakeInstance(Core::AttributeValue(mode), mode == 7, mode == 7);
        DeferredNode size = DeferredNumericClass(RP::ATTR_NAME_BUFFER_SIZE);
        DriveFlash::PublishMaximum(*size, mode == 5 ? "16777215" : "4294967295");
        size->AddCapability(DriveFlash::MakeInstance(Core::AttributeValue(""), false, false));
        instance->AddCapability(size);
        // Mode 5 offers no transfer size, in line with visit counting a single piece for it.
        if (mode != 5) {
            DeferredNode transfer = DeferredNumericClass(RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE);
            DriveFlash::PublishMaximum(*transfer, Common::ToString(kMaxTransferSize));
            transfer->AddCapability(
                DriveFlash::MakeInstance(Core::AttributeValue(kDefaultTransferSize), true, true));
            instance->AddCapability(transfer);
        }
        modes->AddCapability(instance);
    }
    root->AddCapability(modes);
    return root;
}

std::string PhysicalDriveWriteDeferredUpdate::GetOperationName() {
    return RP::OPERATION_PHYSICAL_DRIVE_WRITE_DEFERRED_UPDATE;
}

int PhysicalDriveWriteDeferredUpdate::GetCategory() {
    return CATEGORY_WRITE;
}

// Every call returns a new filter that only forwards to DeferredUpdate::EvaluateWriteFilter.
Common::shared_ptr<Core::Filter> PhysicalDriveWriteDeferredUpdate::pFilterImpl() {
    class SenseDeferredUpdateFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            return DeferredUpdate::EvaluateWriteFilter(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new SenseDeferredUpdateFilter());
}

} // namespace Operations
