/*
 * Flashes drive firmware from an image in caller memory. GetCapabilities publishes the argument
 * schema by drive kind: SCSI write-buffer modes, plus ATA download-microcode subcommands for SATA,
 * or commit actions and firmware slots for an NVMe non-Ravelin drive. The visits route to
 * FlashScsiAta or FlashNvme and stamp the drive's unique id on the result. FlashScsiAta validates
 * mode, address, size and piece size before sending one command, or a download followed by an
 * activation. FlashNvme validates action and slot, downloads in 4096-byte pieces when the action
 * needs an image, commits, and turns a reset-pending refusal into success. The filter gates on
 * controller state, drive status and SED lock.
 */
#include "projects/RUVADEZO/operations/writeflashphysicaldrive.h"

#include <cstdint>
#include <limits>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/driveflashsupport.h"
#include "projects/RUVADEZO/operations/filtercontrollerstatus.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace PT = Interface::PassThru;
namespace RP = Interface::RuvadEzo::PhysicalDrive;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace NR = Interface::ZivozudIzo::NonRavelinPhysicalDrive;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
using Node = Common::shared_ptr<Core::Capability>;
using DevicePtr = Common::shared_ptr<Core::Device>;

// The piece size, 32768 bytes, used when a segmented mode gets no transfer size argument. It is
// also published as the marked default instance.
constexpr std::uint32_t kDefaultTransferSize = 0x8000;
constexpr std::uint32_t kAtaBlock = 512;
// ATA counts whole 512-byte blocks in 16 bits, so an ATA image can be at most 65535 × 512 =
// 33553920 bytes.
constexpr std::uint32_t kAtaMaxBlocks = 0xFFFF;
constexpr const char* kAtaBufferMaximum = "130560";

using DriveFlash::MakeClass;
using DriveFlash::MakeInstance;
using DriveFlash::PublishMaximum;

// The buffer size class with `maximum` as its published ceiling and an empty default. Mode 5
// passes the drive's transfer maximum; segmented modes pass the 32-bit limit.
Node BlankSizeClass(const std::string& maximum) {
    Node size = MakeClass(RP::ATTR_NAME_BUFFER_SIZE, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                          QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    PublishMaximum(*size, maximum);
    size->AddCapability(MakeInstance(Core::AttributeValue(""), false, false));
    return size;
}

bool IsNvme(Core::Device& drive) {
    return drive.HasAttributeValue(PD::ATTR_NAME_PROTOCOL, PD::ATTR_VALUE_PROTOCOL_NVME);
}

bool IsType(Core::Device& device, const char* type) {
    return device.HasAttributeValue(QM::ATTR_NAME_TYPE, type);
}

// SCSI write-buffer modes accepted here. Modes 7, 14 and 239 are shared with ATA, and 5 is SCSI
// only. Mode 15 is in neither list, so it is sent only as the activation after 239.
bool IsScsiMode(std::uint64_t mode) {
    return mode == 5 || mode == 7 || mode == 14 || mode == 239;
}

// ATA subcommands accepted here; 3 is ATA only.
bool IsAtaMode(std::uint64_t mode) {
    return mode == 3 || mode == 7 || mode == 14 || mode == 239;
}

// Whether the mode sends the whole image in one command.
bool IsWhole(bool ata, std::uint64_t mode) {
    // ATA 7 and SCSI 5 send the image in one command, so the size itself must fit the drive's
    // maximum. Every other known mode cuts it into transfer-sized pieces.
    return ata ? mode == 7 : mode == 5;
}

// 1024 dwords, so each NVMe download piece is 4096 bytes.
constexpr std::uint32_t kNvmePieceDwords = 1024;
constexpr std::uint32_t kNvmeCommitTimeout = DriveFlash::kFlashCommandTimeout;
constexpr std::uint32_t kNvmeMaxSlot = 7;

// Maps commit-action text to code in both directions. Codes 0 to 3 serve the direct route and 256
// and 512 the Windows route, split by the `code >= 256` tests below.
struct CommitActionRow {
    std::uint32_t code;
    const char* text;
};
const CommitActionRow kCommitActions[] = {
    {0, RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_NO_ACTIVATE},
    {1, RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE_ON_RESET},
    {2, RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_ON_RESET},
    {3, RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_WITHOUT_RESET},
    {256, RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE},
    {512, RP::ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE},
};

bool IsKnownCommitAction(const std::string& text) {
    for (const CommitActionRow& row : kCommitActions) {
        if (text == row.text) {
            return true;
        }
    }
    return false;
}

// Actions that download an image before committing. The others commit without a download and take
// no buffer arguments.
bool Downloads(std::uint32_t code) {
    return code == 0 || code == 1 || code == 512;
}

// A null controller counts as the direct route.
bool UsesWindowsRoute(const DevicePtr& controller) {
    return controller &&
           controller->HasAttributeValue(HB::ATTR_NAME_NVME_DATA_EXTRACTION_METHOD,
                                         HB::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK);
}

void PublishResetRequired(Core::OperationReturn& result, const char* value) {
    result.SetAttribute(Core::Attribute(RP::ATTR_NAME_NVME_RESET_REQUIRED_TO_ACTIVATE_FW,
                                        Core::AttributeValue(value)));
}

// The reset a refused commit names: NVMe command-specific status (type 1)
// codes 0x0B, 0x10 and 0x11 say the image was taken and waits for that
// reset. Null for any other status.
const char* ResetRequiredByStatus(std::uint64_t status) {
    // The high byte is the status type. For example, status 267 (0x10B) has type 1 and code 0x0B,
    // which maps to a conventional reset.
    if ((status >> 8) != 1) {
        return nullptr;
    }
    switch (status & 0xFF) {
    case 0x0B:
        return RP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_CONVENTIONAL;
    case 0x10:
        return RP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_NVM_SUBSYSTEM;
    case 0x11:
        return RP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_RESET;
    default:
        return nullptr;
    }
}

} // namespace

