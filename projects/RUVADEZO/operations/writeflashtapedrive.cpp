/*
 * Validates the caller's WRITE BUFFER arguments for a tape drive, sends the firmware image in one
 * or two flash commands, and publishes the argument tree that describes those arguments.
 * GetCapabilities and visit apply the same limits. The drive's maximum transfer, from DriveFlash,
 * bounds the transfer size of segmented modes and the whole image of the other modes. A segmented
 * image may run to the full 32-bit size. visit checks every argument before any command is built,
 * so a refused argument never reaches the drive. The filter offers the operation only when both
 * the controller status filter and the activation filter allow it.
 */
#include "projects/RUVADEZO/operations/writeflashtapedrive.h"

#include <cstdint>
#include <limits>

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

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace TD = Interface::RuvadEzo::TapeDrive;
using Node = Common::shared_ptr<Core::Capability>;

// Mode used when the caller passes none. It is a segmented mode, so the image goes out in
// kTapeDefaultTransferSize pieces unless a transfer size is given.
constexpr std::uint32_t kDefaultMode = 7;
// Segment length visit uses when the transfer size argument is absent: 0x8000 is 32768 bytes.
constexpr std::uint32_t kTapeDefaultTransferSize = 0x8000;
// Value published as the transfer size instance in the capability tree. visit never reads it, so
// an absent argument still means 32768 there, not 4096.
constexpr std::uint32_t kSchemaTransferSize = 4096;

using DriveFlash::MakeClass;
using DriveFlash::MakeInstance;
using DriveFlash::PublishMaximum;

// Modes sent in pieces of a transfer size. 239 counts here because its data goes out as mode 14
// segments.
bool IsSegmented(std::uint32_t mode) {
    return mode == 6 || mode == 7 || mode == 14 || mode == 239;
}

// Modes that visit sends image data for. Any other mode passes the argument checks without being
// parsed further and ends at the switch's invalid-mode status.
bool IsKnownMode(std::uint32_t mode) {
    return mode == 4 || mode == 5 || IsSegmented(mode);
}

} // namespace

WriteFlashTapeDrive::WriteFlashTapeDrive() : Core::DeviceOperation(7) {}

WriteFlashTapeDrive::~WriteFlashTapeDrive() = default;

std::uint32_t WriteFlashTapeDrive::GetMaximumTransferSize(Common::shared_ptr<Core::Device> device) {
    return DriveFlash::MaximumTransferSize(device);
}

