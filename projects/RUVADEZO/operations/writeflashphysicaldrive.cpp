#include "projects/RUVADEZO/operations/writeflashphysicaldrive.h"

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
namespace PT = Interface::PassThru;
namespace RP = Interface::RuvadEzo::PhysicalDrive;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace NR = Interface::ZivozudIzo::NonRavelinPhysicalDrive;
using Node = Common::shared_ptr<Core::Capability>;
using DevicePtr = Common::shared_ptr<Core::Device>;

constexpr std::uint32_t kDefaultTransferSize = 0x8000;
constexpr std::uint32_t kAtaBlock = 512;
constexpr std::uint32_t kAtaMaxBlocks = 0xFFFF;
constexpr const char* kAtaBufferMaximum = "130560";

Node MakeClass(const char* name, const char* type, const char* range) {
    return Node(new CapabilityClass(Core::AttributeValue(name), Core::AttributeValue(type),
                                    Core::AttributeValue(QM::ATTR_VALUE_CARDINALITY_SINGLE),
                                    Core::AttributeValue(QM::ATTR_VALUE_ACTION_ABSOLUTE),
                                    Core::AttributeValue(range)));
}

Node MakeInstance(const Core::AttributeValue& value, bool isDefault, bool isCurrent) {
    return Node(new CapabilityInstance(value, isDefault, isCurrent));
}

void PublishMaximum(Core::Capability& node, const std::string& text) {
    node.SetAttribute(Core::Attribute(QM::ATTR_NAME_MAXIMUM_VALUE, Core::AttributeValue(text)));
}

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

DevicePtr Shared(Core::Device& device) {
    DevicePtr self = device.GetSharedThis();
    return self ? self : device.Clone();
}

bool IsScsiMode(std::uint64_t mode) {
    return mode == 5 || mode == 7 || mode == 14 || mode == 239;
}

bool IsAtaMode(std::uint64_t mode) {
    return mode == 3 || mode == 7 || mode == 14 || mode == 239;
}

// Whether the mode sends the whole image in one command.
bool IsWhole(bool ata, std::uint64_t mode) {
    return ata ? mode == 7 : mode == 5;
}

} // namespace

WriteFlashPhysicalDrive::WriteFlashPhysicalDrive() : Core::DeviceOperation(7) {}

WriteFlashPhysicalDrive::~WriteFlashPhysicalDrive() = default;

std::uint32_t WriteFlashPhysicalDrive::GetMaximumTransferSize(DevicePtr drive) {
    if (drive && IsType(*drive, NR::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE)) {
        return DriveFlash::kMax24;
    }
    return DriveFlash::MaximumTransferSize(drive);
}

Node WriteFlashPhysicalDrive::BuildTransferSizeClass(DevicePtr drive, const char* name) {
    Node size =
        MakeClass(name, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC, QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    PublishMaximum(*size, Common::ToString(GetMaximumTransferSize(drive)));
    size->AddCapability(MakeInstance(Core::AttributeValue(kDefaultTransferSize), true, true));
    return size;
}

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
        instance->AddCapability(BlankSizeClass(mode == 5 ? maximum : std::string("4294967295")));
        modes->AddCapability(instance);
    }
    root->AddCapability(modes);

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

Node WriteFlashPhysicalDrive::GetCapabilities(DevicePtr device) {
    if (device && IsType(*device, PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE)) {
        return BuildScsiAtaCapabilities(device);
    }
    if (device && IsType(*device, NR::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE) &&
        !IsNvme(*device)) {
        return BuildScsiAtaCapabilities(device);
    }
    return Node(new Core::Capability());
}