WriteFlashPhysicalDrive::WriteFlashPhysicalDrive() : Core::DeviceOperation(7) {}

WriteFlashPhysicalDrive::~WriteFlashPhysicalDrive() = default;

// Non-Ravelin drives always get kMax24; every other drive, null included, defers to DriveFlash.
std::uint32_t WriteFlashPhysicalDrive::GetMaximumTransferSize(DevicePtr drive) {
    if (drive && IsType(*drive, NR::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE)) {
        return DriveFlash::kMax24;
    }
    return DriveFlash::MaximumTransferSize(drive);
}

// A named numeric class capped at the drive's transfer maximum, with 32768 marked as the default.
Node WriteFlashPhysicalDrive::BuildTransferSizeClass(DevicePtr drive, const char* name) {
    Node size =
        MakeClass(name, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC, QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    PublishMaximum(*size, Common::ToString(GetMaximumTransferSize(drive)));
    size->AddCapability(MakeInstance(Core::AttributeValue(kDefaultTransferSize), true, true));
    return size;
}

// For an NVMe drive only mode 239 is listed, marked as the default. Otherwise modes 5, 7, 14 and
// 239 are listed with 7 marked. Mode 5 carries no transfer size because it sends the whole image.
Node WriteFlashPhysicalDrive::BuildScsiAtaCapabilities(DevicePtr drive) {
    Node root(new Core::Capability());
    if (!drive) {
        return root;
    }
    Node address = MakeClass(RP::ATTR_NAME_BUFFER_ADDRESS, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                             QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    address->AddCapability(MakeInstance(Core::AttributeValue(""), false, false));
    root->AddCapability(address);

    const std::string maximum = Common::ToString(GetMaximumTransferSize(drive));
    Node modes =
        MakeClass(RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, QM::ATTR_VALUE_INSTANCE_TYPE_STRING,
                  QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    const bool nvme = IsNvme(*drive);
    for (std::uint8_t mode : {5, 7, 14, 239}) {
        if (nvme && mode != 239) {
            continue;
        }
        const bool marked = nvme || mode == 7;
        Node instance = MakeInstance(Core::AttributeValue(mode), marked, marked);
        if (mode != 5) {
            instance->AddCapability(
                BuildTransferSizeClass(drive, RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE));
        }
        // Mode 5's size is capped at the drive maximum; the segmented modes allow up to 4294967295
        // bytes.
        instance->AddCapability(BlankSizeClass(mode == 5 ? maximum : std::string("4294967295")));
        modes->AddCapability(instance);
    }
    root->AddCapability(modes);

    // ATA subcommands are offered only for SATA, with none marked. Subcommand 7 sends the whole
    // image, so it has no transfer size.
    if (drive->HasAttributeValue(PD::ATTR_NAME_PROTOCOL, PD::ATTR_VALUE_PROTOCOL_SATA)) {
        Node subs =
            MakeClass(RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND,
                      QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC, QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
        for (std::uint8_t sub : {3, 7, 14, 239}) {
            Node instance = MakeInstance(Core::AttributeValue(sub), false, false);
            if (sub != 7) {
                instance->AddCapability(BuildTransferSizeClass(
                    drive, RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE));
            }
            instance->AddCapability(BlankSizeClass(kAtaBufferMaximum));
            subs->AddCapability(instance);
        }
        root->AddCapability(subs);
    }
    return root;
}

// Physical drives always get the SCSI/ATA schema, and non-Ravelin drives choose by protocol. Any
// other device gets an empty root.
Node WriteFlashPhysicalDrive::GetCapabilities(DevicePtr device) {
    if (device && IsType(*device, PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE)) {
        return BuildScsiAtaCapabilities(device);
    }
    if (device && IsType(*device, NR::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE)) {
        return IsNvme(*device) ? BuildNvmeCapabilities(device) : BuildScsiAtaCapabilities(device);
    }
    return Node(new Core::Capability());
}

Core::OperationReturn WriteFlashPhysicalDrive::FlashScsiAta(DevicePtr drive) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    // Only the presence of the ATA subcommand argument picks the ATA road; a SCSI mode argument is
    // then ignored.
    const bool ata = HasArgument(RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND);
    // Both roads send through SCSIDevice, so a drive that is not one is unreachable.
    SCSIDevice* scsi = drive ? dynamic_cast<SCSIDevice*>(drive.get()) : nullptr;
    if (scsi == nullptr) {
        return Core::OperationReturn(QM::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    }
    // Publishes ARGUMENT_INVALID naming the argument and returns a copy of `result` for an
    // immediate return.
    const auto invalid = [&result](const char* name) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, name, result);
        return result;
    };
    // The mode travels in one CDB byte: a text that is not a decimal of that
    // range is refused rather than cut to 8 bits.
    const char* modeName = ata ? RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND
                               : RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE;
    // The mode used when no argument is given: 7 for an NVMe drive on this road, 239 otherwise.
    std::uint64_t mode = IsNvme(*drive) ? 7 : 239;
    if (HasArgument(modeName) && !DriveFlash::ParseDecimal(GetArgument(modeName), 0xFF, mode)) {
        return invalid(modeName);
    }
    // Every mode but 15 needs address and size. Both missing ones are published before the single
    // return below.
    if (mode != 15) {
        if (!HasArgument(RP::ATTR_NAME_BUFFER_ADDRESS)) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
                                  RP::ATTR_NAME_BUFFER_ADDRESS, result);
        }
        if (!HasArgument(RP::ATTR_NAME_BUFFER_SIZE)) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, RP::ATTR_NAME_BUFFER_SIZE,
                                  result);
        }
    }
    if (!result.IsSuccess()) {
        return result;
    }

    // The image's place and length, checked before anything is sent: the
    // command classes only refuse them without a status of their own, which
    // would read as a failing drive.
    const bool known = ata ? IsAtaMode(mode) : IsScsiMode(mode);
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint64_t transfer = 0;
    if (known) {
        const std::uint32_t maximum = GetMaximumTransferSize(drive);
        // Bounding by uintptr_t keeps the later integer-to-pointer cast lossless; address 0 is
        // refused.
        if (!DriveFlash::ParseDecimal(GetArgument(RP::ATTR_NAME_BUFFER_ADDRESS),
                                      std::numeric_limits<std::uintptr_t>::max(), address) ||
            address == 0) {
            return invalid(RP::ATTR_NAME_BUFFER_ADDRESS);
        }
        if (!DriveFlash::ParseDecimal(GetArgument(RP::ATTR_NAME_BUFFER_SIZE), 0xFFFFFFFFu, size) ||
            size == 0) {
            return invalid(RP::ATTR_NAME_BUFFER_SIZE);
        }
        // ATA counts whole 512-byte blocks in 16-bit fields.
        if (ata && (size % kAtaBlock != 0 || size / kAtaBlock > kAtaMaxBlocks)) {
            return invalid(RP::ATTR_NAME_BUFFER_SIZE);
        }
        // A whole-image mode sends the image as one piece, so the size is held to the drive
        // maximum.
        if (IsWhole(ata, mode)) {
            transfer = size;
            if (size > maximum) {
                return invalid(RP::ATTR_NAME_BUFFER_SIZE);
            }
        } else {
            const char* transferName =
                ata ? RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE
                    : RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE;
            // The piece is bounded by the drive maximum, and ATA pieces must be whole blocks. The
            // default of 32768 is 64 blocks.
            transfer = kDefaultTransferSize;
            if (HasArgument(transferName) &&
                (!DriveFlash::ParseDecimal(GetArgument(transferName), maximum, transfer) ||
                 transfer == 0 || (ata && transfer % kAtaBlock != 0))) {
                return invalid(transferName);
            }
            // SCSI segmented transfers must also pass DriveFlash::SegmentsFit24 for this size and
            // piece; a failure is reported against the buffer size.
            if (!ata && !DriveFlash::SegmentsFit24(static_cast<std::uint32_t>(size),
                                                   static_cast<std::uint32_t>(transfer))) {
                return invalid(RP::ATTR_NAME_BUFFER_SIZE);
            }
        }
    }

    // The address argument is used directly as the image pointer in this process.
    const auto* image = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
    const std::uint8_t modeByte = static_cast<std::uint8_t>(mode);
    const std::uint32_t length = static_cast<std::uint32_t>(size);
    const std::uint32_t piece = static_cast<std::uint32_t>(transfer);
    const char* const road = ata ? "ATA DOWNLOAD UCODE" : "SCSI WRITE BUFFER";
    Common::DebugLog::Printf(2, "Flash started %s - mode:0x%02X", road,
                             static_cast<unsigned int>(modeByte));
    // Builds the road's command with the flash timeout, and publishCommandStatus records the
    // outcome in `result`.
    const auto send = [&](std::uint8_t code, const std::uint8_t* data, std::uint32_t bytes,
                          std::uint32_t chunk) {
        if (ata) {
            FlashATAPhysicalDriveFirmware command(code, data, bytes, chunk);
            command.SetTimeout(DriveFlash::kFlashCommandTimeout);
            publishCommandStatus(command, *scsi, result);
        } else {
            FlashPhysicalDriveFirmware command(code, data, bytes, chunk, 0);
            command.SetTimeout(DriveFlash::kFlashCommandTimeout);
            publishCommandStatus(command, *scsi, result);
        }
    };
    // Mode 239 downloads in pieces with 14, then activates with 15 and no data. The activation is
    // skipped if the download failed.
    if (mode == 239) {
        send(14, image, length, piece);
        if (result.IsSuccess()) {
            Common::DebugLog::Printf(2, "Activating firmware %s", road);
            send(15, nullptr, 0, 0);
        }
    } else if (ata ? IsAtaMode(mode) : IsScsiMode(mode)) {
        // Other known modes are sent as given. For example, SCSI 5 sends the whole image in one
        // command and ATA 3 sends it in pieces.
        send(modeByte, image, length, piece);
    } else {
        result = Core::OperationReturn(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID);
    }
    Common::DebugLog::Printf(2, "%s", result.IsSuccess() ? "Flash succeeded" : "Flash failed");
    return result;
}

