// Power modes of the controller and the state of the backup power source of
// its flash-backed cache.

#include <string>

#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocache.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;

// Every attribute this file stores on the controller goes through here, replacing any earlier
// value of that name.
void PowerSet(Core::Device& controller, const std::string& name,
              const Core::AttributeValue& value) {
    controller.SetAttribute(Core::Attribute(name, value));
}

// Builds the value text from the name by dropping its first ten characters, the length of an
// ATTR_NAME_ prefix. A name "ATTR_NAME_X" with on = true yields "ATTR_VALUE_X_TRUE". Names without
// such a prefix would give a wrong value.
void PowerSetYesNo(Core::Device& controller, const std::string& name, bool on) {
    PowerSet(controller, name,
             Core::AttributeValue("ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE")));
}

// Sends one read with a result of its own; a failure stays here and leaves
// one debug line.
template <class Command>
bool Read(Command& command, Schema::ArrayController& controller, std::uint8_t opcode,
          std::uint32_t requestWord) {
    // The result is local and starts as success, so a failed read never reaches the caller's
    // result and only decides the return value.
    Core::OperationReturn own(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
    if (ExecuteCommand(command, &controller, own)) {
        return true;
    }
    LogDroppedRead(opcode, requestWord, own);
    return false;
}

// Bit 0x01 asks for a reboot and bit 0x40 for a cold one; cold wins when both are set. Bit 0x10,
// checked before 0x20, gives the power-savings reason. For example, 0x50 yields cold required for
// power savings, and 0x41 yields cold required with no reason.
std::string RebootWarning(std::uint32_t warnings) {
    const bool reboot = (warnings & 0x01u) != 0;
    const bool cold = (warnings & 0x40u) != 0;
    if (!reboot && !cold) {
        return AC::ATTR_VALUE_POWER_MODE_WARNING_REBOOT_NOT_REQUIRED;
    }
    if ((warnings & 0x10u) != 0) {
        return cold ? AC::ATTR_VALUE_POWER_MODE_WARNING_REBOOT_COLD_REQUIRED_POWER_SAVINGS
                    : AC::ATTR_VALUE_POWER_MODE_WARNING_REBOOT_REQUIRED_POWER_SAVINGS;
    }
    if ((warnings & 0x20u) != 0) {
        return cold ? AC::ATTR_VALUE_POWER_MODE_WARNING_REBOOT_COLD_REQUIRED_PERFORMANCE
                    : AC::ATTR_VALUE_POWER_MODE_WARNING_REBOOT_REQUIRED_PERFORMANCE;
    }
    return cold ? AC::ATTR_VALUE_POWER_MODE_WARNING_REBOOT_COLD_REQUIRED_NO_REASON
                : AC::ATTR_VALUE_POWER_MODE_WARNING_REBOOT_REQUIRED_NO_REASON;
}

// Codes 0 to 7 index the table. Any higher code gives empty text, which the caller still publishes
// as the status.
std::string BackupPowerStatusText(std::uint8_t code) {
    static const char* const texts[] = {
        AC::ATTR_VALUE_BACKUP_POWER_STATUS_UNINITIALIZED,
        AC::ATTR_VALUE_BACKUP_POWER_STATUS_DISCONNECTED,
        AC::ATTR_VALUE_BACKUP_POWER_STATUS_CHARGING,
        AC::ATTR_VALUE_BACKUP_POWER_STATUS_CHARGED,
        AC::ATTR_VALUE_BACKUP_POWER_STATUS_NOT_CHARGED,
        AC::ATTR_VALUE_BACKUP_POWER_STATUS_HOT_REMOVED,
        AC::ATTR_VALUE_BACKUP_POWER_STATUS_CHARGE_TIMEOUT,
        AC::ATTR_VALUE_BACKUP_POWER_STATUS_FAILURE,
    };
    return code < 8 ? texts[code] : std::string();
}

// The first error bit of the low byte names the error; bits of the high
// byte alone are an error without a name.
std::string BackupHardwareErrorText(std::uint16_t flags) {
    // Only the lowest set bit of the low byte is named, so flags 0x0006 give the region error.
    // Flags 0x0100, with the low byte clear, give the unknown error.
    static const char* const texts[] = {
        AC::ATTR_VALUE_BACKUP_HARDWARE_ERROR_NOT_RESPONDING,
        AC::ATTR_VALUE_BACKUP_HARDWARE_ERROR_REGION_ERROR,
        AC::ATTR_VALUE_BACKUP_HARDWARE_ERROR_ENABLE_PROTECTION_ERROR,
        AC::ATTR_VALUE_BACKUP_HARDWARE_ERROR_NAND_FLASH_CLEANUP_ERROR,
        AC::ATTR_VALUE_BACKUP_HARDWARE_ERROR_SET_PRESERVATION_ERROR,
        AC::ATTR_VALUE_BACKUP_HARDWARE_ERROR_CHARGE_START_ERROR,
        AC::ATTR_VALUE_BACKUP_HARDWARE_ERROR_CHECK_PRESERVATION_ERROR,
        AC::ATTR_VALUE_BACKUP_HARDWARE_ERROR_NAND_ERASE_ERROR,
    };
    if (flags == 0) {
        return AC::ATTR_VALUE_BACKUP_HARDWARE_ERROR_NO_ERROR;
    }
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((flags >> bit & 1u) != 0) {
            return texts[bit];
        }
    }
    return AC::ATTR_VALUE_BACKUP_HARDWARE_ERROR_UNKNOWN_ERROR;
}

} // namespace

