/*
 * Writes new firmware into an SEP with SCSI WRITE BUFFER commands, and publishes which modes,
 * buffer ids, sizes and transfer lengths a client may ask for. GetCapabilities builds that tree
 * per mode, and visit checks the arguments against the same limits before sending either one
 * command or a download followed by an activation. The image is read from a memory address handed
 * in as a decimal argument. When an SEP behind an array controller has been flashed, the code
 * waits and then looks for it again.
 */
#include "projects/RUVADEZO/operations/writeflashsesfirmware.h"

#include <cstdint>
#include <limits>

#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/clock.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/driveflashsupport.h"
#include "projects/RUVADEZO/operations/sepflashsupport.h"
#include "projects/RUVADEZO/operations/sepflashthreadable.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace SA = Interface::RuvadEzo::SEP;
using SesNode = Common::shared_ptr<Core::Capability>;

// Used as the published default and as the transfer size whenever no transfer-size argument is
// given, in every mode except activation.
constexpr std::uint32_t kSesDefaultTransferSize = 4096;
constexpr std::uint32_t kSesModeActivate = 15;
constexpr std::uint32_t kSesModeDownloadActivate = 239;
constexpr std::uint32_t kSesModeDownload = 14;
constexpr std::uint32_t kSesModeWhole = 5;
// The wait for the SEP after its new firmware: a first pause, then pauses and
// looks until the budget is spent.
constexpr std::uint32_t kSesWaitStepMs = 15000;
// The step in seconds must equal kSesWaitStepMs / 1000, or the budget counted in the loop would
// not match the time actually slept.
constexpr int kSesWaitBudgetSeconds = 375;
constexpr int kSesWaitStepSeconds = 15;

// Segmented modes send the image in pieces of the transfer size. Only these modes get a
// transfer-size class and are checked with SegmentsFit24. Mode 239 belongs here because its
// download half is sent as mode 14.
bool IsSesSegmentedMode(std::uint64_t mode) {
    return mode == 1 || mode == 7 || mode == kSesModeDownload || mode == kSesModeDownloadActivate;
}

// These six modes are the only ones accepted; any other value that parses is refused as invalid in
// visit.
bool IsSesMode(std::uint64_t mode) {
    return IsSesSegmentedMode(mode) || mode == kSesModeWhole || mode == kSesModeActivate;
}

} // namespace

WriteFlashSESFirmware::WriteFlashSESFirmware() : Core::DeviceOperation(7) {}

WriteFlashSESFirmware::~WriteFlashSESFirmware() = default;

// Limits a single piece in segmented modes and the whole image in mode 5, as given by DriveFlash
// for this device.
std::uint32_t WriteFlashSESFirmware::MaxWriteBufferSize(Common::shared_ptr<Core::Device> sep) {
    return DriveFlash::MaximumTransferSize(sep);
}