std::uint32_t WriteFlashPhysicalDrive::GetDefaultCommitAction(DevicePtr drive) {
    // The default follows the route, 512 on Windows and 0 otherwise, so it always passes
    // FlashNvme's route check.
    return UsesWindowsRoute(FindParentController(drive)) ? 512 : 0;
}

// Unknown text also yields 0, the same as the first row, so FlashNvme checks IsKnownCommitAction
// separately.
std::uint32_t WriteFlashPhysicalDrive::CommitActionFromText(const std::string& text) {
    for (const CommitActionRow& row : kCommitActions) {
        if (text == row.text) {
            return row.code;
        }
    }
    return 0;
}

// An unknown code falls back to the first row's text.
std::string WriteFlashPhysicalDrive::CommitActionToText(std::uint32_t code) {
    for (const CommitActionRow& row : kCommitActions) {
        if (code == row.code) {
            return row.text;
        }
    }
    return kCommitActions[0].text;
}

std::uint8_t WriteFlashPhysicalDrive::GetInt8Argument(Core::DeviceOperation& operation,
                                                      const char* name) {
    // Returns 0 when the argument is absent.
    return operation.HasArgument(name) ? Common::StringToInt8(operation.GetArgument(name)) : 0;
}

Node WriteFlashPhysicalDrive::BuildNvmeCapabilities(DevicePtr drive) {
    Node root(new Core::Capability());
    if (!drive) {
        return root;
    }
    const bool hasCount = drive->HasAttribute(NR::ATTR_NAME_NVME_FW_SLOT_COUNT);
    const std::string countText = drive->GetAttribute(NR::ATTR_NAME_NVME_FW_SLOT_COUNT);
    // Listing starts at slot 2 when the drive reports a count other than "1" and slot 1 is
    // read-only.
    const std::uint32_t first =
        hasCount && countText != "1" &&
                drive->IsAttributeTrue(NR::ATTR_NAME_NVME_FW_SLOT_1_READ_ONLY)
            ? 2
            : 1;
    // Without a count attribute only slot 1 is listed. An unparsable count makes `last` 0, so no
    // slot is listed. For example, count "3" with a read-only slot 1 lists 2 and 3, with 2 marked.
    std::uint64_t last = 1;
    if (hasCount && !DriveFlash::ParseDecimal(countText, 0xFFFF, last)) {
        last = 0;
    }
    // The count is device data; a commit carries the slot in 3 bits.
    if (last > kNvmeMaxSlot) {
        last = kNvmeMaxSlot;
    }
    Node slots = MakeClass(RP::ATTR_NAME_NVME_FIRMWARE_SLOT, QM::ATTR_VALUE_INSTANCE_TYPE_STRING,
                           QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    for (std::uint32_t slot = first; slot <= last; ++slot) {
        slots->AddCapability(
            MakeInstance(Core::AttributeValue(Common::ToString(slot)), slot == first, false));
    }

    const bool windows = UsesWindowsRoute(FindParentController(drive));
    const std::uint32_t defaultCode = GetDefaultCommitAction(drive);
    Node actions =
        MakeClass(RP::ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION, QM::ATTR_VALUE_INSTANCE_TYPE_STRING,
                  QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    // Action 3 is dropped for a drive that says it cannot activate without a reset. The route test
    // keeps 256 and 512 on Windows, and 0 to 3 elsewhere.
    for (const CommitActionRow& row : kCommitActions) {
        if (row.code == 3 &&
            drive->IsAttributeFalse(NR::ATTR_NAME_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT)) {
            continue;
        }
        if (windows != (row.code >= 256)) {
            continue;
        }
        const bool marked = row.code == defaultCode;
        Node instance = MakeInstance(Core::AttributeValue(row.text), marked, marked);
        // Download actions carry address and size classes. The size runs from 4 to 4294967292, the
        // largest multiple of 4 in 32 bits.
        if (Downloads(row.code)) {
            Node address =
                MakeClass(RP::ATTR_NAME_BUFFER_ADDRESS, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                          QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
            address->AddCapability(MakeInstance(Core::AttributeValue(""), false, false));
            instance->AddCapability(address);
            Node size = BlankSizeClass("4294967292");
            size->SetAttribute(
                Core::Attribute(QM::ATTR_NAME_MINIMUM_VALUE, Core::AttributeValue("4")));
            instance->AddCapability(size);
        }
        actions->AddCapability(instance);
    }
    root->AddCapability(actions);
    root->AddCapability(slots);
    return root;
}

Core::OperationReturn WriteFlashPhysicalDrive::FlashNvme(DevicePtr drive) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    const auto fail = [&result](const char* status) {
        result = Core::OperationReturn(status);
        return result;
    };
    if (!drive) {
        return fail(QM::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    }
    // Starts from the route's default action; a commit-action argument replaces it below.
    std::string actionText = CommitActionToText(GetDefaultCommitAction(drive));
    const DevicePtr controller = FindParentController(drive);
    if (!controller) {
        return fail(QM::ATTR_VALUE_STATUS_FAILURE);
    }
    const bool windows = UsesWindowsRoute(controller);
    std::string nodeName;
    if (windows) {
        // The Windows route addresses the drive by its device node name, so a drive without one is
        // unreachable.
        if (!drive->HasAttribute(HB::ATTR_NAME_DEVICE_NODE_NAME)) {
            return fail(QM::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
        }
        nodeName = drive->GetAttribute(HB::ATTR_NAME_DEVICE_NODE_NAME);
    }
    NVMEDevice* nvme = dynamic_cast<NVMEDevice*>(drive.get());
    if (nvme == nullptr) {
        return fail(QM::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    }
    if (HasArgument(RP::ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION)) {
        actionText = GetArgument(RP::ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION);
    }
    // Read before the text is validated, because unknown text would otherwise pass as code 0.
    const std::uint32_t code = CommitActionFromText(actionText);
    if (!IsKnownCommitAction(actionText)) {
        return fail(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID);
    }
    // Repeats the schema's rules so an action the schema hid is refused here too.
    if (code == 3 &&
        drive->IsAttributeFalse(NR::ATTR_NAME_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT)) {
        return fail(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID);
    }
    if (windows != (code >= 256)) {
        return fail(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID);
    }
    // The slot travels in 3 bits: a text that is not a decimal of 0 to 7 is
    // refused rather than cut.
    std::uint64_t slot = windows ? 1 : 0;
    if (HasArgument(RP::ATTR_NAME_NVME_FIRMWARE_SLOT) &&
        !DriveFlash::ParseDecimal(GetArgument(RP::ATTR_NAME_NVME_FIRMWARE_SLOT), kNvmeMaxSlot,
                                  slot)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
                              RP::ATTR_NAME_NVME_FIRMWARE_SLOT, result);
        return result;
    }
    if (Downloads(code)) {
        if (!HasArgument(RP::ATTR_NAME_BUFFER_ADDRESS)) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
                                  RP::ATTR_NAME_BUFFER_ADDRESS, result);
            return result;
        }
        if (!HasArgument(RP::ATTR_NAME_BUFFER_SIZE)) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, RP::ATTR_NAME_BUFFER_SIZE,
                                  result);
            return result;
        }
        std::uint64_t address = 0;
        std::uint64_t size = 0;
        // The image goes out as dwords, so the size must be a positive multiple of 4. For example,
        // 10000 bytes becomes 2500 dwords sent with a piece size of 1024 dwords.
        if (!DriveFlash::ParseDecimal(GetArgument(RP::ATTR_NAME_BUFFER_ADDRESS),
                                      std::numeric_limits<std::uintptr_t>::max(), address) ||
            !DriveFlash::ParseDecimal(GetArgument(RP::ATTR_NAME_BUFFER_SIZE), 0xFFFFFFFFu, size) ||
            address == 0 || size == 0 || size % 4 != 0) {
            return fail(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID);
        }
        Common::DebugLog::Printf(2, "NVMe Download transfer size = %u B",
                                 static_cast<unsigned int>(kNvmePieceDwords * 4));
        const auto* image =
            reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
        const std::uint32_t dwords = static_cast<std::uint32_t>(size / 4);
        if (windows) {
            WindowsSDK10NVMEFirmwareDownload download(nodeName, image, dwords, kNvmePieceDwords);
            publishCommandStatus(download, *nvme, result);
        } else {
            NVMEFirmwareDownload download(image, dwords, kNvmePieceDwords);
            publishCommandStatus(download, *nvme, result);
        }
    }
    // A failed download skips the commit entirely.
    if (!result.IsSuccess()) {
        return result;
    }
    Common::DebugLog::Printf(2, "NVMe Commit action = %u, slot = %u",
                             static_cast<unsigned int>(code), static_cast<unsigned int>(slot));
    const std::uint8_t slotByte = static_cast<std::uint8_t>(slot);
    bool committed = false;
    if (windows) {
        // The Windows commit takes only the slot, while the direct commit also carries the action
        // code.
        WindowsSDK10NVMEFirmwareCommit commit(nodeName, slotByte, kNvmeCommitTimeout);
        committed = publishCommandStatus(commit, *nvme, result);
    } else {
        NVMEFirmwareCommit commit(static_cast<std::uint8_t>(code), slotByte, kNvmeCommitTimeout);
        committed = publishCommandStatus(commit, *nvme, result);
    }
    // After a successful commit, actions 1 and 2 publish that a reset is needed, 3 publishes that
    // none is, and the others publish nothing.
    if (committed) {
        if (code == 1 || code == 2) {
            PublishResetRequired(result, RP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_RESET);
        } else if (code == 3) {
            PublishResetRequired(result, RP::ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_NONE);
        }
        return result;
    }
    // A commit refused only for want of a reset has taken the image: it
    // succeeded, and the caller learns which reset activates it rather than
    // flashing again.
    std::uint64_t status = 0;
    const char* reset = nullptr;
    // The command status is read back as decimal text bounded by 0xFFFF; anything unparsable
    // leaves no reset named.
    if (result.HasAttribute(QM::ATTR_NAME_NVME_COMMAND_STATUS) &&
        DriveFlash::ParseDecimal(result.GetAttribute(QM::ATTR_NAME_NVME_COMMAND_STATUS), 0xFFFF,
                                 status)) {
        reset = ResetRequiredByStatus(status);
    }
    // Only the STATUS attribute is overwritten with success; the command status stays on the
    // result beside the reset required.
    if (reset != nullptr) {
        PublishResetRequired(result, reset);
        result.SetAttribute(Core::Attribute(QM::ATTR_NAME_STATUS,
                                            Core::AttributeValue(QM::ATTR_VALUE_STATUS_SUCCESS)));
    }
    return result;
}

