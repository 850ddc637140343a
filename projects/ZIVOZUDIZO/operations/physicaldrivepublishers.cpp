// Exposure to the operating system, extended drive data, the NVMe health
// logs and the monitoring-and-performance statistics of one drive behind an
// array controller.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/physicaldriveidentify.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivepublishers.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"

namespace Operations {

namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;
namespace ID = PhysicalDriveIdentify;

// Moves the name and text into PublishTextValue; the exposure flag and every field of the log and
// statistics tables are published through it.
void DrivePublishersPublish(Core::Device& drive, std::string name, std::string text) {
    Operations::PublishTextValue(drive, std::move(name), std::move(text));
}

// Builds the yes/no text that PublishDriveExposure caches once for each of its two values.
std::string DrivePublishersYesNo(const std::string& name, bool on) {
    return Operations::YesNoValue(name, on);
}

// Short-circuits on a null controller, so any capability check against a missing controller yields
// false.
bool Says(const Common::shared_ptr<Core::Device>& controller, std::string_view name) {
    return controller && controller->IsAttributeTrue(name);
}

// One field of a log or statistics answer.
struct Field {
    // Byte offset of the field inside the view given to PublishFields, not inside the full answer,
    // because the health logs pass a 512-byte window.
    std::size_t at;
    // Byte count. Decimal fields of width 1, 2 and 4 read through U8, U16 and U32; every other
    // width falls to the U64 read, which the tables use only with 8.
    std::size_t width;
    // Attribute name the field's text is published under.
    const char* name;
    bool hex; // the bytes last to first; else the unsigned number in decimal
};

// The field's text; empty when the answer does not hold all of it.
std::string FieldText(const AnswerView& answer, const Field& f) {
    // A field that runs past the returned bytes yields empty text, never a partial number; a
    // 100-byte answer, for example, does not hold a field at 96 of width 8.
    if (!answer.Holds(f.at, f.width)) {
        return std::string();
    }
    // Hex keeps fields wider than 64 bits whole: bytes 34 12 at the field's offset print as
    // "1234", with no separator.
    if (f.hex) {
        return Common::BytesToHexStringReversed(answer.Data() + f.at, f.width, "");
    }
    // Each read is widened to unsigned int or unsigned long long before ToString, so a one-byte
    // value prints as a number and not as a character.
    switch (f.width) {
    case 1:
        return Common::ToString(static_cast<unsigned int>(answer.U8(f.at)));
    case 2:
        return Common::ToString(static_cast<unsigned int>(answer.U16(f.at)));
    case 4:
        return Common::ToString(static_cast<unsigned int>(answer.U32(f.at)));
    default:
        return Common::ToString(static_cast<unsigned long long>(answer.U64(f.at)));
    }
}

// N is taken from the array, so the loop covers the whole table. Fields are published in table
// order, and a field the view does not hold is passed on as the empty text from FieldText.
template <std::size_t N>
void PublishFields(Schema::PhysicalDrive& drive, const AnswerView& answer,
                   const Field (&fields)[N]) {
    for (const Field& f : fields) {
        DrivePublishersPublish(drive, f.name, FieldText(answer, f));
    }
}

// Offsets lie within the first 512-byte window. The 16-byte counters go out as hex because they
// exceed 64 bits; the rest go out as decimal.
const Field kHealthLog[] = {
    {0, 1, PD::ATTR_NAME_LOG1_CRITICAL_WARNING, false},
    {1, 2, PD::ATTR_NAME_LOG1_COMPOSITE_TEMP, false},
    {3, 1, PD::ATTR_NAME_LOG1_AVAILABLE_SPARE, false},
    {4, 1, PD::ATTR_NAME_LOG1_AVAILABLE_SPARE_THRESHOLD, false},
    {5, 1, PD::ATTR_NAME_LOG1_PERCENTAGE_USED, false},
    {6, 1, PD::ATTR_NAME_LOG1_ENDURANCE_GROUP_CRITICAL_WARNING, false},
    {32, 16, PD::ATTR_NAME_LOG1_DATA_UNITS_READ, true},
    {48, 16, PD::ATTR_NAME_LOG1_DATA_UNITS_WRITTEN, true},
    {64, 16, PD::ATTR_NAME_LOG1_HOST_READ_COMMANDS, true},
    {80, 16, PD::ATTR_NAME_LOG1_HOST_WRITE_COMMANDS, true},
    {96, 16, PD::ATTR_NAME_LOG1_CONTROLLER_BUSY_TIME, true},
    {112, 16, PD::ATTR_NAME_LOG1_POWER_CYCLES, true},
    {128, 16, PD::ATTR_NAME_LOG1_POWER_ON_HOURS, true},
    {144, 16, PD::ATTR_NAME_LOG1_UNSAFE_SHUTDOWNS, true},
    {160, 16, PD::ATTR_NAME_LOG1_DATA_INTEGRITY_ERRORS, true},
    {176, 16, PD::ATTR_NAME_LOG1_ERROR_INFO_LOG_ENTRIES, true},
    {192, 4, PD::ATTR_NAME_LOG1_WARNING_COMPOSITE_TEMP_TIME, false},
    {196, 4, PD::ATTR_NAME_LOG1_CRITICAL_COMPOSITE_TEMP_TIME, false},
    {200, 2, PD::ATTR_NAME_LOG1_TEMP_SENSOR_1, false},
    {202, 2, PD::ATTR_NAME_LOG1_TEMP_SENSOR_2, false},
    {204, 2, PD::ATTR_NAME_LOG1_TEMP_SENSOR_3, false},
    {206, 2, PD::ATTR_NAME_LOG1_TEMP_SENSOR_4, false},
    {208, 2, PD::ATTR_NAME_LOG1_TEMP_SENSOR_5, false},
    {210, 2, PD::ATTR_NAME_LOG1_TEMP_SENSOR_6, false},
    {212, 2, PD::ATTR_NAME_LOG1_TEMP_SENSOR_7, false},
    {214, 2, PD::ATTR_NAME_LOG1_TEMP_SENSOR_8, false},
    {216, 4, PD::ATTR_NAME_LOG1_TEMP1_TRANSITION_COUNT, false},
    {220, 4, PD::ATTR_NAME_LOG1_TEMP2_TRANSITION_COUNT, false},
    {224, 4, PD::ATTR_NAME_LOG1_TEMP1_TOTAL_TIME, false},
    {228, 4, PD::ATTR_NAME_LOG1_TEMP2_TOTAL_TIME, false},
};

// The bad-block counts are read as four 32-bit numbers.
const Field kExtendedHealthLog[] = {
    {0, 16, PD::ATTR_NAME_LOG2_PHYSICAL_MEDIA_UNITS_WRITTEN, true},
    {16, 16, PD::ATTR_NAME_LOG2_PHYSICAL_MEDIA_UNITS_READ, true},
    {32, 4, PD::ATTR_NAME_LOG2_BAD_USER_NAND_BLOCKS_RAW, false},
    {36, 4, PD::ATTR_NAME_LOG2_BAD_USER_NAND_BLOCKS_NORMALIZED, false},
    {40, 4, PD::ATTR_NAME_LOG2_BAD_SYSTEM_NAND_BLOCKS_RAW, false},
    {44, 4, PD::ATTR_NAME_LOG2_BAD_SYSTEM_NAND_BLOCKS_NORMALIZED, false},
    {48, 8, PD::ATTR_NAME_LOG2_XOR_RECOVERY_COUNT, false},
    {56, 8, PD::ATTR_NAME_LOG2_UNCORRECTABLE_READ_ERROR_COUNT, false},
    {64, 8, PD::ATTR_NAME_LOG2_SOFT_ECC_ERROR_COUNT, false},
    {72, 4, PD::ATTR_NAME_LOG2_END_TO_END_CORRECTION_COUNT_DETECTED, false},
    {76, 4, PD::ATTR_NAME_LOG2_END_TO_END_CORRECTION_COUNT_CORRECTED, false},
    {80, 1, PD::ATTR_NAME_LOG2_SYSTEM_DATA_PERCENT_USED, false},
    {81, 7, PD::ATTR_NAME_LOG2_REFRESH_COUNT, true},
    {88, 4, PD::ATTR_NAME_LOG2_USER_DATA_ERASE_COUNT_MAX, false},
    {92, 4, PD::ATTR_NAME_LOG2_USER_DATA_ERASE_COUNT_MIN, false},
    {96, 1, PD::ATTR_NAME_LOG2_THERMAL_THROTTLING_STATUS, false},
    {97, 1, PD::ATTR_NAME_LOG2_THERMAL_THROTTLING_EVENTS, false},
    {98, 1, PD::ATTR_NAME_LOG2_DSSD_ERRATA_VERSION, false},
    {99, 2, PD::ATTR_NAME_LOG2_DSSD_POINT_VERSION, false},
    {101, 2, PD::ATTR_NAME_LOG2_DSSD_MINOR_VERSION, false},
    {103, 1, PD::ATTR_NAME_LOG2_DSSD_MAJOR_VERSION, false},
    {104, 8, PD::ATTR_NAME_LOG2_PCIE_CORRECTABLE_ERROR_COUNT, false},
    {112, 4, PD::ATTR_NAME_LOG2_INCOMPLETE_SHUTDOWNS, false},
    {120, 1, PD::ATTR_NAME_LOG2_PERCENT_FREE_BLOCKS, false},
    {128, 2, PD::ATTR_NAME_LOG2_CAPACITOR_HEALTH, false},
    {130, 1, PD::ATTR_NAME_LOG2_NVME_ERRATA_VERSION, false},
    {136, 8, PD::ATTR_NAME_LOG2_UNALIGNED_IO_COUNT, false},
    {144, 8, PD::ATTR_NAME_LOG2_SECURITY_VERSION_NUMBER, false},
    {152, 8, PD::ATTR_NAME_LOG2_TOTAL_NAMESPACE_UTILIZATION, false},
    {160, 16, PD::ATTR_NAME_LOG2_PLP_START_COUNT, true},
    {176, 16, PD::ATTR_NAME_LOG2_ENDURANCE_ESTIMATE, true},
    {192, 8, PD::ATTR_NAME_LOG2_PCI_LINK_RETRAINING_COUNT, false},
    {200, 8, PD::ATTR_NAME_LOG2_POWER_STATE_CHANGE_COUNT, false},
    {494, 2, PD::ATTR_NAME_LOG2_LOG_PAGE_VERSION, false},
    {496, 16, PD::ATTR_NAME_LOG2_LOG_PAGE_GUID, true},
};

// After the service hours and the predictive failures, which are always
// published; a field of all FFh is not available.
const Field kStatistics[] = {
    {72, 8, PD::ATTR_NAME_MNP_SECTORS_READ, false},
    {96, 8, PD::ATTR_NAME_MNP_SECTORS_WRITTEN, false},
    {80, 4, PD::ATTR_NAME_MNP_HARD_READ_ERRORS, false},
    {84, 4, PD::ATTR_NAME_MNP_RETRY_RECOVERED_READ_ERRORS, false},
    {88, 8, PD::ATTR_NAME_MNP_ECC_RECOVERED_READ_ERRORS, false},
    {104, 4, PD::ATTR_NAME_MNP_HARD_WRITE_ERRORS, false},
    {108, 4, PD::ATTR_NAME_MNP_RETRY_RECOVERED_WRITE_ERRORS, false},
    {112, 8, PD::ATTR_NAME_MNP_SEEK_COUNT, false},
    {120, 8, PD::ATTR_NAME_MNP_SEEK_ERRORS, false},
    {182, 4, PD::ATTR_NAME_MNP_HOT_PLUG_COUNT, false},
    {158, 2, PD::ATTR_NAME_MNP_FAILED_READ_RECOVERS, false},
    {178, 4, PD::ATTR_NAME_MNP_SCSI_BUS_FAULTS, false},
    {150, 2, PD::ATTR_NAME_MNP_DRQ_TIME_OUTS, false},
    {152, 2, PD::ATTR_NAME_MNP_OTHER_TIME_OUTS, false},
    {156, 2, PD::ATTR_NAME_MNP_SPIN_UP_ERRORS, false},
    {162, 2, PD::ATTR_NAME_MNP_FORMAT_ERRORS, false},
    {166, 4, PD::ATTR_NAME_MNP_NOT_READY_ERRORS, false},
    {160, 2, PD::ATTR_NAME_MNP_FAILED_WRITE_RECOVERS, false},
    {202, 2, PD::ATTR_NAME_MNP_ABORTED_COMMANDS, false},
    {200, 2, PD::ATTR_NAME_MNP_HARDWARE_ERRORS, false},
    {198, 2, PD::ATTR_NAME_MNP_MEDIA_FAILURES, false},
    {206, 2, PD::ATTR_NAME_MNP_BAD_TARGET_ERRORS, false},
};

// True only when every byte of the field is FFh, which marks a statistic as unavailable; an 8-byte
// field ending in FE is still published.
bool AllOnes(const AnswerView& answer, const Field& f) {
    for (std::size_t i = 0; i < f.width; ++i) {
        if (answer.U8(f.at + i) != 0xFF) {
            return false;
        }
    }
    return true;
}

} // namespace