Core::OperationReturn WriteFlashPhysicalDrive::FlashScsiAta(DevicePtr drive) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    const bool ata = HasArgument(RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND);
    SCSIDevice* scsi = drive ? dynamic_cast<SCSIDevice*>(drive.get()) : nullptr;
    if (scsi == nullptr) {
        return Core::OperationReturn(QM::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    }
    const auto invalid = [&result](const char* name) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, name, result);
        return result;
    };
    // The mode travels in one CDB byte: a text that is not a decimal of that
    // range is refused rather than cut to 8 bits.
    const char* modeName = ata ? RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND
                               : RP::ATTR_NAME_SCSI_WRITE_BUFFER_MODE;
    std::uint64_t mode = IsNvme(*drive) ? 7 : 239;
    if (HasArgument(modeName) && !DriveFlash::ParseDecimal(GetArgument(modeName), 0xFF, mode)) {
        return invalid(modeName);
    }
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
        if (IsWhole(ata, mode)) {
            transfer = size;
            if (size > maximum) {
                return invalid(RP::ATTR_NAME_BUFFER_SIZE);
            }
        } else {
            const char* transferName =
                ata ? RP::ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE
                    : RP::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE;
            transfer = kDefaultTransferSize;
            if (HasArgument(transferName) &&
                (!DriveFlash::ParseDecimal(GetArgument(transferName), maximum, transfer) ||
                 transfer == 0 || (ata && transfer % kAtaBlock != 0))) {
                return invalid(transferName);
            }
            if (!ata && !DriveFlash::SegmentsFit24(static_cast<std::uint32_t>(size),
                                                   static_cast<std::uint32_t>(transfer))) {
                return invalid(RP::ATTR_NAME_BUFFER_SIZE);
            }
        }
    }

    const auto* image = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
    const std::uint8_t modeByte = static_cast<std::uint8_t>(mode);
    const std::uint32_t length = static_cast<std::uint32_t>(size);
    const std::uint32_t piece = static_cast<std::uint32_t>(transfer);
    if (ata) {
        Common::DebugLog::Printf(2, "Flash started ATA DOWNLOAD UCODE - mode:0x%02X",
                                 static_cast<unsigned int>(modeByte));
        const auto send = [&](std::uint8_t sub, const std::uint8_t* data, std::uint32_t bytes,
                              std::uint32_t chunk) {
            FlashATAPhysicalDriveFirmware command(sub, data, bytes, chunk);
            publishCommandStatus(command, *scsi, result);
        };
        switch (mode) {
        case 3:
        case 7:
        case 14:
            send(modeByte, image, length, piece);
            break;
        case 239:
            send(14, image, length, piece);
            if (result.IsSuccess()) {
                Common::DebugLog::Printf(2, "Activating firmware ATA DOWNLOAD UCODE");
                send(15, nullptr, 0, 0);
            }
            break;
        default:
            result = Core::OperationReturn(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID);
            break;
        }
    } else {
        Common::DebugLog::Printf(2, "Flash started SCSI WRITE BUFFER - mode:0x%02X",
                                 static_cast<unsigned int>(modeByte));
        const auto send = [&](std::uint8_t sendMode, const std::uint8_t* data, std::uint32_t bytes,
                              std::uint32_t chunk) {
            FlashPhysicalDriveFirmware command(sendMode, data, bytes, chunk, 0);
            publishCommandStatus(command, *scsi, result);
        };
        switch (mode) {
        case 5:
        case 7:
        case 14:
            send(modeByte, image, length, piece);
            break;
        case 239:
            send(14, image, length, piece);
            if (result.IsSuccess()) {
                Common::DebugLog::Printf(2, "Activating firmware SCSI WRITE BUFFER");
                send(15, nullptr, 0, 0);
            }
            break;
        default:
            result = Core::OperationReturn(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID);
            break;
        }
    }
    Common::DebugLog::Printf(2, "%s", result.IsSuccess() ? "Flash succeeded" : "Flash failed");
    return result;
}

Core::OperationReturn WriteFlashPhysicalDrive::FlashNvme(DevicePtr /*drive*/) {
    return NotSupportedYet();
}

Core::OperationReturn WriteFlashPhysicalDrive::visit(Schema::PhysicalDrive& device) {
    Core::OperationReturn result = FlashScsiAta(Shared(device));
    result.SetAttribute(
        Core::Attribute(QM::ATTR_NAME_UNIQUE_ID,
                        Core::AttributeValue(device.GetAttribute(QM::ATTR_NAME_UNIQUE_ID))));
    return result;
}

Core::OperationReturn WriteFlashPhysicalDrive::visit(Schema::NonRavelinPhysicalDrive& device) {
    const DevicePtr self = Shared(device);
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
        Core::FilterReturn Evaluate(DevicePtr device) override {
            Core::FilterReturn result;
            if (!device) {
                result.SetUnavailableReason(
                    QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE);
                return result;
            }
            if (IsType(*device, PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE)) {
                FilterControllerStatus status;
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
