/*
 * Reads a logical drive's configuration and status from its array controller with sense commands
 * sent through the drive, and publishes the decoded fields as attributes on the drive, and a few
 * on its controller, array and physical drives. visit runs the steps in order: the configuration
 * answer first, then status, erase progress and surface status, each while the shared result still
 * reports success, and the boot target last. Later steps read back attributes that earlier steps
 * published, such as stripe size, blocks per drive and the volume identifier, so the order of
 * calls inside visit matters. In the context's Mode2 only the logical drive type is classified,
 * from a fresh configuration read and the drive's split-mirror partner.
 */
#include "projects/ZIVOZUDIZO/operations/readlogicaldriveinfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/findlogicaldrives.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/operations/logicaldriveprogress.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace AR = Interface::ZivozudIzo::Array;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace QM = Interface::QUORMod;

using DevicePtr = Common::shared_ptr<Core::Device>;

// A decimal attribute of a device; absent, unreadable or no device reads 0.
std::uint64_t LogicalDriveInfoNumber(const Core::Device* device, const std::string& name) {
    std::uint64_t value = 0;
    // Callers read 0 as unknown: an alignment of 0 counts as aligned in PublishGeometryInfo, and a
    // transformation cache of 0 publishes nothing in PublishStripeInfo.
    if (device != nullptr && device->HasAttribute(name)) {
        Common::ParseInt64(value, device->GetAttribute(name));
    }
    return value;
}

// Copies a typed answer buffer into a byte buffer of the same size, for calls that take raw bytes,
// such as GetBlockCounts and GetLogicalDriveStatusName. With size 0 or no data nothing is copied,
// and the new buffer stays as MakeRaw made it.
template <class T> Common::copy_ptr<unsigned char> RawBytes(const Common::copy_ptr<T>& buffer) {
    Common::copy_ptr<unsigned char> out = Common::copy_ptr<unsigned char>::MakeRaw(buffer.Size());
    if (buffer.Size() != 0 && buffer.Bytes() != nullptr) {
        std::memcpy(out.Bytes(), buffer.Bytes(), static_cast<std::size_t>(buffer.Size()));
    }
    return out;
}

// 16 bits: the logical drive's physical drives; 0 for a number that is not
// configured.
constexpr std::size_t kConfigDriveCount = 10;

// The logical drive object is itself the channel for its commands: the cast goes by way of
// BMICForwardDevice, so each sense command in this file is sent through the drive being read.
BMICDevice& Bmic(Schema::LogicalDrive& drive) {
    return static_cast<BMICForwardDevice&>(drive);
}

// Indexed by the low three bits of a drive's erase entry: 1 is queued, 3 completed, 4 failed, 5
// aborted, and 0, 2, 6 and 7 all read as erasing.
const char* const kEraseStatus[8] = {
    LD::ATTR_VALUE_ERASE_STATUS_ERASING, LD::ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE,
    LD::ATTR_VALUE_ERASE_STATUS_ERASING, LD::ATTR_VALUE_ERASE_STATUS_COMPLETED,
    LD::ATTR_VALUE_ERASE_STATUS_FAILED,  LD::ATTR_VALUE_ERASE_STATUS_ABORTED,
    LD::ATTR_VALUE_ERASE_STATUS_ERASING, LD::ATTR_VALUE_ERASE_STATUS_ERASING,
};

// Indexed by bits 5 to 7 of the erase entry; value 7 repeats the second pattern.
const char* const kErasePattern[8] = {
    LD::ATTR_VALUE_ERASE_PATTERN_1,
    LD::ATTR_VALUE_ERASE_PATTERN_2,
    LD::ATTR_VALUE_ERASE_PATTERN_3,
    LD::ATTR_VALUE_ERASE_PATTERN_4,
    LD::ATTR_VALUE_ERASE_RESTRICTED_SANITIZE,
    LD::ATTR_VALUE_ERASE_UNRESTRICTED_SANITIZE,
    LD::ATTR_VALUE_ERASE_UNMAP,
    LD::ATTR_VALUE_ERASE_PATTERN_2,
};

// Indexed by bits 2 to 4 of the key byte; values 0 and 5 to 7 all read as no-op.
const char* const kVolatileKeyStatus[8] = {
    LD::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS_NO_OP,
    LD::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS_BACKUP_IN_PROGRESS,
    LD::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS_BACKUP_AND_SET_IN_PROGRESS,
    LD::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS_RESTORE_IN_PROGRESS,
    LD::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS_DELETE_IN_PROGRESS,
    LD::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS_NO_OP,
    LD::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS_NO_OP,
    LD::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS_NO_OP,
};

// Only three codes are recognised, compared as whole bytes: 0x04 gives every 16 stripes, while a
// byte such as 0x44 falls to unknown.
std::string ParityShiftName(std::uint8_t code) {
    switch (code) {
    case 0x00:
        return LD::ATTR_VALUE_PARITY_SHIFT_EVERY_STRIPE;
    case 0x04:
        return LD::ATTR_VALUE_PARITY_SHIFT_EVERY_16_STRIPES;
    case 0x40:
        return LD::ATTR_VALUE_PARITY_SHIFT_NEVER;
    default:
        return LD::ATTR_VALUE_PARITY_SHIFT_UNKNOWN;
    }
}

// Indexed by the two low bits of configuration byte 71, so every byte value maps to one of the
// four entries.
const char* const kParityDistribution[4] = {
    LD::ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_ASYMMETRIC,
    LD::ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_ASYMMETRIC,
    LD::ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_SYMMETRIC,
    LD::ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_SYMMETRIC,
};

// The packed backup time: minute in bits 0-5, hour 6-10, day 11-15, month
// 16-19, the full year from bit 20.
std::string BackupTimestamp(std::uint32_t packed) {
    // Fields are printed as found, with no offset added: year 1, month 2, day 3, hour 4 and minute
    // 5 print as "1-02-03 04:05". The year field has 12 bits, so 48 bytes always hold the text.
    char text[48];
    std::snprintf(text, sizeof text, "%u-%02u-%02u %02u:%02u", packed >> 20, packed >> 16 & 0xFu,
                  packed >> 11 & 0x1Fu, packed >> 6 & 0x1Fu, packed & 0x3Fu);
    return text;
}