Common::shared_ptr<Core::Capability>
WriteFlashSESFirmware::GetCapabilities(Common::shared_ptr<Core::Device> device) {
    using DriveFlash::MakeClass;
    using DriveFlash::MakeInstance;
    using DriveFlash::PublishMaximum;
    // A null device gets an empty root with no classes at all.
    SesNode root(new Core::Capability());
    if (!device)
        return root;
    const std::string maximum = Common::ToString(MaxWriteBufferSize(device));

    SesNode id = MakeClass(SA::ATTR_NAME_SCSI_WRITE_BUFFER_ID, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                           QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    // The range 0 to 255 with default 0 matches visit, which parses the id up to 0xFF and uses 0
    // when it is absent.
    PublishMaximum(*id, "255");
    id->AddCapability(MakeInstance(Core::AttributeValue(std::uint8_t(0)), true, true));
    root->AddCapability(id);

    SesNode modes =
        MakeClass(SA::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, QM::ATTR_VALUE_INSTANCE_TYPE_STRING,
                  QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    SesNode address = MakeClass(SA::ATTR_NAME_BUFFER_ADDRESS, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                                QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    // One address node with no default value is created once and added under every mode that
    // carries data.
    address->AddCapability(MakeInstance(Core::AttributeValue(""), false, false));
    // Mode 15 gets no children, since activation takes no address, size or transfer, and visit
    // skips those checks for it.
    for (std::uint8_t mode : {1, 5, 7, 14, 239, 15}) {
        SesNode instance = MakeInstance(Core::AttributeValue(mode), false, false);
        if (mode != kSesModeActivate) {
            if (IsSesSegmentedMode(mode)) {
                SesNode transfer = MakeClass(SA::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE,
                                             QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                                             QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
                PublishMaximum(*transfer, maximum);
                transfer->AddCapability(
                    MakeInstance(Core::AttributeValue(kSesDefaultTransferSize), true, true));
                instance->AddCapability(transfer);
            }
            instance->AddCapability(address);
            SesNode size =
                MakeClass(SA::ATTR_NAME_BUFFER_SIZE, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                          QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
            size->AddCapability(MakeInstance(Core::AttributeValue(""), false, false));
            // Mode 5 sends the image in one command, so its size is capped at the device maximum.
            // Segmented modes may go up to the 32-bit limit that visit parses, and SegmentsFit24
            // narrows this further. With a maximum of 65536, mode 5 accepts sizes up to 65536.
            PublishMaximum(*size, mode == kSesModeWhole ? maximum : std::string("4294967295"));
            instance->AddCapability(size);
        }
        modes->AddCapability(instance);
    }
    root->AddCapability(modes);
    return root;
}

Core::OperationReturn WriteFlashSESFirmware::visit(Schema::SEP& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    const Common::shared_ptr<Core::Device> sep = DriveFlash::SharedDevice(device);
    // Where the SEP sits is read before anything is written to it: once its
    // new firmware runs it may answer late or under another address.
    SEPLocation location(sep);

    // Publishes the invalid status into the shared result and returns a copy, so each caller
    // returns at once.
    const auto invalid = [&result](const char* name) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, name, result);
        return result;
    };
    // Mode and buffer id travel in one CDB byte each: a text that is not a
    // decimal of that range is refused rather than cut to 8 bits.
    std::uint64_t mode = 0;
    // If the mode is missing, it stays 0, which is not 15, so missing address and size are
    // reported as well. All missing arguments are collected before the return below.
    if (!HasArgument(SA::ATTR_NAME_SCSI_WRITE_BUFFER_MODE)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
                              SA::ATTR_NAME_SCSI_WRITE_BUFFER_MODE, result);
    } else if (!DriveFlash::ParseDecimal(GetArgument(SA::ATTR_NAME_SCSI_WRITE_BUFFER_MODE), 0xFF,
                                         mode)) {
        return invalid(SA::ATTR_NAME_SCSI_WRITE_BUFFER_MODE);
    }
    if (mode != kSesModeActivate) {
        if (!HasArgument(SA::ATTR_NAME_BUFFER_ADDRESS)) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
                                  SA::ATTR_NAME_BUFFER_ADDRESS, result);
        }
        if (!HasArgument(SA::ATTR_NAME_BUFFER_SIZE)) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, SA::ATTR_NAME_BUFFER_SIZE,
                                  result);
        }
    }
    if (!result.IsSuccess())
        return result;
    // The range is checked only after presence: mode 2 parses within 0xFF but is refused here.
    if (!IsSesMode(mode))
        return invalid(SA::ATTR_NAME_SCSI_WRITE_BUFFER_MODE);
    std::uint64_t bufferId = 0;
    if (HasArgument(SA::ATTR_NAME_SCSI_WRITE_BUFFER_ID) &&
        !DriveFlash::ParseDecimal(GetArgument(SA::ATTR_NAME_SCSI_WRITE_BUFFER_ID), 0xFF,
                                  bufferId)) {
        return invalid(SA::ATTR_NAME_SCSI_WRITE_BUFFER_ID);
    }

    // The image's place and length are checked before anything is sent: the
    // command refuses what does not fit its fields without a status of its
    // own, which would read as a failing SEP.
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint64_t transfer = 0;
    if (mode != kSesModeActivate) {
        const std::uint32_t maximum = MaxWriteBufferSize(sep);
        // The limit keeps the later cast to 32 bits lossless; a zero size is refused.
        if (!DriveFlash::ParseDecimal(GetArgument(SA::ATTR_NAME_BUFFER_SIZE), 0xFFFFFFFFu, size) ||
            size == 0) {
            return invalid(SA::ATTR_NAME_BUFFER_SIZE);
        }
        // Bounded by uintptr_t so the cast to a pointer below keeps every bit; zero is refused as
        // no image.
        if (!DriveFlash::ParseDecimal(GetArgument(SA::ATTR_NAME_BUFFER_ADDRESS),
                                      std::numeric_limits<std::uintptr_t>::max(), address) ||
            address == 0) {
            return invalid(SA::ATTR_NAME_BUFFER_ADDRESS);
        }
        transfer = kSesDefaultTransferSize;
        // An explicit transfer size must lie between 1 and the device maximum. It is parsed,
        // logged and passed on even in mode 5.
        if (HasArgument(SA::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE) &&
            (!DriveFlash::ParseDecimal(GetArgument(SA::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE), maximum,
                                       transfer) ||
             transfer == 0)) {
            return invalid(SA::ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE);
        }
        const bool fits = IsSesSegmentedMode(mode)
                              ? DriveFlash::SegmentsFit24(static_cast<std::uint32_t>(size),
                                                          static_cast<std::uint32_t>(transfer))
                              : size <= maximum;
        if (!fits)
            return invalid(SA::ATTR_NAME_BUFFER_SIZE);
    }

    Common::DebugLog::Printf(2, "Flash started SCSI WRITE BUFFER - mode:0x%02X,ts:%d",
                             static_cast<unsigned int>(mode), static_cast<int>(transfer));
    // The image is read in place from this process's memory at the given address.
    const auto* image = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
    const std::uint8_t idByte = static_cast<std::uint8_t>(bufferId);
    std::uint32_t senseInformation = 0;
    // Each call builds one command, merges its status into the shared result, and keeps the sense
    // information of the latest command sent.
    const auto send = [&](std::uint32_t sendMode, const std::uint8_t* data, std::uint64_t length,
                          std::uint64_t piece, std::uint8_t id) {
        FlashSESFirmware command(sendMode, data, static_cast<std::uint32_t>(length),
                                 static_cast<std::uint32_t>(piece), id);
        publishCommandStatus(command, &device, result);
        senseInformation = command.GetSenseInformation();
    };
    if (mode == kSesModeActivate) {
        // The activation carries no data and always addresses buffer 0.
        send(kSesModeActivate, nullptr, 0, 0, 0);
    } else if (mode == kSesModeDownloadActivate) {
        // Mode 239 is split into a mode 14 download and then an activation. The activation is sent
        // only if the download succeeded. On a flash error, the download's sense information is
        // added as additional status.
        send(kSesModeDownload, image, size, transfer, idByte);
        if (result.HasAttributeValue(QM::ATTR_NAME_STATUS,
                                     QM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR)) {
            Core::AttributePublisher::PublishNonEmpty(
                result,
                Core::Attribute(QM::ATTR_NAME_ADDITIONAL_STATUS,
                                Core::AttributeValue(Common::ToString(senseInformation))),
                false);
            Common::DebugLog::Printf(2, "%s", QM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
        }
        if (result.IsSuccess())
            send(kSesModeActivate, nullptr, 0, 0, 0);
    } else {
        send(static_cast<std::uint32_t>(mode), image, size, transfer, idByte);
    }

    // The location was read before the write, so this still knows where the SEP sat. The wait
    // happens only after success.
    if (result.IsSuccess() && location.behindArrayController) {
        Common::DebugLog::Printf(2, "Waiting for device (max %d seconds)", kSesWaitBudgetSeconds);
        Common::Sleep(kSesWaitStepMs);
        bool found = false;
        // The budget runs 375, 360, …, 15, giving at most 25 loop pauses after the first one, 390
        // seconds of sleep in all. The loop stops at the first successful Rediscover.
        for (int budget = kSesWaitBudgetSeconds; budget > 0 && !found;
             budget -= kSesWaitStepSeconds) {
            Common::Sleep(kSesWaitStepMs);
            found = location.Rediscover();
        }
        if (!found)
            Common::DebugLog::Printf(2, "WARNING: Device did not answer ping after 375 seconds!");
    }
    Common::DebugLog::Printf(2, "%s", result.IsSuccess() ? "Flash succeeded" : "Flash failed");
    // The SEP's unique id is added to the result on success and on failure alike.
    result.SetAttribute(
        Core::Attribute(QM::ATTR_NAME_UNIQUE_ID,
                        Core::AttributeValue(device.GetAttribute(QM::ATTR_NAME_UNIQUE_ID))));
    return result;
}

std::string WriteFlashSESFirmware::GetOperationName() {
    return SA::OPERATION_WRITE_FLASH_SES_FIRMWARE;
}

int WriteFlashSESFirmware::GetCategory() {
    return CATEGORY_WRITE;
}

// Builds a new filter on every call; the returned shared pointer owns it.
Common::shared_ptr<Core::Filter> WriteFlashSESFirmware::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashSESFirmwareFilter());
}

} // namespace Operations