Core::OperationReturn WriteFlashPhysicalDrive::visit(Schema::PhysicalDrive& device) {
    // Schema physical drives always take the SCSI/ATA road, including NVMe-protocol ones, whose
    // default mode is 7.
    Core::OperationReturn result = FlashScsiAta(DriveFlash::SharedDevice(device));
    result.SetAttribute(
        Core::Attribute(QM::ATTR_NAME_UNIQUE_ID,
                        Core::AttributeValue(device.GetAttribute(QM::ATTR_NAME_UNIQUE_ID))));
    return result;
}

Core::OperationReturn WriteFlashPhysicalDrive::visit(Schema::NonRavelinPhysicalDrive& device) {
    const DevicePtr self = DriveFlash::SharedDevice(device);
    // Non-Ravelin drives choose the road by protocol, matching the schema GetCapabilities
    // publishes for them.
    Core::OperationReturn result = IsNvme(device) ? FlashNvme(self) : FlashScsiAta(self);
    result.SetAttribute(
        Core::Attribute(QM::ATTR_NAME_UNIQUE_ID,
                        Core::AttributeValue(device.GetAttribute(QM::ATTR_NAME_UNIQUE_ID))));
    return result;
}

std::string WriteFlashPhysicalDrive::GetOperationName() {
    return RP::OPERATION_WRITE_FLASH_PHYSICAL_DRIVE;
}