void PublishDriveExposure(const AnswerView& identify, Common::shared_ptr<Core::Device> controller,
                          Schema::PhysicalDrive& drive) {
    // The identify record's port mode picks the exposure rule below; it is replaced when the
    // controller lacks mixed-mode support.
    std::uint8_t portMode = identify.U8(ID::kPortMode);
    const std::uint32_t flags = identify.U32(ID::kDriveFlags);
    // Each flag is one bit of the 32-bit drive flags. The shift binds tighter than &, so this
    // reads (flags >> bit) & 1.
    const bool masked = (flags >> ID::kFlagMaskedFromHba & 1u) != 0;
    const bool listed = (flags >> ID::kFlagExposed & 1u) != 0;
    const bool bit14 = (flags >> ID::kFlagBit14Exposed & 1u) != 0;
    // Without mixed mode the drive's own port mode is ignored: an HBA-mode controller forces rule
    // 1, and any other controller, or none, forces rule 0.
    if (!Says(controller, AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED)) {
        portMode = controller && controller->HasAttributeValue(AC::ATTR_NAME_CONTROLLER_MODE,
                                                               AC::ATTR_VALUE_CONTROLLER_MODE_HBA)
                       ? 1
                       : 0;
    }
    // Whether the controller reports the bit-14 exposure flag; where it does, bit14 counts in mode
    // 0 and alone decides mode 2.
    const bool b14 = Says(controller, AC::ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT);
    const std::int32_t type = drive.GetDriveType();
    // In mode 2, drive types 2, 5, 6 and 7 count as exposed even when not listed, provided the
    // drive is not masked and the controller lacks bit-14 support.
    const bool t = type == 2 || type == 5 || type == 6 || type == 7;
    bool exposed = false;
    // Example: mode 0 with b14 false, listed set and masked clear gives exposed; the same flags
    // with masked set give not exposed. A port mode other than 0, 1 or 2 leaves exposed false.
    switch (portMode) {
    case 1:
        exposed = !masked;
        break;
    case 0:
        exposed = (b14 && bit14) || (listed && !masked);
        break;
    case 2:
        exposed = b14 ? bit14 : !masked && (listed || t);
        break;
    default:
        break;
    }
    // Every drive of every pass publishes these two: their texts are made once.
    static const std::string kMaskedName(PD::ATTR_NAME_MASKED_FROM_HBA_HAS_RIS);
    static const std::string kExposedName(PD::ATTR_NAME_DRIVE_EXPOSED_TO_OS);
    // Index 0 holds the text built with false and index 1 the text built with true; the selections
    // below rely on that order.
    static const std::string kMasked[2] = {DrivePublishersYesNo(kMaskedName, false),
                                           DrivePublishersYesNo(kMaskedName, true)};
    static const std::string kExposed[2] = {DrivePublishersYesNo(kExposedName, false),
                                            DrivePublishersYesNo(kExposedName, true)};
    Core::AttributeSubscriber::SetStringAttribute(drive, kMaskedName, kMasked[masked ? 1 : 0]);
    DrivePublishersPublish(drive, kExposedName, kExposed[exposed ? 1 : 0]);
}