// Publishes the drive's name and, when one can be read, its 16-byte unique identifier as hex. The
// identify answer is tried first and the SCSI volume inquiry only when that gave none.
void PublishNameAndIdentifier(Schema::LogicalDrive& drive, std::uint16_t number) {
    // Removed first so that a stale identifier never survives a read that finds none;
    // PublishBootTarget compares this attribute later in visit.
    drive.RemoveAttribute(LD::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER);
    SenseLogicalDriveCommand<IdentifyLogicalDriveTrait> identify(number);
    if (identify.Execute(Bmic(drive))) {
        const AnswerView answer(identify.dataBuffer);
        // The name is the 64 bytes from offset 30; CleanLogicalDriveName turns it into text.
        const AnswerView name = answer.Sub(30, 64);
        PublishTextValue(drive, LD::ATTR_NAME_LOGICAL_DRIVE_NAME,
                         CleanLogicalDriveName(name.Data(), name.Size()));
        const AnswerView id = answer.Sub(102, 16);
        // An all-zero identifier counts as none and leaves the attribute absent, which sends
        // control to the inquiry below.
        bool any = false;
        for (std::size_t i = 0; i < id.Size(); ++i) {
            any = any || id.U8(i) != 0;
        }
        if (any) {
            PublishTextValue(drive, LD::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, id.Hex(0, id.Size()));
        }
    }
    // Reached when the identify command failed or its identifier was all zero.
    if (!drive.HasAttribute(LD::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER)) {
        VolumeIdentifierRecord record;
        // Zeroed so that no leftover bytes sit in the record before the inquiry fills it.
        std::memset(&record, 0, sizeof record);
        VolumeIdentification inquiry(&record);
        if (inquiry.Execute(static_cast<ConcreteSCSIDevice&>(drive))) {
            PublishTextValue(drive, LD::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER,
                             AnswerView(record.naa, sizeof record.naa).Hex(0, sizeof record.naa));
        }
    }
}

// Publishes the mixing warning only when all three hold: the parent array runs the accelerated IO
// path, the drive's encryption is on, and the array controller reports mixing as unsupported.
// Otherwise the warning stays removed.
void PublishMixingWarning(Schema::LogicalDrive& drive) {
    drive.RemoveAttribute(AC::ATTR_NAME_ENCRYPTION_KOLBRIX_MIXING_WARNING);
    const DevicePtr self = drive.GetSharedThis();
    const DevicePtr array = FindParentArray(self);
    if (!array || !array->HasAttributeValue(AR::ATTR_NAME_ACCELERATION_MODE,
                                            AR::ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH)) {
        return;
    }
    // Reads the encryption attribute as the drive holds it now; in visit, PublishStatusInfo, which
    // publishes that attribute, runs after the configuration step that calls this.
    if (!drive.HasAttributeValue(LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION,
                                 LD::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON)) {
        return;
    }
    const DevicePtr controller = FindParentArrayController(self);
    if (controller &&
        controller->HasAttributeValue(AC::ATTR_NAME_ENCRYPTION_KOLBRIX_MIXING_SUPPORTED,
                                      AC::ATTR_VALUE_ENCRYPTION_KOLBRIX_MIXING_SUPPORTED_FALSE)) {
        PublishTextValue(drive, AC::ATTR_NAME_ENCRYPTION_KOLBRIX_MIXING_WARNING,
                         AC::ATTR_VALUE_ENCRYPTION_KOLBRIX_MIXING_WARNING_TRUE);
    }
}

// Bit 0 of status byte 1026 marks the drive as encrypted, and bits 1 to 5 of the same byte give
// the five wait and running flags.
void PublishEncryption(Schema::LogicalDrive& drive, const AnswerView& status,
                       const AnswerView& config) {
    const std::uint8_t flags = status.U8(1026);
    const bool encrypted = (flags & 1u) != 0;
    PublishTextValue(drive, LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION,
                     encrypted ? LD::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON
                               : LD::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_OFF);
    // A drive with bit 2 of configuration byte 87 set, the bit PublishLogicalDriveType treats as a
    // cache volume, gets only the on or off value.
    if (!encrypted || config.Bit8(87, 2)) {
        return;
    }
    PublishYesNo(drive, LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT, (flags & 0x02u) != 0);
    PublishYesNo(drive, LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT, (flags & 0x04u) != 0);
    PublishYesNo(drive, LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING, (flags & 0x08u) != 0);
    PublishYesNo(drive, LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING,
                 (flags & 0x10u) != 0);
    PublishYesNo(drive, LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING,
                 (flags & 0x20u) != 0);
    // The key byte at 1051 is read only when the 32-bit value at offset 1044 is at least 1052, one
    // past that byte.
    if (status.U32(1044) >= 1052) {
        const std::uint8_t keys = status.U8(1051);
        PublishYesNo(drive, LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE,
                     (keys & 1u) != 0);
        PublishYesNo(drive, LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_BACKUP,
                     (keys & 2u) != 0);
        // For example, a key byte of 0x0D gives volatile yes, backup no, and status index 3,
        // restore in progress.
        PublishTextValue(drive, LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS,
                         kVolatileKeyStatus[keys >> 2 & 7u]);
    }
}

} // namespace

// Searches upward from the device for the first device whose type is array; an empty pointer in
// gives an empty pointer out.
DevicePtr FindParentArray(DevicePtr device) {
    if (!device) {
        return DevicePtr();
    }
    Core::DeviceFinder finder(device);
    finder.AddCriterion(QM::ATTR_NAME_TYPE,
                        Core::AttributeValue(std::string(AR::ATTR_VALUE_TYPE_ARRAY)));
    return finder.FindFirst(Core::DeviceFinder::DIRECTION_UP);
}

