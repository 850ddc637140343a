// The cache configuration status turned into the controller's cache,
// battery and flash-backed cache attributes, and the split-cache and
// no-battery write cache support flags.

#include <string>

#include "projects/COMMON/list.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocache.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;

// Wraps the name and value in a Core::Attribute and hands it to SetAttribute; this file uses it
// where a value is written directly instead of through PublishValue or PublishYesNo.
void Set(Core::Device& controller, const std::string& name, const Core::AttributeValue& value) {
    controller.SetAttribute(Core::Attribute(name, value));
}

// Drops the first 10 characters of the attribute name and builds a value name from the rest. For
// example, "ATTR_NAME_FOO" with on true gives "ATTR_VALUE_FOO_TRUE", and with on false gives
// "ATTR_VALUE_FOO_FALSE". It relies on every name passed in having a 10-character prefix.
std::string YesNo(const std::string& name, bool on) {
    return "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE");
}

// Writes the YesNo value through Set, so the attribute is set for false as well as for true.
void CacheInfoSetYesNo(Core::Device& controller, const std::string& name, bool on) {
    Set(controller, name, Core::AttributeValue(YesNo(name, on)));
}

// Each pass of v &= v - 1 clears the lowest set bit, so the loop runs once per set bit. For
// example, 0b1011 becomes 0b1010, then 0b1000, then 0, which counts 3.
unsigned BitCount(std::uint32_t v) {
    unsigned n = 0;
    for (; v != 0; v &= v - 1)
        ++n;
    return n;
}

// The disable code's own text; the cache state below words some codes
// differently, and each is used as it stands.
std::string DisableCodeText(std::uint16_t code) {
    // Indexed directly by the disable code. Codes 11, 15 and 16 have no text of their own and
    // share UNKNOWN_OR_DEPRECATED.
    static const char* const texts[] = {
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_WRONG_BOARD,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_LOW_BATTERIES,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_BY_COMMAND_0XC2,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_LOW_RESOURCES,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_ACCEL_BOARD_NOT_ATTACHED,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_EXPAND_IN_PROGRESS,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_GB_FW_VERSION_MISMATCH,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_NO_RESPONSE_REQUIRES_REBOOT,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_CACHE_SIZE_MISMATCH_REDUNDANT_ENV,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_CACHE_FAILURE_OTHER_CONTROLLER_ERROR,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_YIK_ENABLER_MISSING,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_PRENTIL_CAPACITOR_CHARGE_IS_LOW,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_PRENTIL_FLASH_MEMORY_ERASING,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_FAILURE_CLEARED_REQUIRES_REBOOT,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNRECOVERABLE_ECC_READ_ERRORS,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_DATA_NOT_WRITTEN_TO_CACHE,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_SET_CONFIG_ISSUED,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_EXCESSIVE_ECC_ERRORS,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_EXCESSIVE_ECC_ERRORS_AT_POST,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_BATTERY_HOT_REMOVED,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_NOT_ENOUGH_BATTERIES,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_INCOMPATIBLE_CACHE_MODULE_FW,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_WRONG_BACKUP_SOURCE,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_PRENTIL_CAPACITOR_NOT_ATTACHED,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_PRENTIL_BACKUP_OPERATION_FAILED,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_PRENTIL_RESTORE_OPERATION_FAILED,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_PRENTIL_HARDWARE_FAILURE,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_PRENTIL_CAPACITOR_CHARGE_FAILED,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_INCOMPATIBLE_CACHE_MODULE,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_CHARGER_FAILED,
        AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_CABLE_TO_BACKUP_SOURCE_ERROR,
    };
    // Ties the table length to the bound of 34 used on the next line, so adding a code means
    // extending the table and changing both 34s.
    static_assert(sizeof texts / sizeof texts[0] == 34, "one text per code 0 to 33");
    // Any code from 34 up falls back to the unknown text, so every 16-bit value gets a text. For
    // example, code 40 gives UNKNOWN_OR_DEPRECATED.
    return code < 34 ? texts[code] : AC::ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED;
}

// The cache state a disable code gives, and whether it is also a cache
// problem of the controller.
struct DisabledState {
    // The cache state text that PublishCacheInfo stores for this code.
    const char* state;
    // When true, PublishCacheInfo also sets the controller state to cache problem.
    bool problem;
};