void PublishExtendedDriveData(Schema::PhysicalDrive& drive, const AnswerView& identify,
                              Common::shared_ptr<Core::Device> controller) {
    // The command needs both the controller capability and an identify byte of exactly 1; any
    // other byte value, such as 2, skips it.
    if (!Says(controller, AC::ATTR_NAME_EXTENDED_DRIVE_DATA_SUPPORTED) ||
        identify.U8(ID::kExtendedDataAvailable) != 1) {
        return;
    }
    // The command goes out only through a controller that is a BMICDevice; any other device type,
    // or a null pointer, publishes nothing.
    BMICDevice* bmic = dynamic_cast<BMICDevice*>(controller.get());
    if (bmic == nullptr) {
        return;
    }
    GetExtendedDriveData command(static_cast<std::uint16_t>(drive.GetDeviceNumber()));
    // Starts as success and is overwritten by publishCommandStatus with the command's outcome. On
    // failure neither attribute is set or removed.
    Core::OperationReturn local(QM::ATTR_VALUE_STATUS_SUCCESS);
    publishCommandStatus(command, *bmic, local);
    if (!local.IsSuccess()) {
        return;
    }
    // Each text ends at its first NUL, else at the end of its 13 bytes.
    const AnswerView data(command.dataBuffer);
    // SKU from bytes 0 to 12 and part number from bytes 13 to 25, each set even when its text is
    // empty.
    Core::AttributeSubscriber::SetStringAttribute(drive, PD::ATTR_NAME_PHYSICAL_DRIVE_OEM_ID_1_SKU,
                                                  data.Text(0, 13));
    Core::AttributeSubscriber::SetStringAttribute(
        drive, PD::ATTR_NAME_PHYSICAL_DRIVE_OEM_ID_1_PART_NUMBER, data.Text(13, 13));
}