// Walks the field from its last byte to its first. Printable ASCII is kept, and other bytes become
// spaces once text has been met. For example, "AB\0\0" gives "AB" and "A\0B\0" gives "A B".
// Non-printable bytes before the first printable one also become spaces, so they are not trimmed.
std::string CleanLogicalDriveName(const unsigned char* field, std::size_t width) {
    if (field == nullptr || width == 0) {
        return std::string();
    }
    std::string reversed;
    // A field whose last byte is not zero counts as text from the start, so a trailing control
    // byte there becomes a space instead of being dropped.
    bool inside = field[width - 1] != 0;
    for (std::size_t i = width; i-- > 0;) {
        const unsigned char c = field[i];
        if (c >= 0x20 && c <= 0x7E) {
            reversed.push_back(static_cast<char>(c));
            inside = true;
        } else if (inside) {
            reversed.push_back(' ');
        }
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

ReadLogicalDriveInfo::ReadLogicalDriveInfo() : Core::DeviceOperation(15) {}

ReadLogicalDriveInfo::~ReadLogicalDriveInfo() = default;

// Returns the result that the sense commands update; a failed configuration or status command
// stops the later steps and is what the caller sees.
Core::OperationReturn ReadLogicalDriveInfo::visit(Schema::LogicalDrive& drive) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    const Common::shared_ptr<Core::OperationContext> context = GetContext();
    // Mode2 skips every sense step except the one inside PublishLogicalDriveType, which relies on
    // signature, hidden and timestamp attributes left by earlier full reads.
    if (context && context->IsMode2()) {
        PublishLogicalDriveType(drive);
    } else {
        // Each of these is published only when its condition holds, so removing them first keeps a
        // value from a previous read from surviving one that no longer finds it.
        static const char* const transient[] = {
            LD::ATTR_NAME_STATE,
            LD::ATTR_NAME_ERASE_STATUS,
            LD::ATTR_NAME_ERASE_PATTERN,
            LD::ATTR_NAME_ERASE_PERCENT_COMPLETE,
            LD::ATTR_NAME_BACKUP_TIMESTAMP,
            LD::ATTR_NAME_BOOT_TARGET,
        };
        for (const char* name : transient) {
            drive.RemoveAttribute(name);
        }
        const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
        SenseLogicalDriveConfiguration config(number);
        // Configuration comes before geometry and stripe because PublishStripeInfo reads the
        // stripe attributes that PublishConfigurationInfo has just written.
        if (ExecuteCommand(config, Bmic(drive), result)) {
            PublishConfigurationInfo(drive, config.dataBuffer);
            PublishGeometryInfo(drive, config.dataBuffer);
            PublishCacheInfo(drive, config.dataBuffer);
            PublishStripeInfo(drive, config.dataBuffer);
        }
        if (result.IsSuccess()) {
            // The status step reads blocks per drive, usable blocks and the fault-tolerance count
            // published above, so it only runs after the configuration answer was taken.
            SenseLogicalDriveStatus status(number);
            if (ExecuteCommand(status, Bmic(drive), result)) {
                // The configuration answer above serves the status step too.
                PublishStatusInfo(drive, status.dataBuffer, config.dataBuffer);
                PublishSpareInfo(drive, status.dataBuffer);
                PublishManagedSEDInfo(drive, status.dataBuffer);
                // A configuration without drives means the controller has no
                // such logical drive; an empty status record for it must not
                // read as a healthy one.
                if (AnswerView(config.dataBuffer).U16(kConfigDriveCount) == 0 &&
                    drive.HasAttributeValue(QM::ATTR_NAME_STATUS, LD::ATTR_VALUE_STATUS_OK)) {
                    PublishTextValue(drive, QM::ATTR_NAME_STATUS,
                                     LD::ATTR_VALUE_STATUS_NOT_CONFIGURED);
                }
            }
        }
        // The erase entry is fetched only for drives whose status, just decoded, says an erase is
        // in progress.
        if (result.IsSuccess() &&
            drive.HasAttributeValue(QM::ATTR_NAME_STATUS,
                                    LD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS)) {
            PublishEraseProgress(drive);
        }
        if (result.IsSuccess()) {
            // A failed surface command leaves result unchanged, so it does not stop the
            // boot-target step.
            SenseSurfaceStatus surface;
            if (surface.Execute(Bmic(drive))) {
                PublishSurfaceStatusInfo(drive, surface.dataBuffer);
            }
        }
    }
    if (result.IsSuccess()) {
        // Runs after the configuration step because the match uses the volume identifier published
        // there.
        PublishBootTarget(drive);
    }
    return result;
}

// Reads the controller's erase-progress answer and decodes this drive's 16-bit entry in the array
// that EraseLogicalDriveWords locates in that answer. Any failure leaves the erase attributes
// absent, as visit removed them.
void ReadLogicalDriveInfo::PublishEraseProgress(Schema::LogicalDrive& drive) {
    SenseControllerCommand<SenseDriveEraseProgressTrait> command;
    if (!command.Execute(Bmic(drive))) {
        return;
    }
    EraseLogicalDriveWords words(Bmic(drive), command.dataBuffer);
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    // An array that is absent, outside the answer or too short for this
    // drive holds no entry for it.
    const AnswerView answer(command.dataBuffer);
    if (number >= words.Capacity() || !answer.Holds(answer.U32(4), words.GetSize())) {
        return;
    }
    // Entry for drive n sits at byte 2n. For example, 0x3222 gives code 2, erasing, with pattern
    // bits 1, the second pattern, and percent 0x32, which is 50.
    const std::uint16_t entry = AnswerView(words.GetData(), words.GetSize()).U16(number * 2u);
    const unsigned code = entry & 7u;
    PublishTextValue(drive, LD::ATTR_NAME_ERASE_STATUS, kEraseStatus[code]);
    // Pattern and percent are published only for queued and code-2 erasing entries, so other codes
    // publish the status alone.
    if (code == 1 || code == 2) {
        PublishTextValue(drive, LD::ATTR_NAME_ERASE_PATTERN, kErasePattern[entry >> 5 & 7u]);
        PublishValue(drive, LD::ATTR_NAME_ERASE_PERCENT_COMPLETE,
                     Core::AttributeValue(static_cast<unsigned char>(entry >> 8 & 0x7Fu)));
    }
}

// Marks the drive as a boot target when its identifier equals the controller's primary or
// secondary boot volume. Only true is ever published; visit removed the attribute, so absence
// means no.
void ReadLogicalDriveInfo::PublishBootTarget(Schema::LogicalDrive& drive) {
    const DevicePtr controller = FindParentArrayController(drive.GetSharedThis());
    // A controller without a primary boot volume decides nothing, even if it has a secondary one.
    if (!controller || !controller->HasAttribute(AC::ATTR_NAME_BOOT_VOLUME_PRIMARY)) {
        return;
    }
    const std::string primary = controller->GetAttribute(AC::ATTR_NAME_BOOT_VOLUME_PRIMARY);
    const std::string secondary =
        controller->HasAttribute(AC::ATTR_NAME_BOOT_VOLUME_SECONDARY)
            ? controller->GetAttribute(AC::ATTR_NAME_BOOT_VOLUME_SECONDARY)
            : std::string();
    const std::string id = drive.HasAttribute(LD::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER)
                               ? drive.GetAttribute(LD::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER)
                               : std::string();
    // A drive without an identifier is nobody's boot volume.
    if (!id.empty() && (id == primary || id == secondary)) {
        PublishTextValue(drive, LD::ATTR_NAME_BOOT_TARGET, LD::ATTR_VALUE_BOOT_TARGET_TRUE);
    }
}

// Decodes the configuration answer at fixed offsets; the name and identifier step and the mixing
// warning also run from here.
void ReadLogicalDriveInfo::PublishConfigurationInfo(Schema::LogicalDrive& drive,
                                                    const ConfigBuffer& config) {
    const AnswerView c(config);
    PublishValue(drive, LD::ATTR_NAME_SIGNATURE, Core::AttributeValue(c.U32(0)));
    PublishValue(drive, LD::ATTR_NAME_SIGNATURE_OTHER, Core::AttributeValue(c.U32(58)));
    PublishYesNo(drive, LD::ATTR_NAME_IS_VOLUME_HIDDEN, c.Bit8(73, 1));
    PublishYesNo(drive, LD::ATTR_NAME_DRIVE_MIX, c.U8(131) == 1);
    PublishValue(drive, LD::ATTR_NAME_DRIVE_MIX_FLAG, Core::AttributeValue(c.U8(131)));
    // The level name comes from bytes 12 and 6 and the 16-bit value at 14, the same value
    // published below as the fault-tolerance drive count.
    const std::string raid = Schema::GetRaidLevelName(c.U8(12), c.U8(6), c.U16(14));
    PublishTextValue(drive, LD::ATTR_NAME_RAID, raid);
    // Removed first and published only when byte 6 is 7, so other levels carry no group count.
    drive.RemoveAttribute(LD::ATTR_NAME_PARITY_GROUP_COUNT);
    if (c.U8(6) == 7) {
        PublishValue(drive, LD::ATTR_NAME_PARITY_GROUP_COUNT, Core::AttributeValue(c.U8(29)));
    }
    const std::uint32_t stripe = c.U16(50);
    PublishValue(drive, LD::ATTR_NAME_STRIPE_SIZE, Core::AttributeValue(stripe));
    // The stripe in blocks times the block size at offset 24, in KB: 512 blocks of 512 bytes give
    // 262144 >> 10, which is 256.
    PublishValue(drive, LD::ATTR_NAME_STRIPE_SIZE_KB,
                 Core::AttributeValue(static_cast<std::uint32_t>(c.U16(24) * stripe) >> 10));
    std::uint64_t dataOffset = 0;
    std::uint64_t blocksPerDrive = 0;
    // Only the data offset is used here; PublishGeometryInfo repeats the call for blocks per
    // drive.
    drive.GetBlockCounts(RawBytes(config), dataOffset, blocksPerDrive);
    PublishTextValue(drive, LD::ATTR_NAME_DATA_OFFSET,
                     Common::ToString(static_cast<unsigned long long>(dataOffset)));
    PublishTextValue(drive, LD::ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE,
                     Common::ToString(static_cast<unsigned int>(c.U16(14))));
    drive.RemoveAttribute(LD::ATTR_NAME_PARITY_SHIFT);
    drive.RemoveAttribute(LD::ATTR_NAME_PARITY_DISTRIBUTION);
    // Parity layout is published only for levels other than 0, 1, 10 and 1E, and removed before so
    // a level change clears it.
    if (raid != LD::ATTR_VALUE_RAID_0 && raid != LD::ATTR_VALUE_RAID_1 &&
        raid != LD::ATTR_VALUE_RAID_10 && raid != LD::ATTR_VALUE_RAID_1E) {
        PublishTextValue(drive, LD::ATTR_NAME_PARITY_SHIFT, ParityShiftName(c.U8(72)));
        PublishTextValue(drive, LD::ATTR_NAME_PARITY_DISTRIBUTION,
                         kParityDistribution[c.U8(71) & 3u]);
    }
    // Bit 0 of byte 73 set means boot support is disabled; bit 1 of the same byte is the hidden
    // flag above.
    PublishTextValue(drive, LD::ATTR_NAME_BOOT_SUPPORT,
                     c.Bit8(73, 0) ? LD::ATTR_VALUE_BOOT_SUPPORT_DISABLED
                                   : LD::ATTR_VALUE_BOOT_SUPPORT_ENABLED);
    if (c.Bit8(57, 0)) {
        Schema::LogicalDrive::AddStateValue(drive,
                                            LD::ATTR_VALUE_STATE_POTENTIAL_STRIPE_SIZE_LOCK_UP);
    }
    PublishNameAndIdentifier(drive, Schema::LogicalDrive::GetDriveNumber(drive));
    const std::uint32_t stamp = c.U32(89);
    // A stamp of zero means no backup time, and the attribute stays removed as visit left it.
    if (stamp != 0) {
        PublishTextValue(drive, LD::ATTR_NAME_BACKUP_TIMESTAMP, BackupTimestamp(stamp));
    }
    PublishTextValue(drive, AR::ATTR_NAME_SPARE_REBUILD_MODE,
                     c.Bit8(26, 0) ? AR::ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING
                                   : AR::ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED);
    PublishMixingWarning(drive);
}

void ReadLogicalDriveInfo::PublishGeometryInfo(Schema::LogicalDrive& drive,
                                               const ConfigBuffer& config) {
    const AnswerView c(config);
    // Heads, sectors and cylinders come from bytes 32 and 44 and the 16-bit value at 30.
    PublishTextValue(drive, LD::ATTR_NAME_HEADS,
                     Common::ToString(static_cast<unsigned int>(c.U8(32))));
    PublishTextValue(drive, LD::ATTR_NAME_SECTORS,
                     Common::ToString(static_cast<unsigned int>(c.U8(44))));
    PublishTextValue(drive, LD::ATTR_NAME_CYLINDERS,
                     Common::ToString(static_cast<unsigned int>(c.U16(30))));
    std::uint64_t dataOffset = 0;
    std::uint64_t blocksPerDrive = 0;
    drive.GetBlockCounts(RawBytes(config), dataOffset, blocksPerDrive);
    // Total blocks is the drive count at offset 10 times blocks per drive, for example 4 drives of
    // 1000 blocks give 4000.
    PublishTextValue(drive, LD::ATTR_NAME_TOTAL_BLOCKS,
                     Common::ToString(static_cast<unsigned long long>(c.U16(10) * blocksPerDrive)));
    PublishTextValue(drive, LD::ATTR_NAME_BLOCKS_PER_DRIVE,
                     Common::ToString(static_cast<unsigned long long>(blocksPerDrive)));
    // A 32-bit count of 0xFFFFFFFF means the count does not fit, and the 64-bit value at offset 16
    // is used instead.
    const std::uint64_t usable = c.U32(74) == 0xFFFFFFFFu ? c.U64(16) : c.U32(74);
    const std::uint64_t blockSize = c.U16(24);
    PublishTextValue(drive, LD::ATTR_NAME_BLOCK_SIZE,
                     Common::ToString(static_cast<unsigned int>(blockSize)));
    PublishValue(drive, LD::ATTR_NAME_USEABLE_BLOCKS,
                 Core::AttributeValue(static_cast<unsigned long long>(usable)));
    // Size in KB is block size times usable blocks, shifted right by 10: 512 bytes by 2097152
    // blocks give 1048576 KB.
    PublishValue(drive, LD::ATTR_NAME_VOLUME_SIZE_KB,
                 Core::AttributeValue(static_cast<unsigned long long>(blockSize * usable >> 10)));
    if (c.Bit8(87, 0)) {
        PublishTextValue(drive, LD::ATTR_NAME_IS_BIG_LOGICAL_DRIVE,
                         LD::ATTR_VALUE_IS_BIG_LOGICAL_DRIVE_TRUE);
    }
    const DevicePtr array = FindParentArray(drive.GetSharedThis());
    const std::uint64_t alignment =
        LogicalDriveInfoNumber(array.get(), AR::ATTR_NAME_ALIGNMENT_SIZE);
    const std::uint64_t physicalBlock =
        LogicalDriveInfoNumber(array.get(), AR::ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE);
    // The alignment test runs only for a nonzero alignment, which also avoids dividing by zero.
    // For example, a block of 512 and an offset of 2048 give 1048576, aligned to 1048576. A
    // missing physical block size reads 0 and passes.
    PublishYesNo(drive, LD::ATTR_NAME_ALIGNED,
                 alignment == 0 || physicalBlock * dataOffset % alignment == 0);
}

// Full-volume stripe sizes are the per-drive stripe times the data-drive count. The too-large flag
// compares the stripe across validated data drives with the controller's transformation cache.
void ReadLogicalDriveInfo::PublishStripeInfo(Schema::LogicalDrive& drive,
                                             const ConfigBuffer& config) {
    drive.RemoveAttribute(LD::ATTR_NAME_STRIPE_SIZE_FULL_VOLUME);
    drive.RemoveAttribute(LD::ATTR_NAME_STRIPE_SIZE_FULL_VOLUME_KB);
    drive.RemoveAttribute(LD::ATTR_NAME_STRIPE_SIZE_TOO_LARGE_FOR_TRANSFORM);
    const DevicePtr controller = FindParentArrayController(drive.GetSharedThis());
    const std::int64_t n = drive.GetDataDriveCount(0, std::string(), 0xFFFF);
    // A negative data-drive count is clamped to 0, which makes both full-volume sizes 0.
    const std::uint64_t dataDrives = n < 0 ? 0 : static_cast<std::uint64_t>(n);
    // Both values are read back from attributes that PublishConfigurationInfo wrote just before in
    // visit.
    const std::uint64_t stripeKb = LogicalDriveInfoNumber(&drive, LD::ATTR_NAME_STRIPE_SIZE_KB);
    const std::uint64_t stripeBlocks = LogicalDriveInfoNumber(&drive, LD::ATTR_NAME_STRIPE_SIZE);
    PublishValue(drive, LD::ATTR_NAME_STRIPE_SIZE_FULL_VOLUME,
                 Core::AttributeValue(static_cast<unsigned long long>(stripeBlocks * dataDrives)));
    PublishValue(drive, LD::ATTR_NAME_STRIPE_SIZE_FULL_VOLUME_KB,
                 Core::AttributeValue(static_cast<unsigned long long>(stripeKb * dataDrives)));
    if (AnswerView(config).Bit8(87, 2)) {
        return; // a cache volume is never transformed
    }
    const std::uint64_t cacheKb =
        LogicalDriveInfoNumber(controller.get(), AC::ATTR_NAME_TRANSFORMATION_CACHE_SIZE_KB);
    // For example, 4 validated drives with a 256 KB stripe need 1024 KB, more than a 512 KB cache,
    // so yes; a missing controller or cache size publishes nothing.
    if (cacheKb != 0) {
        const std::uint64_t m = drive.GetValidatedDataDriveCount(0, std::string(), 0xFFFF);
        PublishYesNo(drive, LD::ATTR_NAME_STRIPE_SIZE_TOO_LARGE_FOR_TRANSFORM,
                     m * stripeKb > cacheKb);
    }
}

// Publishes the status name, then the progress attributes that fit that status. It also marks the
// physical drives taking part in a rebuild, and may replace the status for an SSD-caching drive.
void ReadLogicalDriveInfo::PublishStatusInfo(Schema::LogicalDrive& drive,
                                             const StatusBuffer& status,
                                             const ConfigBuffer& config) {
    const AnswerView s(status);
    const DevicePtr controller =
        FindParentArrayController(drive.HasParent() ? drive.GetParent() : DevicePtr());
    const std::string statusName = Schema::GetLogicalDriveStatusName(RawBytes(status));
    PublishTextValue(drive, QM::ATTR_NAME_STATUS, statusName);
    if (controller && controller->HasAttributeValue(AC::ATTR_NAME_ENCRYPTION_ENABLED,
                                                    AC::ATTR_VALUE_ENCRYPTION_ENABLED_TRUE)) {
        PublishEncryption(drive, s, AnswerView(config));
    }
    if (controller && controller->HasAttributeValue(AC::ATTR_NAME_MULTI_PATH_SUPPORTED,
                                                    AC::ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE)) {
        PublishTextValue(drive, LD::ATTR_NAME_MULTI_DOMAIN_STATUS,
                         s.Bit8(1027, 1) ? LD::ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                                         : LD::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK);
    }
    const std::uint64_t left = LogicalDriveProgress::BlocksLeft(s);
    static const char* const progress[] = {
        LD::ATTR_NAME_BLOCKS_LEFT_TO_REBUILD,
        LD::ATTR_NAME_BLOCKS_LEFT_TO_EXPAND,
        LD::ATTR_NAME_REBUILD_PERCENT_COMPLETE,
        LD::ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE,
        LD::ATTR_NAME_EXPAND_PERCENT_COMPLETE,
        LD::ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE_EXTENDED,
    };
    // Removed first so that only the progress attributes of the current status remain.
    for (const char* name : progress) {
        drive.RemoveAttribute(name);
    }
    const std::string leftText = Common::ToString(static_cast<unsigned long long>(left));
    const std::uint64_t perDrive = LogicalDriveInfoNumber(&drive, LD::ATTR_NAME_BLOCKS_PER_DRIVE);
    double percent = 0;
    // Rebuilding drives are marked on the physical drives under the drive's controller before the
    // percentages, so their count feeds the fault-tolerance figure.
    if (statusName == LD::ATTR_VALUE_STATUS_RECOVERING) {
        BMICDevice& bmic = Bmic(drive);
        LogicalDriveStatusRebuildingDrives map(bmic, status);
        const DevicePtr owner = FindParentController(drive.GetSharedThis());
        if (owner) {
            // The rebuilding drive number comes from byte 987, else the 16-bit value at 1002, with
            // 0xFF and 0xFFFF meaning none. Only when both say none is the per-drive byte table
            // scanned.
            if (s.U8(987) != 0xFF) {
                MarkRebuildingMembers(owner, s.U8(987), map);
            } else if (s.U16(1002) != 0xFFFF) {
                MarkRebuildingMembers(owner, s.U16(1002), map);
            } else {
                LogicalDriveStatusExtendedBytes bytes(bmic, status);
                const AnswerView perDriveBytes(bytes.GetData(), bytes.GetSize());
                for (std::uint64_t i = 0; i < bytes.Capacity() && i < perDriveBytes.Size(); ++i) {
                    const std::uint8_t b = perDriveBytes.U8(static_cast<std::size_t>(i));
                    // A per-drive byte from 1 to 99 counts as a rebuild in progress; each such
                    // index is marked in turn, and each call walks the controller's drives again.
                    if (b >= 1 && b <= 99) {
                        MarkRebuildingMembers(owner, static_cast<std::uint16_t>(i), map);
                    }
                }
            }
        }
        PublishTextValue(drive, LD::ATTR_NAME_BLOCKS_LEFT_TO_REBUILD, leftText);
        // Percent is measured against blocks per drive; when PercentComplete fails, neither
        // percentage is published.
        if (LogicalDriveProgress::PercentComplete(perDrive, left, percent)) {
            PublishTextValue(drive, LD::ATTR_NAME_REBUILD_PERCENT_COMPLETE,
                             Common::DoubleToString(percent));
            double tolerance = 0;
            const std::uint16_t f = static_cast<std::uint16_t>(
                LogicalDriveInfoNumber(&drive, LD::ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE));
            if (LogicalDriveProgress::FaultTolerancePercent(percent, f, map.Count(), tolerance)) {
                PublishTextValue(drive, LD::ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE,
                                 Common::DoubleToString(tolerance));
            }
        }
    } else if (statusName == LD::ATTR_VALUE_STATUS_READY_FOR_RECOVERY) {
        // A drive ready for recovery has not started, so it reports 0 percent without a
        // calculation.
        PublishTextValue(drive, LD::ATTR_NAME_BLOCKS_LEFT_TO_REBUILD, leftText);
        PublishTextValue(drive, LD::ATTR_NAME_REBUILD_PERCENT_COMPLETE,
                         Common::DoubleToString(0.0));
    } else if (statusName == LD::ATTR_VALUE_STATUS_EXPANDING ||
               statusName == LD::ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING ||
               statusName == LD::ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION) {
        PublishTextValue(drive, LD::ATTR_NAME_BLOCKS_LEFT_TO_EXPAND, leftText);
        // Expansion, rekeying and migration are measured against usable blocks, not blocks per
        // drive.
        if (LogicalDriveProgress::PercentComplete(
                LogicalDriveInfoNumber(&drive, LD::ATTR_NAME_USEABLE_BLOCKS), left, percent)) {
            PublishTextValue(drive, LD::ATTR_NAME_EXPAND_PERCENT_COMPLETE,
                             Common::DoubleToString(percent));
        }
    } else if (statusName == LD::ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION) {
        PublishTextValue(drive, LD::ATTR_NAME_BLOCKS_LEFT_TO_EXPAND, leftText);
        PublishTextValue(drive, LD::ATTR_NAME_EXPAND_PERCENT_COMPLETE, Common::DoubleToString(0.0));
    } else if (statusName == LD::ATTR_VALUE_STATUS_RPI_IN_PROGRESS) {
        if (LogicalDriveProgress::PercentComplete(perDrive, left, percent)) {
            // Parity initialization publishes the percentage as a number, not as text like the
            // other cases.
            PublishValue(drive, LD::ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE_EXTENDED,
                         Core::AttributeValue(percent));
        }
    }
    drive.RemoveAttribute(LD::ATTR_NAME_MEDIA_EXCHANGE_READY);
    // Bytes 535 and 537 publish only true; each attribute is removed first, so absence means
    // false.
    if (s.U8(535) != 0) {
        PublishTextValue(drive, LD::ATTR_NAME_MEDIA_EXCHANGE_READY,
                         LD::ATTR_VALUE_MEDIA_EXCHANGE_READY_TRUE);
    }
    drive.RemoveAttribute(LD::ATTR_NAME_EXPAND_FAILURE);
    if (s.U8(537) != 0) {
        PublishTextValue(drive, LD::ATTR_NAME_EXPAND_FAILURE, LD::ATTR_VALUE_EXPAND_FAILURE_TRUE);
    }
    // A drive of an SSD-caching pair on a controller without SSD caching.
    // The pairing is read only when the cache step published one.
    const bool ssdCaching =
        controller && controller->HasAttributeValue(AC::ATTR_NAME_SSD_CACHING_SUPPORTED,
                                                    AC::ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE);
    // This overrides the status name published above, and visit later changes the status only when
    // it is still OK.
    if (!ssdCaching && drive.HasAttribute(LD::ATTR_NAME_CACHING_ASSOCIATION) &&
        !drive.HasAttributeValue(LD::ATTR_NAME_CACHING_ASSOCIATION,
                                 LD::ATTR_VALUE_CACHING_ASSOCIATION_NONE)) {
        PublishTextValue(drive, QM::ATTR_NAME_STATUS,
                         LD::ATTR_VALUE_STATUS_UNSUPPORTED_ON_THIS_CONTROLLER);
    }
    if (controller && controller->IsAttributeTrue(AC::ATTR_NAME_MISSING_DRIVE_COUNT_SUPPORTED)) {
        // The missing-drive count is the 16-bit value at status offset 5.
        PublishValue(drive, LD::ATTR_NAME_MISSING_DRIVE_COUNT, Core::AttributeValue(s.U16(5)));
    }
}

// Sets the rebuilding drive to rebuilding, then sets each other OK member whose bit is set in map
// to rebuild wait. Drives are matched by their device number attribute as decimal text.
void ReadLogicalDriveInfo::MarkRebuildingMembers(DevicePtr controller, std::uint16_t rebuilding,
                                                 DriveMap& map) {
    if (!controller) {
        return;
    }
    // One walk of the controller's drives; the first drive of a number wins,
    // as a search from the controller would find it.
    std::map<std::string, DevicePtr> byNumber;
    Core::DeviceList drives = FindPhysicalDrives(controller);
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        const DevicePtr& d = *it;
        if (d && d->HasAttribute(PD::ATTR_NAME_DEVICE_NUMBER)) {
            byNumber.emplace(d->GetAttribute(PD::ATTR_NAME_DEVICE_NUMBER), d);
        }
    }
    // Keys are compared as text, so a device number stored as "07" would not match drive 7.
    const auto found = byNumber.find(Common::ToString(static_cast<unsigned int>(rebuilding)));
    if (found != byNumber.end()) {
        found->second->SetAttribute(Core::Attribute(
            QM::ATTR_NAME_STATUS, Core::AttributeValue(PD::ATTR_VALUE_STATUS_REBUILDING)));
    }
    const AnswerView bits(map.GetData(), static_cast<std::size_t>(map.GetSize()));
    // Bits past the capacity or past the buffer are never read, whichever limit is smaller.
    const std::uint64_t limit = std::min<std::uint64_t>(map.Capacity(), bits.Size() * 8u);
    for (std::uint64_t i = 0; i < limit; ++i) {
        // Bit i is bit i % 8 of byte i / 8, so bit 3 of byte 1 is drive 11. The rebuilding drive
        // is skipped so its rebuilding status stays.
        if (i == rebuilding || !bits.Bit8(static_cast<std::size_t>(i / 8), i % 8)) {
            continue;
        }
        const auto member = byNumber.find(Common::ToString(static_cast<unsigned long long>(i)));
        // Only drives that are OK become rebuild wait, so failed or already-rebuilding drives keep
        // their status.
        if (member != byNumber.end() &&
            member->second->HasAttributeValue(QM::ATTR_NAME_STATUS, PD::ATTR_VALUE_STATUS_OK)) {
            member->second->SetAttribute(Core::Attribute(
                QM::ATTR_NAME_STATUS, Core::AttributeValue(PD::ATTR_VALUE_STATUS_REBUILD_WAIT)));
        }
    }
}