DisabledState DisabledStateOf(std::uint16_t code) {
    // Indexed by the same codes as DisableCodeText, so entries must stay in the same order. Only
    // codes 0, 17 and 18 set problem. Codes 9, 11, 14, 15, 16 and 19 all map to RUN_ZOF.
    static const DisabledState states[] = {
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_WRONG_BOARD, true},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_LOW_BATTERIES, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_REQUIRES_REBOOT, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_LOW_RESOURCES, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_ACCEL_BOARD_NOT_ATTACHED, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_EXPAND_IN_PROGRESS, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_SNAPSHOT_IN_PROGRESS, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_LOW_BATTERIES_ON_REDUNDANT_CONTROLLER, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_CACHE_SIZE_MISMATCH, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_RUN_ZOF, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_YIK_ENABLER_MISSING, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_RUN_ZOF, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_PRENTIL_CAPACITOR_CHARGE_IS_LOW, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_PRENTIL_FLASH_MEMORY_ERASING, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_RUN_ZOF, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_RUN_ZOF, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_RUN_ZOF, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_READ_ERROR, true},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_WRITE_ERROR, true},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_RUN_ZOF, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_EXCESSIVE_ECC_ERRORS, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_EXCESSIVE_ECC_ERRORS_AT_POST, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_BATTERY_WAS_HOT_REMOVED, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_NOT_ENOUGH_BATTERIES, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_MODULE_NOT_SUPPORTED_BY_FIRMWARE, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_UNSUPPORTED_BATTERIES, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_PRENTIL_CAPACITOR_NOT_ATTACHED, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_PRENTIL_BACKUP_OPERATION_FAILED, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_PRENTIL_RESTORE_OPERATION_FAILED, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_PRENTIL_HARDWARE_FAILURE, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_PRENTIL_CAPACITOR_CHARGE_FAILED, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_INCOMPATIBLE_CACHE_MODULE, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_CHARGER_FAILED, false},
        {AC::ATTR_VALUE_CACHE_STATE_DISABLED_CABLE_ERROR, false},
    };
    // Keeps this table the same length as the text table and the bound below.
    static_assert(sizeof states / sizeof states[0] == 34, "one state per code 0 to 33");
    if (code < 34) {
        return states[code];
    }
    // Codes out of range give RUN_ZOF without a problem, like several codes inside the table.
    return {AC::ATTR_VALUE_CACHE_STATE_DISABLED_RUN_ZOF, false};
}

// Cache operations usable on this controller: the firmware supports them and
// the controller is a hardware RAID controller or carries a cache board.
bool CacheOperationsAvailable(const Core::Device& controller) {
    // Needs the operations-supported flag, plus either a non-software-RAID controller or a present
    // cache board. PublishCacheInfo publishes the cache board flag before it first calls this, so
    // the check sees the current record.
    return controller.HasAttributeValue(AC::ATTR_NAME_CACHE_OPERATIONS_SUPPORTED,
                                        AC::ATTR_VALUE_CACHE_OPERATIONS_SUPPORTED_TRUE) &&
           (controller.HasAttributeValue(AC::ATTR_NAME_IS_SOFTWARE_RAID,
                                         AC::ATTR_VALUE_IS_SOFTWARE_RAID_FALSE) ||
            controller.HasAttributeValue(AC::ATTR_NAME_CACHE_BOARD_PRESENT,
                                         AC::ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE));
}

// Data left in the cache of a controller whose firmware reports it this way.
bool IsDirtyCache(Schema::ArrayController& controller, const AnswerView& cache,
                  const AnswerView& identify) {
    // Unless both bit 1 and bit 2 of byte 121 are set, the function returns before the auto
    // revision is published, so that attribute is only written for such firmware.
    if (!(identify.Bit8(121, 1) && identify.Bit8(121, 2))) {
        return false;
    }
    PublishValue(controller, AC::ATTR_NAME_CACHE_AUTO_REVISION,
                 Core::AttributeValue(static_cast<unsigned char>(cache.U8(221))));
    // Needs bit 0 of byte 250 and an existing logical drive count attribute. Without that
    // attribute there is nothing to parse.
    if (!cache.Bit8(250, 0) || !controller.HasAttribute(AC::ATTR_NAME_LOGICAL_DRIVE_COUNT)) {
        return false;
    }
    // Starts at 0, so the result is false unless ParseInt64 stores a positive count.
    std::uint64_t count = 0;
    Common::ParseInt64(count, controller.GetAttribute(AC::ATTR_NAME_LOGICAL_DRIVE_COUNT));
    return count > 0;
}

