// Subsystem information (BMIC 0x66): WWN, serial numbers, driver version,
// ports, port support and temperatures; and the surface status (BMIC 0x70).

#include <algorithm>
#include <cctype>

#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfoports.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;

// Sets the attribute directly; SubsystemPublish below goes through PublishNonEmpty instead.
void SubsystemSet(Core::Device& controller, const std::string& name,
                  const Core::AttributeValue& value) {
    controller.SetAttribute(Core::Attribute(name, value));
}

void SubsystemPublish(Core::Device& controller, const std::string& name, const std::string& value,
                      bool force = false) {
    Core::AttributePublisher::PublishNonEmpty(
        controller, Core::Attribute(name, Core::AttributeValue(value)), force);
}

// Uses the same name-to-value rule as the SSD caching helpers: the first 10 characters of the name
// are replaced by "ATTR_VALUE_", and "_TRUE" or "_FALSE" is appended.
void SubsystemPublishYesNo(Core::Device& controller, const std::string& name, bool on) {
    SubsystemPublish(controller, name, "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE"));
}

// Strips leading and trailing whitespace, and text that is empty or all blanks gives an empty
// string. For example, "  AB1 \r" gives "AB1".
std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Upper(std::string text) {
    // Each character passes to std::toupper as unsigned char, because a negative char argument is
    // undefined behaviour.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool IsOneOf(const std::string& family, std::initializer_list<const char*> group) {
    for (const char* f : group)
        if (family == f)
            return true;
    return false;
}

// Codes 0 to 3 have their own values, and every other code maps to "unknown".
const char* BackupPowerType(std::uint8_t code) {
    switch (code) {
    case 0:
        return AC::ATTR_VALUE_BACKUP_POWER_TYPE_NONE;
    case 1:
        return AC::ATTR_VALUE_BACKUP_POWER_TYPE_SUPERCAP;
    case 2:
        return AC::ATTR_VALUE_BACKUP_POWER_TYPE_BATTERY;
    case 3:
        return AC::ATTR_VALUE_BACKUP_POWER_TYPE_QJX_KORVELL;
    default:
        return AC::ATTR_VALUE_BACKUP_POWER_TYPE_UNKNOWN;
    }
}

void PublishTemperatures(Schema::ArrayController& controller, const AnswerView& subsystem,
                         const std::string& family) {
    // A zero byte means no reading, so it is not published; this holds for bytes 1220, 1221 and
    // 1222 alike.
    if (subsystem.U8(1220) != 0)
        SubsystemSet(controller, AC::ATTR_NAME_CONTROLLER_TEMPERATURE,
                     Core::AttributeValue(static_cast<unsigned char>(subsystem.U8(1220))));
    // These two families get only the controller temperature.
    if (family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL ||
        family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TORVIK)
        return;
    if (subsystem.U8(1221) != 0)
        SubsystemSet(controller, AC::ATTR_NAME_CACHE_MODULE_TEMPERATURE,
                     Core::AttributeValue(static_cast<unsigned char>(subsystem.U8(1221))));
    // Its own result: a failure here does not reach the operation's result.
    SenseCacheConfigStatus command;
    Core::OperationReturn own(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    std::uint8_t backupType = 0;
    // The backup type is published whenever the command runs, without checking its status. The
    // supercap check below, however, also needs a successful status.
    if (ExecuteCommand(command, &controller, own)) {
        backupType = AnswerView(command.dataBuffer).U8(256);
        SubsystemSet(controller, AC::ATTR_NAME_BACKUP_POWER_TYPE,
                     Core::AttributeValue(BackupPowerType(backupType)));
    } else {
        LogDroppedRead(0xC1, 0, own);
    }
    // The first group gets a non-zero supercap temperature unconditionally. The second group gets
    // it only with backup type 1, the supercap code in BackupPowerType.
    const bool firstGroup = IsOneOf(family, {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA,
                                             AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE});
    const bool secondGroup = IsOneOf(family, {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN,
                                              AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA,
                                              AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1,
                                              AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO});
    if (subsystem.U8(1222) != 0 &&
        (firstGroup || (secondGroup && own.IsSuccess() && backupType == 1)))
        SubsystemSet(controller, AC::ATTR_NAME_SUPERCAP_TEMPERATURE,
                     Core::AttributeValue(static_cast<unsigned char>(subsystem.U8(1222))));
}

} // namespace