int WriteFlashPhysicalDrive::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashPhysicalDrive::pFilterImpl() {
    class WriteFlashPhysicalDriveFilter : public Core::Filter {
    public:
        // Physical drives must pass controller status, the activation filter with 1, and report
        // status OK. Non-Ravelin drives skip those checks, and other types are not applicable. A
        // SED-locked drive is refused last, over any earlier availability.
        Core::FilterReturn Evaluate(DevicePtr device) override {
            Core::FilterReturn result;
            if (!device) {
                result.SetUnavailableReason(
                    QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE);
                return result;
            }
            if (IsType(*device, PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE)) {
                FilterControllerStatus status;
                // Runs the controller status filter against the drive itself, so its verdict
                // covers the drive's controller.
                result = Core::Filter::Evaluate(status, device);
                if (result.IsAvailable()) {
                    // A drive is not flashed while its controller activates,
                    // or waits to activate, new firmware of its own.
                    FilterOFAStatus ofa(1);
                    result = Core::Filter::Evaluate(ofa, device);
                }
                if (result.IsAvailable() &&
                    !device->HasAttributeValue(QM::ATTR_NAME_STATUS, PD::ATTR_VALUE_STATUS_OK)) {
                    result.SetUnavailableReason(
                        PT::ATTR_VALUE_UNAVAILABLE_REASON_HAS_FAILED_PHYSICAL_DRIVE);
                }
            } else if (!IsType(*device, NR::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE)) {
                result.SetUnavailableReason(
                    QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE);
            }
            if (result.IsAvailable() &&
                device->HasAttributeValue(PD::ATTR_NAME_DRIVE_SED_SECURITY_STATUS,
                                          PD::ATTR_VALUE_DRIVE_SED_SECURITY_STATUS_LOCKED)) {
                result.SetUnavailableReason(
                    QM::ATTR_VALUE_UNAVAILABLE_REASON_PHYSICAL_DRIVE_SED_LOCKED);
            }
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteFlashPhysicalDriveFilter());
}

} // namespace Operations