void PublishBatteries(Schema::ArrayController& controller, const AnswerView& cache) {
    const std::uint16_t packs = cache.U16(40);
    // With no packs, nothing is published. The caller removed these attributes beforehand, so they
    // stay absent.
    if (packs == 0) {
        return;
    }
    PublishValue(controller, AC::ATTR_NAME_BATTERY_PACK_COUNT,
                 Core::AttributeValue(std::to_string(packs)));
    const std::string family = controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY);
    // The good count is published only for these four firmware families.
    if (family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN ||
        family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA ||
        family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1 ||
        family == AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_FENMARO) {
        // The good-battery field is a bit map: its count is the number of
        // good batteries.
        PublishValue(controller, AC::ATTR_NAME_BATTERY_GOOD_COUNT,
                     Core::AttributeValue(std::to_string(BitCount(cache.U16(42)))));
    }
    const std::uint16_t failed = cache.U16(208);
    // Each set bit i of the word adds index i to the list. For example, 0x0005 gives [0, 2]. A
    // zero word publishes no list.
    if (failed != 0) {
        Core::AttributeValue::List indices;
        for (unsigned i = 0; i < 16; ++i) {
            if ((failed >> i & 1u) != 0) {
                indices.push_back(Core::AttributeValue(static_cast<unsigned char>(i)));
            }
        }
        PublishValue(controller, AC::ATTR_NAME_BATTERY_FAILED_LIST, Core::AttributeValue(indices));
    }
    // The text comes from GetBatteryStatusText, so it follows that function's order of checks on
    // the same record.
    PublishValue(controller, AC::ATTR_NAME_BATTERY_STATUS,
                 Core::AttributeValue(GetBatteryStatusText(controller, cache)));
}

} // namespace

// Checks run in order: no packs or no board gives empty, any failed battery gives failed, a
// disabled cache goes by its disable code, and otherwise the good batteries are compared with the
// expected count.
std::string GetBatteryStatusText(Schema::ArrayController& /*controller*/, const AnswerView& cache) {
    const std::uint16_t packs = cache.U16(40);
    // Byte 210 is the same byte PublishCacheInfo publishes as the cache board flag.
    if (packs == 0 || cache.U8(210) == 0) {
        return std::string();
    }
    // A failed battery outranks every later check.
    if (cache.U16(208) != 0) {
        return AC::ATTR_VALUE_BATTERY_STATUS_FAILED;
    }
    const std::uint32_t status = cache.U32(32);
    // This is the same bit 1 and bit 2 test PublishCacheInfo uses for a disabled cache. Disable
    // codes 1 (low batteries) and 12 (capacitor charge is low) mean not fully charged. Any other
    // code reports OK.
    if ((status & 0x6u) != 0) {
        const std::uint16_t code = cache.U16(36);
        return code == 1 || code == 12 ? AC::ATTR_VALUE_BATTERY_STATUS_NOT_FULLY_CHARGED
                                       : AC::ATTR_VALUE_BATTERY_STATUS_OK;
    }
    const unsigned good = BitCount(cache.U16(42));
    // The word at 228 is used only when the value at 24 exceeds 228; otherwise the pack count is
    // the expected count. For example, with 2 packs and a good map of 0x1, 1 < 2 gives not fully
    // charged.
    const unsigned expected = cache.U32(24) > 228 ? BitCount(cache.U16(228)) : packs;
    return good < expected ? AC::ATTR_VALUE_BATTERY_STATUS_NOT_FULLY_CHARGED
                           : AC::ATTR_VALUE_BATTERY_STATUS_OK;
}