// Only codes 0, 1, 2 and 4 have text. Code 3 or any other yields empty text, which callers take as
// "do not publish".
std::string PowerModeToText(std::uint32_t code) {
    switch (code) {
    case 0:
        return AC::ATTR_VALUE_POWER_MODE_INVALID;
    case 1:
        return AC::ATTR_VALUE_POWER_MODE_LOW;
    case 2:
        return AC::ATTR_VALUE_POWER_MODE_LOW_AUTOMATED;
    case 4:
        return AC::ATTR_VALUE_POWER_MODE_PERFORMANT;
    default:
        return std::string();
    }
}

// Takes the mode flags from feature page 9, subpage 1 when the controller reports feature pages,
// else from identify byte 128. The board-power, power-mode and default-mode reads run only when at
// least one mode is supported. The survival attributes are published in every case.
void PublishPowerModes(Schema::ArrayController& controller, const AnswerView& identify,
                       const AnswerView& featurePages, bool hasFeaturePages) {
    bool performant = false;
    bool low = false;
    bool lowAutomated = false;
    bool survivalSupported = false;
    bool survivalEnabled = false;
    bool survivalConfigurable = false;
    bool defaultReadable = false;
    std::uint8_t d1 = 0;
    if (hasFeaturePages) {
        // An absent page leaves every flag false, so only POWER_MODE_SUPPORTED false and
        // SURVIVAL_MODE_SUPPORTED false are published.
        const FeaturePage page = FindFeaturePage(featurePages, 9, 1);
        if (page) {
            const std::uint8_t d0 = page.Byte(0);
            d1 = page.Byte(1);
            performant = (d0 & 0x01u) != 0;
            low = (d0 & 0x02u) != 0;
            lowAutomated = (d0 & 0x04u) != 0;
            survivalSupported = (d1 & 0x01u) != 0;
            survivalEnabled = (d1 & 0x04u) != 0;
            // Configurable needs bit 0x02 set and survival not yet enabled. For example, d1 = 0x03
            // gives supported and configurable but not enabled, while d1 = 0x07 gives enabled and
            // not configurable.
            survivalConfigurable = (d1 & 0x02u) != 0 && (d1 & 0x04u) == 0;
            // Bit 3 of data byte 2 decides whether the default power mode is asked of the
            // controller or taken as performant.
            defaultReadable = page.Bit(2, 3);
        }
    } else {
        const std::uint8_t modes = identify.U8(128);
        performant = (modes & 0x01u) != 0;
        low = (modes & 0x02u) != 0;
        lowAutomated = (modes & 0x04u) != 0;
        // Without feature pages, survival counts as supported and enabled whenever any bit of byte
        // 128 is set, and it is never configurable.
        survivalSupported = survivalEnabled = modes != 0;
    }

    const bool supported = performant || low || lowAutomated;
    PowerSetYesNo(controller, AC::ATTR_NAME_POWER_MODE_SUPPORTED, supported);
    if (supported) {
        PowerSetYesNo(controller, AC::ATTR_NAME_POWER_MODE_PERFORMANT_SUPPORTED, performant);
        PowerSetYesNo(controller, AC::ATTR_NAME_POWER_MODE_LOW_SUPPORTED, low);
        PowerSetYesNo(controller, AC::ATTR_NAME_POWER_MODE_LOW_AUTOMATED_SUPPORTED, lowAutomated);

        GetTotalBoardPower boardPower;
        // The request word is used only in the debug line of a dropped read.
        if (Read(boardPower, controller, GetTotalBoardPowerTrait::Opcode, 0)) {
            std::uint32_t power = AnswerView(boardPower.dataBuffer).U32(0);
            // An all-ones answer is published as 0 rather than as 4294967295.
            if (power == 0xFFFFFFFFu) {
                power = 0; // not available
            }
            PowerSet(controller, AC::ATTR_NAME_POWER_CONSUMPTION,
                     Core::AttributeValue(static_cast<unsigned int>(power)));
        }

        GetPowerMode mode;
        // The answer holds the operational mode at 0, the configured mode at 4, the warning bits
        // at 8 and the survival bit at bit 1 of byte 12. A failed read publishes none of these.
        if (Read(mode, controller, GetPowerModeTrait::Opcode, 1)) {
            const AnswerView data(mode.dataBuffer);
            const std::string configured = PowerModeToText(data.U32(4));
            if (!configured.empty()) {
                PowerSet(controller, AC::ATTR_NAME_POWER_MODE_CONFIGURED,
                         Core::AttributeValue(configured));
            }
            const std::string operational = PowerModeToText(data.U32(0));
            if (!operational.empty()) {
                PowerSet(controller, AC::ATTR_NAME_POWER_MODE_OPERATIONAL,
                         Core::AttributeValue(operational));
            }
            if (survivalSupported && hasFeaturePages) {
                // With feature pages, survival is enabled when either this answer's bit or page
                // bit 0x04 is set. Without them, the value from identify byte 128 stands.
                survivalEnabled = data.Bit8(12, 1) || (d1 & 0x04u) != 0;
            }

            std::string fallback;
            if (!defaultReadable) {
                fallback = AC::ATTR_VALUE_POWER_MODE_PERFORMANT;
            } else {
                GetDefaultPowerMode defaultMode;
                if (Read(defaultMode, controller, GetDefaultPowerModeTrait::Opcode, 3)) {
                    fallback = PowerModeToText(AnswerView(defaultMode.dataBuffer).U8(0));
                }
                // A failed read or an unknown code falls back to low automated, then performant,
                // then low, in that order of preference. Empty text means POWER_MODE_DEFAULT is
                // not published.
                if (fallback.empty()) {
                    fallback = lowAutomated ? AC::ATTR_VALUE_POWER_MODE_LOW_AUTOMATED
                               : performant ? AC::ATTR_VALUE_POWER_MODE_PERFORMANT
                               : low        ? AC::ATTR_VALUE_POWER_MODE_LOW
                                            : "";
                }
            }
            if (!fallback.empty()) {
                PowerSet(controller, AC::ATTR_NAME_POWER_MODE_DEFAULT,
                         Core::AttributeValue(fallback));
            }

            // Bits 0x02, 0x04, 0x08 and 0x80 are yes/no warnings. Bits 0x01, 0x10, 0x20 and 0x40
            // together choose the reboot text.
            const std::uint32_t warnings = data.U32(8);
            PowerSetYesNo(controller, AC::ATTR_NAME_POWER_MODE_WARNING_TEMPERATURE,
                          (warnings & 0x02u) != 0);
            PowerSetYesNo(controller, AC::ATTR_NAME_POWER_MODE_WARNING_CHANGED_MODE,
                          (warnings & 0x04u) != 0);
            PowerSetYesNo(controller, AC::ATTR_NAME_POWER_MODE_WARNING_CHANGED_DRIVE,
                          (warnings & 0x08u) != 0);
            PowerSet(controller, AC::ATTR_NAME_POWER_MODE_WARNING_REBOOT,
                     Core::AttributeValue(RebootWarning(warnings)));
            PowerSetYesNo(controller, AC::ATTR_NAME_POWER_MODE_WARNING_CHANGED_LOW_MODE,
                          (warnings & 0x80u) != 0);
        }
    }

    // Survival mode is published even when no power mode is supported.
    PowerSetYesNo(controller, AC::ATTR_NAME_SURVIVAL_MODE_SUPPORTED, survivalSupported);
    if (survivalSupported) {
        PowerSetYesNo(controller, AC::ATTR_NAME_SURVIVAL_MODE_CONFIGURABLE, survivalConfigurable);
        PowerSetYesNo(controller, AC::ATTR_NAME_SURVIVAL_MODE_ENABLED, survivalEnabled);
    }
}