// Spare flags come from status byte 498. The six low bits are gated by the experimental capability
// mask, and the predictive pair by the controller setting.
void ReadLogicalDriveInfo::PublishSpareInfo(Schema::LogicalDrive& drive,
                                            const StatusBuffer& status) {
    const DevicePtr controller =
        FindParentController(drive.HasParent() ? drive.GetParent() : DevicePtr());
    const std::uint8_t spare = AnswerView(status).U8(498);
    if (IsCapabilityMaskOn(CapabilityMask::EXPERIMENTAL)) {
        // One bit each, from bit 0 up; bits 6 and 7 are the predictive pair.
        static const char* const flags[] = {
            LD::ATTR_NAME_VOLUME_SPARE_STATUS_DESIGNATED,
            LD::ATTR_NAME_VOLUME_SPARE_STATUS_REBUILDING,
            LD::ATTR_NAME_VOLUME_SPARE_STATUS_SPARE_REBUILT,
            LD::ATTR_NAME_VOLUME_SPARE_STATUS_ONLINE_SPARE_FAILED,
            LD::ATTR_NAME_VOLUME_SPARE_STATUS_ACTIVATED,
            LD::ATTR_NAME_VOLUME_SPARE_STATUS_AVAILABLE_FOR_ACTIVATION,
        };
        for (unsigned bit = 0; bit < 6; ++bit) {
            PublishYesNo(drive, flags[bit], (spare >> bit & 1u) != 0);
        }
    }
    if (controller &&
        controller->HasAttributeValue(AC::ATTR_NAME_PREDICTIVE_SPARE_REBUILD,
                                      AC::ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED)) {
        // Bit 6 is predictive rebuild active, bit 7 complete, as 0x40 and 0x80.
        PublishYesNo(drive, LD::ATTR_NAME_VOLUME_SPARE_STATUS_PREDICTIVE_REBUILD_ACTIVE,
                     (spare & 0x40u) != 0);
        PublishYesNo(drive, LD::ATTR_NAME_VOLUME_SPARE_STATUS_PREDICTIVE_REBUILD_COMPLETE,
                     (spare & 0x80u) != 0);
    }
}