void PublishCacheInfo(Schema::ArrayController& controller, const AnswerView& cache,
                      const AnswerView& identify, const AnswerView& subsystem,
                      const AnswerView& featurePages, bool hasFeaturePages) {
    // These are cleared first so that a value from an earlier call does not survive when this call
    // leaves it out.
    controller.RemoveAttribute(AC::ATTR_NAME_CACHE_STATUS);
    controller.RemoveAttribute(AC::ATTR_NAME_CACHE_STATE);
    controller.RemoveAttribute(AC::ATTR_NAME_WAIT_FOR_CACHE_ROOM);
    std::string status = AC::ATTR_VALUE_CACHE_STATUS_OK;
    std::string state;

    // Runs before any state is chosen. It also publishes the auto revision when the identify bits
    // allow.
    const bool dirty = IsDirtyCache(controller, cache, identify);
    PublishYesNo(controller, AC::ATTR_NAME_CACHE_BOARD_PRESENT, cache.U8(210) != 0);

    const std::uint32_t bits = cache.U32(32);
    // Disabled means bit 1 or bit 2 of the status word is set.
    const bool disabled = (bits & 0x6u) != 0;
    if (CacheOperationsAvailable(controller)) {
        PublishYesNo(controller, AC::ATTR_NAME_CACHE_DISABLED, disabled);
        // Cleared and then republished only while the cache is disabled, so an enabled cache shows
        // no disable code.
        controller.RemoveAttribute(AC::ATTR_NAME_CACHE_STATE_DISABLE_CODE);
        const std::uint16_t code = cache.U16(36);
        if (disabled) {
            PublishValue(controller, AC::ATTR_NAME_CACHE_STATE_DISABLE_CODE,
                         Core::AttributeValue(DisableCodeText(code)));
        }
        // With bit 0 clear, the status is not configured. If the cache is also disabled, bit 2
        // means permanently disabled and bit 1 alone means temporarily disabled. With bit 0 set,
        // the status stays OK even when disabled.
        if ((bits & 0x1u) == 0) {
            status = AC::ATTR_VALUE_CACHE_STATUS_NOT_CONFIGURED;
            if (disabled) {
                status = (bits & 0x4u) != 0 ? AC::ATTR_VALUE_CACHE_STATUS_PERMANENTLY_DISABLED
                                            : AC::ATTR_VALUE_CACHE_STATUS_TEMPORARILY_DISABLED;
                // A wrong board under a dirty cache is the dirty cache's
                // state alone.
                if (!(code == 0 && dirty)) {
                    // For example, code 17 gives the read error state and marks the controller as
                    // having a cache problem.
                    const DisabledState from = DisabledStateOf(code);
                    state = from.state;
                    if (from.problem) {
                        controller.SetControllerState(
                            AC::ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM);
                    }
                }
            }
        }
    }

    // Each later assignment to state overrides the earlier ones. Priority, from highest: failsafe
    // speed, dirty cache, incompatible module (bit 19), the error mask, bit 4, bit 3, then the
    // disable code's state.
    if ((bits & (1u << 3)) != 0) {
        state = AC::ATTR_VALUE_CACHE_STATE_VALID_DATA_FOUND_IN_CACHE;
    }
    if ((bits & (1u << 4)) != 0) {
        state = AC::ATTR_VALUE_CACHE_STATE_ERROR_POSSIBLE_DATA_LOSS_FROM_LOW_BATT;
    }
    // The mask covers bits 5–11, 13–15, 18 and 20–30. It leaves out bits 0–4, 16, 17, 19 and 31,
    // which are read on their own, and bit 12.
    if ((bits & 0x7FF4EFE0u) != 0) {
        state = AC::ATTR_VALUE_CACHE_STATE_ERROR_DETECTED_RUN_ZOF;
    }
    if ((bits & (1u << 19)) != 0) {
        state = AC::ATTR_VALUE_CACHE_STATE_DISABLED_INCOMPATIBLE_CACHE_MODULE;
        // The controller state is set even when a dirty cache or failsafe speed later replaces the
        // cache state.
        controller.SetControllerState(
            AC::ATTR_VALUE_CONTROLLER_STATE_INCOMPATIBLE_CACHE_MODULE_ATTACHED);
    }
    if ((bits & (1u << 17)) != 0) {
        // Written only when the bit is set; otherwise the attribute is left as it was.
        PublishYesNo(controller, AC::ATTR_NAME_FLASH_MEMORY_DETACHED, true);
    }
    const bool canWait = cache.Bit8(230, 2);
    // The firmware capability is always written. The wait setting itself is published only when
    // the firmware can wait.
    CacheInfoSetYesNo(controller, AC::ATTR_NAME_FIRMWARE_CAN_WAIT_FOR_CACHE_ROOM, canWait);
    if (canWait) {
        PublishYesNo(controller, AC::ATTR_NAME_WAIT_FOR_CACHE_ROOM, cache.Bit8(15, 2));
    }
    CacheInfoSetYesNo(controller, AC::ATTR_NAME_FIRMWARE_ALLOWS_RECOVER_CACHE_MODULE,
                      cache.Bit8(230, 5));
    // Flash-backed support comes from bit 31 of the identify word at 184. Installation is read
    // from bit 16 of the status word only when support is present.
    const bool flashBacked = identify.Bit32(184, 31);
    CacheInfoSetYesNo(controller, AC::ATTR_NAME_PRENTIL_SUPPORTED, flashBacked);
    if (flashBacked) {
        PublishYesNo(controller, AC::ATTR_NAME_PRENTIL_INSTALLED, (bits & (1u << 16)) != 0);
    }
    if (dirty) {
        state = AC::ATTR_VALUE_CACHE_STATE_DISABLED_DIRTY_QUENDAL_CACHE;
    }
    // The extended-flags check gates reading the identify word at 268.
    if (IdentifyControllerHasExtendedFlags(identify) && identify.Bit32(268, 27)) {
        state = AC::ATTR_VALUE_CACHE_STATE_DEGRADED_MODULE_RUNNING_AT_FAILSAFE_SPEED;
    }
    PublishValue(controller, AC::ATTR_NAME_CACHE_STATUS, Core::AttributeValue(status));
    // The state may be an empty string here when nothing above chose one.
    PublishValue(controller, AC::ATTR_NAME_CACHE_STATE, Core::AttributeValue(state));

    // Cleared so that sizes and battery data not republished below stay absent. For example, with
    // no packs, PublishBatteries writes nothing.
    for (const char* name : {AC::ATTR_NAME_CACHE_SIZE_READ, AC::ATTR_NAME_CACHE_SIZE_WRITE,
                             AC::ATTR_NAME_CACHE_SIZE_TOTAL, AC::ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC,
                             AC::ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC, AC::ATTR_NAME_CACHE_RATIO,
                             AC::ATTR_NAME_BATTERY_PACK_COUNT, AC::ATTR_NAME_BATTERY_GOOD_COUNT,
                             AC::ATTR_NAME_BATTERY_STATUS, AC::ATTR_NAME_BATTERY_FAILED_LIST}) {
        controller.RemoveAttribute(name);
    }
    PublishBatteries(controller, cache);

    // Reads the flag that PublishSplitCacheSupport writes. If that has not run yet for this
    // record, the flag reflects its previous value.
    const bool splitCache = controller.HasAttributeValue(AC::ATTR_NAME_HAS_SPLITCACHE,
                                                         AC::ATTR_VALUE_HAS_SPLITCACHE_TRUE);
    // A zero size means there is no subsystem record. The value at 704 bounds the reads: at 1258,
    // only the width is published, and above 1258, the rate as well.
    if (subsystem.Size() != 0) {
        const std::uint32_t valid = subsystem.U32(704);
        if (valid > 1256) {
            PublishValue(controller, AC::ATTR_NAME_CACHE_MODULE_MEMORY_DATA_WIDTH,
                         Core::AttributeValue(static_cast<unsigned short>(subsystem.U16(1256))));
        }
        if (valid > 1258) {
            PublishValue(controller, AC::ATTR_NAME_CACHE_MODULE_MEMORY_TRANSFER_RATE,
                         Core::AttributeValue(static_cast<unsigned short>(subsystem.U16(1258))));
        }
    }

    // Nothing between the two calls changes the attributes this check reads, so both branches
    // follow the same decision.
    if (CacheOperationsAvailable(controller)) {
        PublishCacheSizes(controller, cache, identify, featurePages, hasFeaturePages, splitCache);
        PublishValue(controller, AC::ATTR_NAME_NO_BATTERY_WRITE_CACHE,
                     Core::AttributeValue(cache.Bit8(15, 1)
                                              ? AC::ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED
                                              : AC::ATTR_VALUE_NO_BATTERY_WRITE_CACHE_DISABLED));
    } else {
        // Drops the status just published, so controllers without cache operations show none.
        controller.RemoveAttribute(AC::ATTR_NAME_CACHE_STATUS);
        if (splitCache) {
            PublishCacheSizes(controller, cache, identify, featurePages, hasFeaturePages,
                              splitCache);
        }
        // The plain size is twice the KiB value. For example, 512 gives "1024" and "512", both as
        // text.
        const std::uint32_t kib = controller.GetTransformationCacheSizeKb();
        Set(controller, AC::ATTR_NAME_TRANSFORMATION_CACHE_SIZE,
            Core::AttributeValue(std::to_string(2u * kib)));
        Set(controller, AC::ATTR_NAME_TRANSFORMATION_CACHE_SIZE_KB,
            Core::AttributeValue(std::to_string(kib)));
        CacheInfoSetYesNo(controller, AC::ATTR_NAME_POWERLESS_TRANSFORMATION_SUPPORT,
                          controller.GetPowerlessTransformationSupport());
    }

    // Cleared so the sizes remain only while bit 31 still reports an override.
    controller.RemoveAttribute(AC::ATTR_NAME_CACHE_READ_OVERRIDDEN_KIB);
    controller.RemoveAttribute(AC::ATTR_NAME_CACHE_WRITE_OVERRIDDEN_KIB);
    const bool overridden = (bits & 0x80000000u) != 0;
    PublishYesNo(controller, AC::ATTR_NAME_CACHE_READ_WRITE_OVERRIDDEN, overridden);
    if (overridden) {
        // Each 16-bit field is multiplied by 1024 as an int. For example, 256 gives 262144.
        PublishValue(controller, AC::ATTR_NAME_CACHE_READ_OVERRIDDEN_KIB,
                     Core::AttributeValue(static_cast<int>(cache.U16(269)) * 1024));
        PublishValue(controller, AC::ATTR_NAME_CACHE_WRITE_OVERRIDDEN_KIB,
                     Core::AttributeValue(static_cast<int>(cache.U16(271)) * 1024));
    }
}