// Transfer size class for one segmented mode: an open numeric range capped at the device's
// maximum, the same bound visit passes to ParseDecimal for this argument. Each call makes a new
// node, so every mode instance gets its own.
Node WriteFlashTapeDrive::BuildTransferSizeClass(Common::shared_ptr<Core::Device> device) {
    Node size = MakeClass(TD::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE,
                          QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC, QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    PublishMaximum(*size, Common::ToString(GetMaximumTransferSize(device)));
    size->AddCapability(MakeInstance(Core::AttributeValue(kSchemaTransferSize), true, true));
    return size;
}

// Builds the argument tree that visit reads. It holds the buffer id (0 to 255) and a closed list
// of six modes. Each mode carries the buffer address and size, and segmented modes also carry the
// transfer size. A null device yields an empty root.
Node WriteFlashTapeDrive::GetCapabilities(Common::shared_ptr<Core::Device> device) {
    Node root(new Core::Capability());
    if (!device) {
        return root;
    }
    Node id = MakeClass(TD::ATTR_NAME_SCSI_WRITE_BUFFER_ID, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                        QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    PublishMaximum(*id, "255");
    id->AddCapability(MakeInstance(Core::AttributeValue(std::uint8_t(0)), true, true));
    root->AddCapability(id);

    Node modes =
        MakeClass(TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, QM::ATTR_VALUE_INSTANCE_TYPE_STRING,
                  QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    Node address = MakeClass(TD::ATTR_NAME_BUFFER_ADDRESS, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                             QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    // This one address node is attached under every mode instance in the loop, so all modes share
    // it.
    address->AddCapability(MakeInstance(Core::AttributeValue(""), false, false));
    const std::string maximum = Common::ToString(GetMaximumTransferSize(device));
    // The listed modes are exactly those IsKnownMode accepts. Mode 15 is not offered; it is sent
    // only as the second step of 239.
    for (std::uint8_t mode : {4, 5, 6, 7, 14, 239}) {
        Node instance = MakeInstance(Core::AttributeValue(mode), false, false);
        if (IsSegmented(mode)) {
            instance->AddCapability(BuildTransferSizeClass(device));
        }
        instance->AddCapability(address);
        Node size = MakeClass(TD::ATTR_NAME_BUFFER_SIZE, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                              QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
        // Caps match visit. A segmented image only has to fit 32 bits, since its parse limit is
        // 0xFFFFFFFF. A whole image must fit one transfer, so it is capped at the maximum.
        PublishMaximum(*size, IsSegmented(mode) ? std::string("4294967295") : maximum);
        size->AddCapability(MakeInstance(Core::AttributeValue(""), false, false));
        instance->AddCapability(size);
        modes->AddCapability(instance);
    }
    root->AddCapability(modes);
    return root;
}

// Runs in three stages: parse mode and id, check address, size and transfer for modes that carry
// data, then send. Missing address and size are both published before returning, so the caller
// sees every missing argument at once.
Core::OperationReturn WriteFlashTapeDrive::visit(Schema::TapeDrive& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    const auto invalid = [&result](const char* name) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, name, result);
        return result;
    };
    // Mode and id travel in one CDB byte each: a text that is not a decimal
    // of that range is refused rather than cut to 8 bits.
    std::uint64_t mode = kDefaultMode;
    std::uint64_t id = 0;
    if (HasArgument(TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE) &&
        !DriveFlash::ParseDecimal(GetArgument(TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE), 0xFF, mode)) {
        return invalid(TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE);
    }
    if (HasArgument(TD::ATTR_NAME_SCSI_WRITE_BUFFER_ID) &&
        !DriveFlash::ParseDecimal(GetArgument(TD::ATTR_NAME_SCSI_WRITE_BUFFER_ID), 0xFF, id)) {
        return invalid(TD::ATTR_NAME_SCSI_WRITE_BUFFER_ID);
    }
    // Mode 15 carries no image, so it is the only mode not asked for address and size.
    if (mode != 15) {
        if (!HasArgument(TD::ATTR_NAME_BUFFER_ADDRESS)) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
                                  TD::ATTR_NAME_BUFFER_ADDRESS, result);
        }
        if (!HasArgument(TD::ATTR_NAME_BUFFER_SIZE)) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, TD::ATTR_NAME_BUFFER_SIZE,
                                  result);
        }
    }
    // Any missing-argument status published above stops the call here, before any parsing of
    // address or size.
    if (!result.IsSuccess()) {
        return result;
    }

    // The image's place and length, checked before anything is sent: the
    // command itself would only refuse them without a status of its own,
    // which would read as a failing drive.
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint64_t transfer = 0;
    // Only modes that send data have their address and size parsed. For other modes the values
    // stay zero and the switch below refuses the mode.
    if (IsKnownMode(static_cast<std::uint32_t>(mode))) {
        const Common::shared_ptr<Core::Device> self = DriveFlash::SharedDevice(device);
        const std::uint32_t maximum = GetMaximumTransferSize(self);
        // The address is the image's location in this process, parsed as a decimal that fits a
        // pointer. Zero is refused because it would point at nothing.
        if (!DriveFlash::ParseDecimal(GetArgument(TD::ATTR_NAME_BUFFER_ADDRESS),
                                      std::numeric_limits<std::uintptr_t>::max(), address) ||
            address == 0) {
            return invalid(TD::ATTR_NAME_BUFFER_ADDRESS);
        }
        if (!DriveFlash::ParseDecimal(GetArgument(TD::ATTR_NAME_BUFFER_SIZE), 0xFFFFFFFFu, size) ||
            size == 0) {
            return invalid(TD::ATTR_NAME_BUFFER_SIZE);
        }
        // In a segmented mode the image may exceed the maximum transfer, since it is split. The
        // transfer size must lie between 1 and the maximum, and size and transfer together must
        // pass SegmentsFit24.
        if (IsSegmented(static_cast<std::uint32_t>(mode))) {
            transfer = kTapeDefaultTransferSize;
            if (HasArgument(TD::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE) &&
                (!DriveFlash::ParseDecimal(GetArgument(TD::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE),
                                           maximum, transfer) ||
                 transfer == 0)) {
                return invalid(TD::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE);
            }
            if (!DriveFlash::SegmentsFit24(static_cast<std::uint32_t>(size),
                                           static_cast<std::uint32_t>(transfer))) {
                return invalid(TD::ATTR_NAME_BUFFER_SIZE);
            }
        } else {
            // The whole image is one transfer.
            transfer = size;
            // For example, with a maximum of 65536, a mode 5 image of 70000 bytes is refused here.
            // The same image in mode 7 would instead be checked as segments.
            if (size > maximum) {
                return invalid(TD::ATTR_NAME_BUFFER_SIZE);
            }
        }
    }

    // The range checks above keep both values within 0 to 255, so these casts lose nothing.
    const std::uint8_t modeByte = static_cast<std::uint8_t>(mode);
    const std::uint8_t idByte = static_cast<std::uint8_t>(id);
    Common::DebugLog::Printf(2, "Flash started SCSI WRITE BUFFER - mode:0x%02X id:0x%02X",
                             static_cast<unsigned int>(modeByte),
                             static_cast<unsigned int>(idByte));
    // The parsed number becomes the pointer the command reads the image from.
    const auto* image = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
    // Each call builds one flash command with the same id byte and publishes its status into
    // result through the reference capture. This is how the mode 239 step sees the outcome of the
    // first command.
    const auto send = [&](std::uint8_t sendMode, const std::uint8_t* data, std::uint64_t length,
                          std::uint64_t piece) {
        FlashPhysicalDriveFirmware command(sendMode, data, static_cast<std::uint32_t>(length),
                                           static_cast<std::uint32_t>(piece), idByte);
        command.SetTimeout(DriveFlash::kFlashCommandTimeout);
        publishCommandStatus(command, &device, result);
        DriveFlash::LogCommandDump(command);
    };
    switch (mode) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 14:
        send(modeByte, image, size, transfer);
        break;
    // Mode 239 sends the image as mode 14 segments. Only if that succeeded does it follow with a
    // mode 15 command that carries no data, and that command's status is published into the same
    // result.
    case 239:
        send(14, image, size, transfer);
        if (result.IsSuccess()) {
            Common::DebugLog::Printf(2, "Activating firmware SCSI WRITE BUFFER");
            send(15, nullptr, 0, 0);
        }
        break;
    default:
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
                              TD::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, result);
        break;
    }
    Common::DebugLog::Printf(2, "%s", result.IsSuccess() ? "Flash succeeded" : "Flash failed");
    // The drive's unique id is attached to the result whether the flash succeeded or not.
    result.SetAttribute(
        Core::Attribute(QM::ATTR_NAME_UNIQUE_ID,
                        Core::AttributeValue(device.GetAttribute(QM::ATTR_NAME_UNIQUE_ID))));
    return result;
}

std::string WriteFlashTapeDrive::GetOperationName() {
    return TD::OPERATION_WRITE_FLASH_TAPE_DRIVE;
}

int WriteFlashTapeDrive::GetCategory() {
    return CATEGORY_WRITE;
}

// The filter runs in order: a null device is not applicable, then the controller status filter
// runs, and only if that allows it does the activation filter give the final answer.
Common::shared_ptr<Core::Filter> WriteFlashTapeDrive::pFilterImpl() {
    class WriteFlashTapeDriveFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            if (!device) {
                Core::FilterReturn refused;
                refused.SetUnavailableReason(
                    QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE);
                return refused;
            }
            FilterControllerStatus status;
            Core::FilterReturn result = Core::Filter::Evaluate(status, device);
            if (!result.IsAvailable()) {
                return result;
            }
            // A drive is not flashed while its controller activates, or
            // waits to activate, new firmware of its own.
            FilterOFAStatus ofa(1);
            return Core::Filter::Evaluate(ofa, device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteFlashTapeDriveFilter());
}

} // namespace Operations