void PublishSubsystemInformation(Schema::ArrayController& controller, const AnswerView& subsystem) {
    const std::string wwn = subsystem.Hex(36, 8);
    // Hex(36, 8) must yield 16 characters, and an all-zero WWN is not published.
    if (wwn.size() == 16 && wwn != "0000000000000000")
        SubsystemPublish(controller, AC::ATTR_NAME_WWN_PORT, wwn);

    const std::string host = subsystem.Chars(4, 32);
    // The two-argument string puts the NUL itself into the set, since a bare literal would end at
    // the NUL. The serial is published only if one of its first 31 characters is neither a space
    // nor a NUL.
    if (host.size() == 32 &&
        host.substr(0, 31).find_first_not_of(std::string(" \0", 2)) != std::string::npos)
        SubsystemPublish(controller, AC::ATTR_NAME_HOST_SERIAL_NUMBER, host);

    // An absent family attribute gives an empty string, so no family-specific branch below
    // matches.
    const std::string family =
        controller.HasAttribute(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY)
            ? controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY)
            : std::string();
    // The controller serial is published untrimmed. The cache serial is trimmed first, and its
    // force flag is true.
    SubsystemPublish(controller, AC::ATTR_NAME_CONTROLLER_SERIAL_NUMBER, subsystem.Text(44, 32));
    SubsystemPublish(controller, AC::ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER,
                     Trimmed(subsystem.Text(76, 32)), true);
    if (family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL) {
        SubsystemSet(controller, AC::ATTR_NAME_QUENDAL_HBA_FIRMWARE_REV,
                     Core::AttributeValue(subsystem.Text(1224, 16)));
        SubsystemSet(controller, AC::ATTR_NAME_QUENDAL_HBA_MODE_OPTION_ROM_REV,
                     Core::AttributeValue(subsystem.Text(1240, 16)));
    }
    // The driver name is uppercased, so the substring match ignores case. The version is published
    // only when byte 1712 is non-zero.
    const std::string driver = Upper(controller.HasAttribute(AC::ATTR_NAME_DRIVER_NAME)
                                         ? controller.GetAttribute(AC::ATTR_NAME_DRIVER_NAME)
                                         : std::string());
    if ((driver.find("DIVARARO") != std::string::npos ||
         driver.find("VUVUVUDIV") != std::string::npos) &&
        subsystem.U8(1712) != 0)
        SubsystemSet(controller, AC::ATTR_NAME_DRIVER_VERSION,
                     Core::AttributeValue(subsystem.Text(1712, 32)));

    const std::uint8_t internal = subsystem.U8(PortRecordLayout::kInternalCountAt);
    const std::uint8_t external = subsystem.U8(PortRecordLayout::kExternalCountAt);
    SubsystemPublish(controller, AC::ATTR_NAME_PORTS_INTERNAL, std::to_string(unsigned{internal}));
    SubsystemPublish(controller, AC::ATTR_NAME_PORTS_EXTERNAL, std::to_string(unsigned{external}));
    // The total wraps modulo 256 through the uint8_t cast; for example, 200 internal and 100
    // external ports give 44.
    SubsystemPublish(
        controller, AC::ATTR_NAME_PORTS,
        std::to_string(static_cast<unsigned>(static_cast<std::uint8_t>(internal + external))));

    if (IsOneOf(family, {AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA,
                         AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL,
                         AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TORVIK,
                         AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE,
                         AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN,
                         AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA,
                         AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1,
                         AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO}))
        PublishTemperatures(controller, subsystem, family);

    // With mixed mode supported, raid starts false, and the three flags are ORed from bits 0, 1
    // and 2 of every internal and then every external port record. Otherwise raid is true, mixed
    // is false and hba comes from the HBA mode attribute.
    bool raid = true, hba = false, mixed = false;
    if (controller.IsAttributeTrue(AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED)) {
        raid = false;
        for (bool ext : {false, true}) {
            // Only as many records as ReadablePortRecords counts for the flags field are read.
            const std::size_t n = ReadablePortRecords(subsystem, ext, PortRecordLayout::kFlags);
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint8_t flags =
                    PortRecordByte(subsystem, ext, k, PortRecordLayout::kFlags);
                raid = raid || (flags & 0x01) != 0;
                hba = hba || (flags & 0x02) != 0;
                mixed = mixed || (flags & 0x04) != 0;
            }
        }
    } else {
        hba = controller.IsAttributeTrue(AC::ATTR_NAME_HBA_MODE_SUPPORTED);
    }
    SubsystemPublishYesNo(controller, AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID, raid);
    SubsystemPublishYesNo(controller, AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_HBA, hba);
    SubsystemPublishYesNo(controller, AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_MIXED, mixed);
}

void PublishSurfaceAnalysisInfo(Schema::ArrayController& controller, const AnswerView& identify,
                                const AnswerView& surface) {
    // These four attributes are removed first, so when bit 11 of the identify dword at 184 is set
    // they stay absent.
    controller.RemoveAttribute(AC::ATTR_NAME_SURFACE_ANALYSIS_DELAY);
    controller.RemoveAttribute(AC::ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED);
    controller.RemoveAttribute(AC::ATTR_NAME_CURRENT_PARALLEL_SURFACE_SCAN_COUNT);
    controller.RemoveAttribute(AC::ATTR_NAME_MAX_PARALLEL_SURFACE_SCAN_COUNT);
    if (identify.Bit32(184, 11))
        return;
    // The extended delay is the raw value, and the plain delay is that value divided by 10 in
    // integers; for example, 25 gives 2. Aggressive mode is reported only when the raw value is
    // exactly 1.
    const unsigned delay = surface.U16(100);
    SubsystemPublish(controller, AC::ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED,
                     std::to_string(delay));
    SubsystemPublish(controller, AC::ATTR_NAME_SURFACE_ANALYSIS_DELAY, std::to_string(delay / 10));
    SubsystemPublishYesNo(controller, AC::ATTR_NAME_SURFACE_ANALYSIS_MODE_AGGRESSIVE, delay == 1);
    // Parallel scan is reported only when the dword at 1430 exceeds 1447 and the maximum count at
    // byte 1446 is at least 2. Otherwise only a FALSE supported value is published.
    if (surface.U32(1430) > 1447 && surface.U8(1446) >= 2) {
        SubsystemPublishYesNo(controller, AC::ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED, true);
        SubsystemPublish(controller, AC::ATTR_NAME_CURRENT_PARALLEL_SURFACE_SCAN_COUNT,
                         std::to_string(unsigned{surface.U8(1447)}));
        SubsystemPublish(controller, AC::ATTR_NAME_MAX_PARALLEL_SURFACE_SCAN_COUNT,
                         std::to_string(unsigned{surface.U8(1446)}));
    } else {
        SubsystemPublishYesNo(controller, AC::ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED, false);
    }
}

} // namespace Operations