// Feature pages take precedence, then identify's extended flags, and otherwise every flag is
// false. The backup power and override flags come only from feature pages. A read allocation error
// counts only alongside split cache.
void PublishSplitCacheSupport(Schema::ArrayController& controller, const AnswerView& identify,
                              const AnswerView& featurePages, bool hasFeaturePages) {
    bool split = false;
    bool readAllocationError = false;
    bool backupPowerStatus = false;
    bool overrideSupported = false;
    if (hasFeaturePages) {
        const FeaturePage cachePage = FindFeaturePage(featurePages, 1, 1);
        // A missing page leaves its three flags false.
        if (cachePage) {
            split = cachePage.Bit(0, 1);
            readAllocationError = split && cachePage.Bit(0, 0);
            backupPowerStatus = cachePage.Bit(0, 4);
        }
        const FeaturePage overridePage = FindFeaturePage(featurePages, 1, 3);
        overrideSupported = overridePage && overridePage.Bit(0, 0);
    } else if (IdentifyControllerHasExtendedFlags(identify)) {
        split = identify.Bit32(268, 13);
        readAllocationError = split && identify.Bit32(268, 26);
    }
    // Written only when true; a false leaves any earlier value in place.
    if (readAllocationError) {
        Set(controller, AC::ATTR_NAME_SPLITCACHE_READ_ALLOCATION_ERROR,
            Core::AttributeValue(AC::ATTR_VALUE_SPLITCACHE_READ_ALLOCATION_ERROR_TRUE));
    }
    // The split cache flag is written only when RAID mode is available. PublishCacheInfo reads it
    // to decide on cache sizes.
    if (controller.IsRaidModeAvailable()) {
        CacheInfoSetYesNo(controller, AC::ATTR_NAME_HAS_SPLITCACHE, split);
    }
    // Both flags are always written, false when no feature page supplied them.
    CacheInfoSetYesNo(controller, AC::ATTR_NAME_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED,
                      backupPowerStatus);
    CacheInfoSetYesNo(controller, AC::ATTR_NAME_CACHE_READ_WRITE_OVERRIDE_SUPPORTED,
                      overrideSupported);
}

void PublishNoBatteryWriteCacheSupport(Schema::ArrayController& controller,
                                       const AnswerView& identify, const AnswerView& featurePages,
                                       bool hasFeaturePages) {
    bool supported = false;
    if (hasFeaturePages) {
        // When feature pages exist but page (3, 1) is missing, the answer is false, without
        // falling back to identify.
        const FeaturePage page = FindFeaturePage(featurePages, 3, 1);
        supported = page && page.Bit(0, 0);
    } else {
        supported = identify.Bit32(184, 27);
    }
    // Written for both outcomes.
    CacheInfoSetYesNo(controller, AC::ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE, supported);
}

} // namespace Operations