// All nine attributes are removed first, so a visit after support is lost leaves none of the
// earlier values. The support attribute must already have been set by an earlier publisher of the
// visit.
void PublishBackupPowerStatus(Schema::ArrayController& controller, const AnswerView& cache) {
    for (const char* name :
         {AC::ATTR_NAME_BACKUP_POWER_STATUS, AC::ATTR_NAME_TOTAL_NUMBER_OF_BACKUPS,
          AC::ATTR_NAME_LAST_BACKUP_TIME, AC::ATTR_NAME_LAST_RESTORE_TIME,
          AC::ATTR_NAME_GREEN_BACKUP_VERSION_MAJOR, AC::ATTR_NAME_GREEN_BACKUP_VERSION_MINOR,
          AC::ATTR_NAME_BACKUP_HARDWARE_ERROR, AC::ATTR_NAME_GREEN_BACKUP_PRESERVATION_ENABLE,
          AC::ATTR_NAME_GREEN_BACKUP_PRESERVATION_SET}) {
        controller.RemoveAttribute(name);
    }
    if (!controller.HasAttributeValue(
            AC::ATTR_NAME_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED,
            AC::ATTR_VALUE_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED_TRUE)) {
        return;
    }
    // The fields are packed without gaps. They are status byte 232, backup count U16 at 233,
    // backup time U32 at 235, restore time U32 at 239, version bytes 243 and 244, error flags U16
    // at 245, and preservation bits 0 and 1 of byte 247.
    PowerSet(controller, AC::ATTR_NAME_BACKUP_POWER_STATUS,
             Core::AttributeValue(BackupPowerStatusText(cache.U8(232))));
    PowerSet(controller, AC::ATTR_NAME_TOTAL_NUMBER_OF_BACKUPS,
             Core::AttributeValue(std::to_string(cache.U16(233))));
    // Both times are published as the decimal text of the raw 32-bit value, with no conversion.
    PowerSet(controller, AC::ATTR_NAME_LAST_BACKUP_TIME,
             Core::AttributeValue(std::to_string(cache.U32(235))));
    PowerSet(controller, AC::ATTR_NAME_LAST_RESTORE_TIME,
             Core::AttributeValue(std::to_string(cache.U32(239))));
    PowerSet(controller, AC::ATTR_NAME_GREEN_BACKUP_VERSION_MAJOR,
             Core::AttributeValue(std::to_string(cache.U8(243))));
    PowerSet(controller, AC::ATTR_NAME_GREEN_BACKUP_VERSION_MINOR,
             Core::AttributeValue(std::to_string(cache.U8(244))));
    PowerSet(controller, AC::ATTR_NAME_BACKUP_HARDWARE_ERROR,
             Core::AttributeValue(BackupHardwareErrorText(cache.U16(245))));
    PowerSetYesNo(controller, AC::ATTR_NAME_GREEN_BACKUP_PRESERVATION_ENABLE, cache.Bit8(247, 0));
    PowerSetYesNo(controller, AC::ATTR_NAME_GREEN_BACKUP_PRESERVATION_SET, cache.Bit8(247, 1));
}

} // namespace Operations