void PublishNVMeHealthLog(Schema::PhysicalDrive& drive, const AnswerView& answer) {
    // Sub(0, 512) confines every table read to the first 512 bytes of the answer.
    PublishFields(drive, answer.Sub(0, 512), kHealthLog);
}

void PublishNVMeExtendedHealthLog(Schema::PhysicalDrive& drive, const AnswerView& answer) {
    // The window starts at byte 512, so table offset 494 reads answer bytes 1006 and 1007, and the
    // 16-byte GUID at 496 ends exactly at 1024.
    PublishFields(drive, answer.Sub(512, 512), kExtendedHealthLog);
}

void PublishMNPStatistics(Common::shared_ptr<Core::Device> /*controller*/,
                          Schema::PhysicalDrive& drive, const AnswerView& identify) {
    // A zero stamp byte in the identify record skips the statistics command entirely.
    if (identify.U8(ID::kStamp) == 0) {
        return;
    }
    SenseMNPStatistics command(static_cast<std::uint16_t>(drive.GetDeviceNumber()));
    // The drive node itself is cast to BMICDevice& and the command is sent through it; if it
    // fails, nothing is published.
    if (!command.Execute(static_cast<BMICDevice&>(drive))) {
        return;
    }
    const AnswerView data(command.dataBuffer);
    // The 32-bit value at 68 is divided by 60 with integer division, so 7259 gives 120. Like the
    // predictive failures, it needs only its four bytes returned and is not checked for FFh.
    if (data.Holds(68, 4)) {
        DrivePublishersPublish(drive, PD::ATTR_NAME_MNP_SERVICE_HOURS,
                               Common::ToString(data.U32(68) / 60u));
    }
    if (data.Holds(208, 4)) {
        DrivePublishersPublish(drive, PD::ATTR_NAME_MNP_PREDICTIVE_FAILURES,
                               Common::ToString(data.U32(208)));
    }
    // Publish order follows the table, not the offsets. All-FFh fields are skipped; the others go
    // through FieldText.
    for (const Field& f : kStatistics) {
        if (!AllOnes(data, f)) {
            DrivePublishersPublish(drive, f.name, FieldText(data, f));
        }
    }
}

} // namespace Operations