// Publishes status byte 1056 on three devices: bit 0 as this drive's secured flag, bit 1 as the
// controller's busy flag, and bit 0 again as the array's secured flag.
void ReadLogicalDriveInfo::PublishManagedSEDInfo(Schema::LogicalDrive& drive,
                                                 const StatusBuffer& status) {
    const DevicePtr self = drive.GetSharedThis();
    const DevicePtr controller = FindParentArrayController(self);
    if (!controller ||
        !controller->IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED)) {
        return;
    }
    const std::uint8_t sed = AnswerView(status).U8(1056);
    const bool secured = (sed & 0x01u) != 0;
    PublishYesNo(drive, LD::ATTR_NAME_MANAGED_SED_VOLUME_SECURED, secured);
    PublishYesNo(*controller, LD::ATTR_NAME_MANAGED_SED_CONTROLLER_BUSY, (sed & 0x02u) != 0);
    const DevicePtr array = FindParentArray(self);
    // The array value is rewritten on each drive's read, so the last drive read of that array
    // decides it. A parent that is not a Schema::Array gets nothing.
    if (array && dynamic_cast<Schema::Array*>(array.get()) != nullptr) {
        PublishYesNo(*array, AR::ATTR_NAME_MANAGED_SED_ARRAY_SECURED, secured);
    }
}

// Classifies the drive as data, cache, or one of the split-mirror kinds from configuration byte 87
// and its partner's attributes.
void ReadLogicalDriveInfo::PublishLogicalDriveType(Schema::LogicalDrive& drive) {
    drive.RemoveAttribute(LD::ATTR_NAME_LOGICAL_DRIVE_TYPE);
    const char* type = LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA;
    // A failed read leaves the zeroed buffer: neither cache nor backup.
    Core::OperationReturn own(QM::ATTR_VALUE_STATUS_SUCCESS);
    SenseLogicalDriveConfiguration config(Schema::LogicalDrive::GetDriveNumber(drive));
    // Uses its own return value, so a failed read here never changes the result that visit
    // returns.
    ExecuteCommand(config, Bmic(drive), own);
    const Common::copy_ptr<unsigned char> bytes = RawBytes(config.dataBuffer);
    // A buffer too short to hold byte 87 counts as flags 0, giving the data type unless the
    // split-mirror test says otherwise.
    const unsigned flags = bytes.Bytes() != nullptr && bytes.Size() > 87 ? bytes.Bytes()[87] : 0u;
    if ((flags & 0x04u) != 0) {
        type = LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE;
    } else if (drive.HasAttribute(LD::ATTR_NAME_SIGNATURE) &&
               drive.HasAttribute(LD::ATTR_NAME_SIGNATURE_OTHER)) {
        const bool backup = (flags & 0x02u) != 0;
        const DevicePtr self = drive.GetSharedThis();
        const DevicePtr partner = FindSplitMirrorPartner(self);
        const DevicePtr controller = FindParentArrayController(self);
        // A partner counts only when MatchesLogicalDrive accepts it for this drive under the same
        // controller.
        if (partner && Schema::LogicalDrive::MatchesLogicalDrive(drive, controller, *partner)) {
            const bool hidden = partner->HasAttributeValue(LD::ATTR_NAME_IS_VOLUME_HIDDEN,
                                                           LD::ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE);
            const bool stamped = partner->HasAttribute(LD::ATTR_NAME_BACKUP_TIMESTAMP);
            if (backup) {
                const bool failed =
                    partner->HasAttributeValue(LD::ATTR_NAME_STATUS, LD::ATTR_VALUE_STATUS_FAILED);
                // A backup is an orphan as soon as its partner is hidden, stamped or failed. A
                // non-backup is a primary only when its partner is both hidden and stamped, and
                // stays data otherwise.
                type = !hidden && !stamped && !failed
                           ? LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP
                           : LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN;
            } else if (hidden && stamped) {
                type = LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY;
            }
        } else if (backup) {
            // A backup without a matching partner is always an orphan, while a non-backup without
            // one stays data.
            type = LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN;
        }
    }
    PublishTextValue(drive, LD::ATTR_NAME_LOGICAL_DRIVE_TYPE, type);
}

std::string ReadLogicalDriveInfo::GetOperationName() {
    return LD::OPERATION_READ_LOGICAL_DRIVE_INFO;
}

int ReadLogicalDriveInfo::GetCategory() {
    return CATEGORY_READ;
}

} // namespace Operations
