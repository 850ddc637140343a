// Feature support flags, RAID feature support and drive, NVMe and platform
// feature support of the controller information visit. Most flags come from
// one feature-page entry, or from identify-record bits on a controller that
// reports no feature pages; they are described as rows read by one loop.

#include <cstddef>
#include <cstdint>
#include <string>

#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;

// Stores a flag as one of two enumerated values built from the attribute name. The first 10
// characters of name are dropped, and the rest is framed by "ATTR_VALUE_" and "_TRUE" or "_FALSE".
// For example, a name "ATTR_NAME_X" with on true gives "ATTR_VALUE_X_TRUE". A name shorter than 10
// characters makes substr throw std::out_of_range.
void FeatureSupportSetYesNo(Core::Device& controller, const std::string& name, bool on) {
    const std::string value = "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE");
    controller.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Reads a flag back the way FeatureSupportSetYesNo writes it. The result is true only when the
// attribute exists and equals the derived _TRUE value; an absent attribute, the _FALSE value or
// any other text gives false. The result therefore depends on which publisher ran earlier in the
// visit.
bool FeatureSupportIsTrue(const Core::Device& controller, const std::string& name) {
    return controller.HasAttribute(name) &&
           controller.GetAttribute(name) == "ATTR_VALUE_" + name.substr(10) + "_TRUE";
}

// True only when the OEM ID attribute is present and equals oem exactly, so a controller whose OEM
// ID has not been stored yet counts as not matching.
bool HasOemId(const Core::Device& controller, const std::string& oem) {
    return controller.HasAttribute(AC::ATTR_NAME_CONTROLLER_OEM_ID) &&
           controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_OEM_ID) == oem;
}

// Where a flag comes from in the identify record when there are no feature
// pages. The dwords at 268 and 286 count only when the record holds them.
enum class Fallback {
    None,       // false
    Byte,       // bit of the byte at offset
    Dword,      // bit of the dword at offset (184: always there)
    // Like Dword, an uncounted dword gives false; the clear test applies only once DwordCounts
    // passes, so a missing dword never reads as a clear bit.
    DwordClear, // bit of the dword at offset is clear (and the dword counts)
    // ReadFallback reads byte 117 itself, so a row's offset and fallbackBit are not used for this
    // source.
    YikLevel,   // byte 117 in 0xC0..0xC9
};

// Decides when PublishRows writes a row. A skipped row keeps whatever value its attribute already
// had, unless the caller removed the attribute first.
enum class Stored {
    // Written on every call: from the page on the page path, from the identify source otherwise.
    Always,
    Raid,      // only while the RAID-mode flag is set
    // On the identify path the row is skipped, not written as false.
    PagesOnly, // only when the controller reports feature pages
};

// Conditions that apply on the identify path only.
enum class Extra {
    None,
    // Reads the software-RAID attribute as it stands, so it reflects the last
    // PublishSoftwareRaidSupport call; an absent attribute counts as not software RAID.
    NotSoftwareRaid, // false on a software-RAID controller
    // Applied as an AND after the bit is read, so the switch can only clear the flag, never set
    // it.
    VentrisSwitch,   // false while the client switched the capability off
    // Applied as an OR after the bit is read, so it can only turn a false result true.
    TalvorkName,     // true for that controller name whatever the bit says
};

// One flag: its feature-page bit (data byte, minimum entry length, bit), its
// identify source, when it is stored. Rows are listed in publish order.
struct FlagRow {
    // Attribute name handed to FeatureSupportSetYesNo, so it must be at least 10 characters long.
    const char* name;
    // Index into the feature-page entry's data, passed to page.Bit.
    std::uint8_t dataByte;
    // ReadFlag requires page.length >= minLength. For example, minLength 3 rejects an entry of
    // length 2 even if the bit would read set.
    std::uint8_t minLength; // 0: no page source
    std::uint8_t bit;
    Fallback fallback;
    // Identify byte offset for the Byte, Dword and DwordClear sources; offsets 268 and 286 go
    // through DwordCounts before being read.
    std::uint16_t offset;
    // Bit number within that byte (0..7) or dword (0..31).
    std::uint8_t fallbackBit;
    Stored stored;
    Extra extra;
};

// Gates the two dwords whose presence the identify record reports itself: 268 by the
// extended-flags check, 286 by the second extended-flags check. Every other offset, 184 included,
// counts unconditionally.
bool DwordCounts(const AnswerView& identify, std::uint16_t offset) {
    if (offset == 268)
        return IdentifyControllerHasExtendedFlags(identify);
    if (offset == 286)
        return IdentifyControllerHasSecondExtendedFlags(identify);
    return true;
}

// Computes a flag on the identify path in two stages: first the raw bit from the row's fallback
// source, then the row's extra condition. For example, the VOD_SUPPORTED row (Byte, 118, bit 2,
// TalvorkName) gives true when bit 2 of byte 118 is set, or when the controller-name attribute
// equals the Talvork value even though the bit is clear.
bool ReadFallback(const FlagRow& row, const Core::Device& controller, const AnswerView& identify) {
    // Starts false, so Fallback::None rows stay false unless an extra condition turns them true.
    bool on = false;
    switch (row.fallback) {
    case Fallback::None:
        break;
    case Fallback::Byte:
        on = identify.Bit8(row.offset, row.fallbackBit);
        break;
    case Fallback::Dword:
        // An uncounted dword yields false without being read.
        on = DwordCounts(identify, row.offset) && identify.Bit32(row.offset, row.fallbackBit);
        break;
    case Fallback::DwordClear:
        on = DwordCounts(identify, row.offset) && !identify.Bit32(row.offset, row.fallbackBit);
        break;
    case Fallback::YikLevel: {
        const std::uint8_t level = identify.U8(117);
        // Inclusive range: 0xC0 and 0xC9 give true, 0xBF and 0xCA give false.
        on = level >= 0xC0 && level <= 0xC9;
        break;
    }
    }
    switch (row.extra) {
    case Extra::None:
        break;
    case Extra::NotSoftwareRaid:
        // Depends on the attribute published earlier. If PublishSoftwareRaidSupport has not run in
        // this visit, the previous visit's value, or its absence, decides.
        on = on && !FeatureSupportIsTrue(controller, AC::ATTR_NAME_IS_SOFTWARE_RAID);
        break;
    case Extra::VentrisSwitch:
        on = on && IsCapabilityMaskOn(CapabilityMask::VENTRIS_SUPPORT);
        break;
    case Extra::TalvorkName:
        // The name match is ORed with the bit. A clear bit is overridden for that controller name,
        // while a set bit stays set for any name.
        on = (controller.HasAttribute(AC::ATTR_NAME_CONTROLLER_NAME) &&
              controller.GetAttribute(AC::ATTR_NAME_CONTROLLER_NAME) ==
                  AC::ATTR_VALUE_CONTROLLER_NAME_TALVORK) ||
             on;
        break;
    }
    return on;
}

// Uses one source exclusively. With feature pages, the identify record and the extra conditions
// are ignored entirely; without them, the page is ignored. On the page path the result is false
// when the entry is missing, when the row has no page source (minLength 0), or when the entry is
// shorter than minLength.
bool ReadFlag(const FlagRow& row, const Core::Device& controller, const AnswerView& identify,
              const FeaturePage& page, bool hasFeaturePages) {
    if (hasFeaturePages) {
        return page && row.minLength > 0 && page.length >= row.minLength &&
               page.Bit(row.dataByte, row.bit);
    }
    return ReadFallback(row, controller, identify);
}

// Publishes a table of rows in order; N is deduced from the array, so the tables need no separate
// count.
template <std::size_t N>
void PublishRows(const FlagRow (&rows)[N], Schema::ArrayController& controller,
                 const AnswerView& identify, const FeaturePage& page, bool hasFeaturePages) {
    // Read once before the loop, so every Raid row in one table sees the same mode.
    const bool raidMode = controller.IsRaidModeAvailable();
    for (const FlagRow& row : rows) {
        // Skipped rows are not written at all, which leaves any previously stored value in place.
        if ((row.stored == Stored::Raid && !raidMode) ||
            (row.stored == Stored::PagesOnly && !hasFeaturePages)) {
            continue;
        }
        FeatureSupportSetYesNo(controller, row.name,
                               ReadFlag(row, controller, identify, page, hasFeaturePages));
    }
}

// Short aliases keep the row tables compact; YikLevel is spelled out where it is used.
constexpr Fallback kNone = Fallback::None;
constexpr Fallback kByte = Fallback::Byte;
constexpr Fallback kDword = Fallback::Dword;
constexpr Fallback kDwordClear = Fallback::DwordClear;

} // namespace

// ---- scheduler, firmware, platform and backplane features ------------------

const FlagRow kSchedulerRows[] = {
    {AC::ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED, 0, 1, 0, kDword, 268, 30, Stored::Raid,
     Extra::None},
    {AC::ATTR_NAME_IO_BYPASS_SUPPORTED, 0, 1, 1, kDword, 268, 17, Stored::Raid,
     Extra::VentrisSwitch},
    {AC::ATTR_NAME_IO_ACCEL_ADVANCED_WRITES_SUPPORTED, 0, 1, 3, kNone, 0, 0, Stored::Raid,
     Extra::None},
    {AC::ATTR_NAME_MPS_MRRS_SUPPORTED, 0, 1, 6, kNone, 0, 0, Stored::Always, Extra::None},
};

// Looks up the entry once and lets PublishRows choose the page or identify source per row. The
// lookup runs even without feature pages, where ReadFlag ignores it. On the identify path only the
// flexible-scheduler and bypass rows can be true, and bypass also needs the capability switch.
// MPS/MRRS is stored even outside RAID mode.
void PublishSchedulerAndBypassSupport(Schema::ArrayController& controller,
                                      const AnswerView& identify, const AnswerView& featurePages,
                                      bool hasFeaturePages) {
    PublishRows(kSchedulerRows, controller, identify, FindFeaturePage(featurePages, 8, 1),
                hasFeaturePages);
}

// The two signed-firmware rows exist only on the page path; every other row falls back to the
// identify record or to false. Rows marked Stored::Always are written even when RAID mode is
// unavailable.
const FlagRow kFirmwareRows[] = {
    {AC::ATTR_NAME_SIGNED_FIRMWARE_BYPASS, 2, 3, 0, kNone, 0, 0, Stored::PagesOnly, Extra::None},
    {AC::ATTR_NAME_SIGNED_FIRMWARE_REQUIRED, 1, 2, 5, kNone, 0, 0, Stored::PagesOnly, Extra::None},
    {AC::ATTR_NAME_VOD_SUPPORTED, 1, 2, 0, kByte, 118, 2, Stored::Raid, Extra::TalvorkName},
    {AC::ATTR_NAME_VOD_ENABLED, 1, 2, 0, kByte, 118, 3, Stored::Raid, Extra::TalvorkName},
    {AC::ATTR_NAME_ACE_SUPPORTED, 1, 2, 1, kByte, 118, 4, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_ACE_ENABLED, 1, 2, 1, kByte, 118, 5, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_MOVE_LUN_SUPPORTED, 1, 2, 3, kByte, 122, 2, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_MOVE_LUN_ENABLED, 2, 3, 1, kByte, 122, 3, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_LUN_PROFILING_SUPPORTED, 1, 2, 4, kByte, 122, 4, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_LUN_PROFILING_ENABLED, 2, 3, 2, kByte, 122, 5, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL, 0, 1, 4, kDword, 268,
     4, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_DIAGNOSTIC_MODE_ENABLED, 0, 1, 0, kByte, 41, 1, Stored::Always, Extra::None},
    {AC::ATTR_NAME_DCACHE_ERROR_HANDLING_SUPPORTED, 1, 2, 6, kDword, 286, 20, Stored::Always,
     Extra::None},
    {AC::ATTR_NAME_ICACHE_ERROR_HANDLING_SUPPORTED, 1, 2, 7, kDword, 286, 21, Stored::Always,
     Extra::None},
    {AC::ATTR_NAME_CLEAR_NVRAM_SUPPORTED, 3, 4, 0, kNone, 0, 0, Stored::Always, Extra::None},
    {AC::ATTR_NAME_FAMILY_ID_SUPPORTED, 3, 4, 1, kNone, 0, 0, Stored::Always, Extra::None},
    {AC::ATTR_NAME_MISSING_DRIVE_COUNT_SUPPORTED, 3, 4, 2, kNone, 0, 0, Stored::Always,
     Extra::None},
    {AC::ATTR_NAME_DEBUG_TOKEN_SUPPORTED, 3, 4, 7, kNone, 0, 0, Stored::Always, Extra::None},
    {AC::ATTR_NAME_FLASH_CONTROLLER_ONCE, 3, 4, 6, kNone, 0, 0, Stored::Always, Extra::None},
    {AC::ATTR_NAME_PERSISTENT_EVENT_LOG_SUPPORTED, 7, 8, 0, kNone, 0, 0, Stored::Always,
     Extra::None},
    {AC::ATTR_NAME_PERSISTENT_EVENT_LOG_POLICY_CHANGE_SUPPORTED, 7, 8, 7, kNone, 0, 0,
     Stored::Always, Extra::None},
    {AC::ATTR_NAME_UBM_CAPS_FIELD_SUPPORTED, 8, 9, 0, kNone, 0, 0, Stored::Always, Extra::None},
    {AC::ATTR_NAME_UBM_FW_CHUNKING_SUPPORTED, 8, 9, 1, kNone, 0, 0, Stored::Always, Extra::None},
    {AC::ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED, 8, 9, 2, kNone, 0, 0, Stored::Always,
     Extra::None},
};

// Same flow as the scheduler rows, over a different feature-page entry.
void PublishFirmwareFeatureSupport(Schema::ArrayController& controller, const AnswerView& identify,
                                   const AnswerView& featurePages, bool hasFeaturePages) {
    PublishRows(kFirmwareRows, controller, identify, FindFeaturePage(featurePages, 12, 1),
                hasFeaturePages);
}

// No row has an identify source and every row is always stored, so on the identify path all five
// are written as false on each call.
const FlagRow kPlatformRows[] = {
    {AC::ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED, 0, 1, 0, kNone, 0, 0, Stored::Always,
     Extra::None},
    {AC::ATTR_NAME_NOTIFY_DRIVER_ON_EVENT_SUPPORTED, 0, 1, 1, kNone, 0, 0, Stored::Always,
     Extra::None},
    {AC::ATTR_NAME_PCIE_RELAXED_ORDERING_SUPPORTED, 0, 1, 2, kNone, 0, 0, Stored::Always,
     Extra::None},
    {AC::ATTR_NAME_EXPANDER_MINIMUM_SPINUP_TIME_SUPPORTED, 0, 1, 3, kNone, 0, 0, Stored::Always,
     Extra::None},
    {AC::ATTR_NAME_PREBOOT_HEALTH_REPORTING_SUPPORTED, 0, 1, 4, kNone, 0, 0, Stored::Always,
     Extra::None},
};

void PublishPlatformFeatureSupport(Schema::ArrayController& controller, const AnswerView& identify,
                                   const AnswerView& featurePages, bool hasFeaturePages) {
    PublishRows(kPlatformRows, controller, identify, FindFeaturePage(featurePages, 14, 5),
                hasFeaturePages);
}

// Unlike the row-driven publishers, this never reads the identify record. Without feature pages
// the default FeaturePage is falsy, so only the support flag is written, as false.
void PublishBackplaneDiscoveryProtocolSupport(Schema::ArrayController& controller,
                                              const AnswerView& /*identify*/,
                                              const AnswerView& featurePages,
                                              bool hasFeaturePages) {
    const FeaturePage page = hasFeaturePages ? FindFeaturePage(featurePages, 14, 7) : FeaturePage();
    // Reset to false only when the entry exists; without the entry, the reboot-required flag keeps
    // its earlier value.
    if (page) {
        // The port information operation raises it when a port's current and
        // next-reboot protocols differ; each visit starts it over.
        FeatureSupportSetYesNo(
            controller, AC::ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL, false);
    }
    // Written whether or not the entry exists: true exactly when the lookup found it.
    FeatureSupportSetYesNo(controller,
                           AC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CONFIG,
                           static_cast<bool>(page));
    // The four command flags are written only when the entry exists; otherwise they keep any
    // earlier value.
    if (page) {
        // A byte past the entry's declared length reads 0.
        FeatureSupportSetYesNo(
            controller, AC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT,
            page.Bit(16, 0));
        FeatureSupportSetYesNo(
            controller, AC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_NEXT_REBOOT,
            page.Bit(16, 1));
        FeatureSupportSetYesNo(
            controller, AC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_SET_NEXT_REBOOT,
            page.Bit(16, 2));
        FeatureSupportSetYesNo(
            controller, AC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_DEFAULTS,
            page.Bit(16, 3));
    }
}

// ---- erase, sanitize and rebuild -------------------------------------------

void PublishEraseSanitizeAndRebuildSupport(Schema::ArrayController& controller,
                                           const AnswerView& identify,
                                           const AnswerView& featurePages, bool hasFeaturePages) {
    // All flags start false, so a missing entry, a short entry or an uncounted dword leaves the
    // matching flags false.
    bool rpi = false, enhancedRpi = false, allRaidRpi = false, sanitize = false;
    bool modifyRebuild = false, logicalDriveErase = false, rapidRebuild = false;
    bool rollback = false, eraseSupported = false, eraseEnabled = false, sensor = false;
    bool surfaceScanDate = false;
    if (hasFeaturePages) {
        const FeaturePage page = FindFeaturePage(featurePages, 4, 1);
        // The flags in data byte 0 need length at least 1; each later byte has its own length
        // check.
        if (page && page.length >= 1) {
            // On the page path both RPI flags come from one bit; the identify path reads them from
            // two separate bits.
            rpi = enhancedRpi = page.Bit(0, 1);
            // An entry shorter than 4 has no byte 3, so all-RAID RPI follows RPI; with length 4 or
            // more, byte 3 bit 0 overrides it below. For example, length 2 with byte 0 bit 1 set
            // gives true, while length 4 with byte 3 bit 0 clear gives false.
            if (page.length < 4)
                allRaidRpi = rpi;
            sanitize = page.Bit(0, 2);
            modifyRebuild = page.Bit(0, 3);
            logicalDriveErase = page.Bit(0, 4);
            rapidRebuild = page.Bit(0, 5);
            rollback = page.Bit(0, 6);
            eraseSupported = page.Bit(0, 7);
        }
        if (page && page.length >= 2)
            sensor = page.Bit(1, 1);
        if (page && page.length >= 3)
            eraseEnabled = page.Bit(2, 0);
        if (page && page.length >= 4) {
            allRaidRpi = page.Bit(3, 0);
            surfaceScanDate = page.Bit(3, 1);
        }
    } else {
        const bool has268 = IdentifyControllerHasExtendedFlags(identify);
        const bool has286 = IdentifyControllerHasSecondExtendedFlags(identify);
        // An absent dword is replaced by 0, so every bit taken from it below reads clear.
        const std::uint32_t d268 = has268 ? identify.U32(268) : 0;
        const std::uint32_t d286 = has286 ? identify.U32(286) : 0;
        sensor = (d286 >> 17 & 1u) != 0;
        sanitize = (d286 >> 11 & 1u) != 0;
        // The controller reports the erase it cannot do: only a counted
        // dword can say it.
        logicalDriveErase = has286 && (d286 >> 6 & 1u) == 0;
        modifyRebuild = (d286 >> 10 & 1u) != 0;
        allRaidRpi = (d286 >> 18 & 1u) != 0;
        rpi = (d268 >> 16 & 1u) != 0;
        enhancedRpi = (d268 >> 23 & 1u) != 0;
        rapidRebuild = (d268 >> 29 & 1u) != 0;
        rollback = (d268 >> 22 & 1u) != 0;
        // Byte 118 is read without a presence check, unlike the two dwords.
        eraseEnabled = identify.Bit8(118, 1);
        eraseSupported = identify.Bit8(118, 0);
    }
    // Applied to both paths before either publish, so the capability switch can only clear the
    // sanitize flag.
    sanitize = sanitize && IsCapabilityMaskOn(CapabilityMask::SANITIZE_SUPPORT);

    if (hasFeaturePages) {
        // A second entry. On the page path, if this entry is missing, none of the erase and
        // sanitize mode flags are written here.
        const FeaturePage page = FindFeaturePage(featurePages, 4, 2);
        if (page) {
            // These three flags are written regardless of RAID mode; in RAID mode they are written
            // again below with the same values.
            FeatureSupportSetYesNo(controller, AC::ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED,
                                   sanitize);
            FeatureSupportSetYesNo(controller, AC::ATTR_NAME_DRIVE_ERASE_ENABLED, eraseEnabled);
            FeatureSupportSetYesNo(controller, AC::ATTR_NAME_DRIVE_ERASE_SUPPORTED, eraseSupported);
            // Each byte's flags are written only when that byte lies within the entry's length; a
            // shorter entry leaves them untouched.
            if (page.length >= 1) {
                FeatureSupportSetYesNo(controller, AC::ATTR_NAME_DRIVE_ERASE_ON_RAID,
                                       page.Bit(0, 0));
                FeatureSupportSetYesNo(controller, AC::ATTR_NAME_DRIVE_ERASE_ON_HBA,
                                       page.Bit(0, 1));
                FeatureSupportSetYesNo(controller, AC::ATTR_NAME_DRIVE_ERASE_ON_MIXED,
                                       page.Bit(0, 2));
            }
            if (page.length >= 2) {
                FeatureSupportSetYesNo(controller, AC::ATTR_NAME_SANITIZE_ON_RAID, page.Bit(1, 0));
                FeatureSupportSetYesNo(controller, AC::ATTR_NAME_SANITIZE_ON_HBA, page.Bit(1, 1));
                FeatureSupportSetYesNo(controller, AC::ATTR_NAME_SANITIZE_ON_MIXED, page.Bit(1, 2));
            }
            // One bit feeds both lock flags; an entry shorter than 3 writes both as false.
            const bool lockFreeze = page.length >= 3 && page.Bit(2, 0);
            FeatureSupportSetYesNo(controller, AC::ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED,
                                   lockFreeze);
            FeatureSupportSetYesNo(controller, AC::ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_SUPPORTED,
                                   lockFreeze);
        }
    } else {
        // The identify path has no per-mode source, so each call reports erase as available on
        // RAID only.
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_DRIVE_ERASE_ON_RAID, true);
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_DRIVE_ERASE_ON_HBA, false);
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_DRIVE_ERASE_ON_MIXED, false);
    }
    // Further limited to one OEM ID, read from the attribute already on the controller. A set bit
    // with a different or absent OEM ID is published as false.
    allRaidRpi = allRaidRpi && HasOemId(controller, AC::ATTR_VALUE_CONTROLLER_OEM_ID_CISCO);
    // Written on both paths and in every mode.
    FeatureSupportSetYesNo(controller, AC::ATTR_NAME_BMIC_SENSOR_SUPPORTED, sensor);
    // The remaining flags are written only in RAID mode; outside it they keep their earlier
    // values.
    if (controller.IsRaidModeAvailable()) {
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED, sanitize);
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_LOGICAL_DRIVE_ERASE_SUPPORTED,
                               logicalDriveErase);
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_MODIFY_REBUILD_MODE_SUPPORTED,
                               modifyRebuild);
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_IS_ROLLBACK_SUPPORTED, rollback);
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED,
                               rpi);
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_ENHANCED_RPI_SUPPORTED, enhancedRpi);
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_RAPID_REBUILD_SUPPORTED, rapidRebuild);
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_ALL_RAID_RPI_SUPPORTED, allRaidRpi);
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_DRIVE_ERASE_ENABLED, eraseEnabled);
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_DRIVE_ERASE_SUPPORTED, eraseSupported);
        FeatureSupportSetYesNo(
            controller, AC::ATTR_NAME_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED, surfaceScanDate);
    }
}

// Later tests override earlier ones, so the final status is that of the last matching test in
// source order, and OK only when none match. For example, byte 30 = 0x24 first selects unsupported
// config, then bit 0x20 replaces it with max volumes reached. If byte 114 also has 0x08 set, the
// parity-RAID status wins instead.
void PublishDisabledConfigStatus(Schema::ArrayController& controller, const AnswerView& identify) {
    const char* status = AC::ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_OK;
    const std::uint8_t b30 = identify.U8(30);
    const std::uint8_t b114 = identify.U8(114);
    const std::uint16_t w234 = identify.U16(234);
    if (b30 & 0x04)
        status = AC::ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNSUPPORTED_CONFIG;
    // Only the first set bit among 0x20, 0x40 and 0x80 counts, tested in that order.
    if (b30 & 0x20)
        status = AC::ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_MAX_VOLUMES_REACHED;
    else if (b30 & 0x40)
        status = AC::ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_MAX_PDRIVES_REACHED;
    else if (b30 & 0x80)
        status = AC::ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_NOT_BACKWARDS_COMPATIBLE;
    // Either bit of the 0x18 mask selects this status.
    if (b114 & 0x18)
        status = AC::ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNSUPPORTED_PARITY_RAID;
    if (b114 & 0x40)
        status = AC::ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_REDUNDANT_PATHS_NOT_SUPPORTED;
    // Within this word, 0x1000 takes precedence over 0x2000, and this word overrides every earlier
    // byte.
    if (w234 & 0x1000)
        status =
            AC::ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNFLUSHABLE_CACHE_FROM_LOCKED_SED;
    else if (w234 & 0x2000)
        status = AC::ATTR_VALUE_CONTROLLER_DISABLED_DIRTY_CACHE_FLUSH_FAILURE_ON_POWERUP;
    Core::AttributePublisher::PublishNonEmpty(
        controller,
        Core::Attribute(AC::ATTR_NAME_CONTROLLER_DISABLED_CONFIG_STATUS,
                        Core::AttributeValue(std::string(status))),
        false);
}

// ---- RAID feature support --------------------------------------------------

void PublishSoftwareRaidSupport(Schema::ArrayController& controller, const AnswerView& identify,
                                const AnswerView& featurePages, bool hasFeaturePages) {
    // The page path needs a non-empty entry; the identify path reads dword 184 without a presence
    // check.
    bool software = false;
    if (hasFeaturePages) {
        const FeaturePage page = FindFeaturePage(featurePages, 10, 1);
        software = page && page.length > 0 && page.Bit(0, 0);
    } else {
        software = identify.Bit32(184, 26);
    }
    // Written on both paths on every call; later steps read it back through FeatureSupportIsTrue.
    FeatureSupportSetYesNo(controller, AC::ATTR_NAME_IS_SOFTWARE_RAID, software);
}

// Data bytes 4 to 7 of the entry form one 32-bit word, used when the entry is
// longer than 4: its bit n is bit n % 8 of data byte 4 + n / 8.
const FlagRow kRaidFeatureRows[] = {
    {AC::ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_SUPPORTED, 1, 2, 2, kDword, 286, 2, Stored::Raid,
     Extra::None},
    {AC::ATTR_NAME_ROAMING_SPARES_SUPPORTED, 2, 3, 0, kDword, 268, 18, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_SPINDOWN_SPARES_SUPPORTED, 2, 3, 3, kNone, 0, 0, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_FIRMWARE_SUPPORTS_REORDER_COMMAND, 0, 1, 4, kDword, 184, 2, Stored::Raid,
     Extra::None},
    {AC::ATTR_NAME_MPG_SUPPORTED, 0, 1, 0, kDword, 184, 4, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_PARITY_RAID_SUPPORTED, 1, 2, 4, kDwordClear, 184, 0, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION_SUPPORTED, 1, 2, 4, kDwordClear, 184, 0,
     Stored::Raid, Extra::None},
    {AC::ATTR_NAME_NWAY_MIRRORING_SUPPORTED, 5, 5, 2, kByte, 123, 0, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_NWAY_MIRRORING_ENABLED, 3, 4, 4, kByte, 123, 1, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_SPLIT_MIRROR_SUPPORTED, 0, 1, 6, kByte, 118, 6, Stored::Raid,
     Extra::NotSoftwareRaid},
    {AC::ATTR_NAME_SPLIT_MIRROR_ENABLED, 3, 4, 0, kByte, 118, 7, Stored::Raid,
     Extra::NotSoftwareRaid},
    {AC::ATTR_NAME_ONLINE_SPLIT_MIRROR_SUPPORTED, 0, 1, 7, kByte, 122, 6, Stored::Raid,
     Extra::NotSoftwareRaid},
    {AC::ATTR_NAME_ONLINE_SPLIT_MIRROR_ENABLED, 3, 4, 1, kByte, 122, 7, Stored::Raid,
     Extra::NotSoftwareRaid},
    {AC::ATTR_NAME_IS_YIK_SUPPORTED, 4, 5, 4, Fallback::YikLevel, 117, 0, Stored::Raid,
     Extra::None},
    {AC::ATTR_NAME_INCONSISTENCY_REPAIR_POLICY_SUPPORTED, 4, 5, 4, Fallback::YikLevel, 117, 0,
     Stored::Raid, Extra::None},
    {AC::ATTR_NAME_RAID_50_SUPPORTED, 4, 5, 7, kByte, 119, 2, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_RAID_50_ENABLED, 3, 4, 2, kByte, 119, 3, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_RAID_60_SUPPORTED, 5, 5, 0, kByte, 119, 4, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_RAID_60_ENABLED, 3, 4, 3, kByte, 119, 5, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_4K_RAID_SUPPORTED, 1, 2, 5, kNone, 0, 0, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED, 1, 2, 6, kDword, 286, 24, Stored::Raid, Extra::None},
    {AC::ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED, 0, 1, 1, kDword, 286, 3, Stored::Always,
     Extra::None},
};

// The parity-RAID and degraded-performance rows share both sources, as do the YIK and
// inconsistency-repair rows, so each pair publishes equal values. The NotSoftwareRaid rows rely on
// the software-RAID attribute being already published.
void PublishRaidFeatureSupport(Schema::ArrayController& controller, const AnswerView& identify,
                               const AnswerView& featurePages, bool hasFeaturePages) {
    // Rebuilt at every visit, so a controller switched out of RAID mode ends
    // the visit without them.
    for (const FlagRow& row : kRaidFeatureRows) {
        // Without this removal, Raid rows skipped by PublishRows outside RAID mode would keep the
        // previous visit's values.
        controller.RemoveAttribute(row.name);
    }
    PublishRows(kRaidFeatureRows, controller, identify, FindFeaturePage(featurePages, 2, 1),
                hasFeaturePages);
}

// Depends on MIN_STRIP_SIZE_SUPPORTED from PublishRaidFeatureSupport in this visit. When that flag
// is not true, the function returns and leaves both strip-size attributes as they were.
void PublishMinimumStripSizes(Schema::ArrayController& controller, const AnswerView& identify) {
    if (!FeatureSupportIsTrue(controller, AC::ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED))
        return;
    // Read from identify words 385 and 387 on both paths, even when support came from the feature
    // page.
    controller.SetAttribute(
        Core::Attribute(AC::ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE,
                        Core::AttributeValue(static_cast<unsigned short>(identify.U16(385)))));
    controller.SetAttribute(
        Core::Attribute(AC::ATTR_NAME_MIN_PARITY_STRIP_SIZE,
                        Core::AttributeValue(static_cast<unsigned short>(identify.U16(387)))));
}

// Removes the delay first, so it stays absent unless the controller is software RAID or supports
// VOD. Both flags are read from attributes published earlier in the visit.
void PublishMNPDelay(Schema::ArrayController& controller, const AnswerView& identify,
                     const AnswerView& mnp) {
    const bool software = FeatureSupportIsTrue(controller, AC::ATTR_NAME_IS_SOFTWARE_RAID);
    controller.RemoveAttribute(AC::ATTR_NAME_MNP_DELAY);
    const bool vod = FeatureSupportIsTrue(controller, AC::ATTR_NAME_VOD_SUPPORTED);
    if (!software && !vod)
        return;
    const std::uint8_t first = identify.U8(0);
    // When byte 0 is 0xFF, the count comes from the 16-bit word at 154 instead.
    const std::uint32_t logical = first == 0xFF ? identify.U16(154) : first;
    // For example, byte 0 = 0 gives 60, and byte 0 = 0xFF with word 154 = 0 also gives 60. Byte 0
    // = 2 takes the word at offset 4 of mnp.
    const std::uint32_t delay = logical == 0 ? 60u : mnp.U16(4);
    // Published as decimal text, for example "60".
    Core::AttributePublisher::PublishNonEmpty(
        controller,
        Core::Attribute(AC::ATTR_NAME_MNP_DELAY, Core::AttributeValue(std::to_string(delay))),
        false);
}

// ---- drive, NVMe and platform feature support ------------------------------

void PublishSMRSupport(Schema::ArrayController& controller, const AnswerView& /*identify*/,
                       const AnswerView& featurePages, bool hasFeaturePages) {
    // The default FeaturePage is falsy, so without pages the flag is written as false.
    const FeaturePage page = hasFeaturePages ? FindFeaturePage(featurePages, 11, 1) : FeaturePage();
    FeatureSupportSetYesNo(controller, AC::ATTR_NAME_SMR_VIRTUALIZATION_SUPPORTED,
                           page && page.length > 0 && page.Bit(0, 0));
}

void PublishIdPhysDriveInfoSupport(Schema::ArrayController& controller,
                                   const AnswerView& /*identify*/, const AnswerView& featurePages,
                                   bool hasFeaturePages) {
    // A byte past the entry's declared length reads 0.
    const FeaturePage page =
        hasFeaturePages ? FindFeaturePage(featurePages, 14, 15) : FeaturePage();
    // Written on every call, and false when pages or the entry are missing.
    FeatureSupportSetYesNo(controller, AC::ATTR_NAME_ID_PHYS_DRIVE_INFO_SUPPORTED,
                           page && page.Bit(0, 0));
}

void PublishManufacturingDataFormat(Schema::ArrayController& controller,
                                    const AnswerView& /*identify*/, const AnswerView& featurePages,
                                    bool hasFeaturePages) {
    const FeaturePage page = hasFeaturePages ? FindFeaturePage(featurePages, 14, 8) : FeaturePage();
    // Only the exact value 1 in byte 0 selects OEM1. Any other value, or a missing entry, gives
    // the default format, which is also written on every call.
    const bool oem1 = page && page.Byte(0) == 1;
    controller.SetAttribute(
        Core::Attribute(AC::ATTR_NAME_CONTROLLER_MANUFACTURING_DATA_FORMAT,
                        Core::AttributeValue(std::string(
                            oem1 ? AC::ATTR_VALUE_CONTROLLER_MANUFACTURING_DATA_FORMAT_OEM1
                                 : AC::ATTR_VALUE_CONTROLLER_MANUFACTURING_DATA_FORMAT_DEFAULT))));
}

void PublishNVMeSupport(Schema::ArrayController& controller, const AnswerView& /*identify*/,
                        const AnswerView& featurePages, bool hasFeaturePages) {
    bool nvme = false;
    bool configuration = false;
    std::uint16_t maxStrip = 1024;
    const FeaturePage page = hasFeaturePages ? FindFeaturePage(featurePages, 13, 1) : FeaturePage();
    if (page) {
        // Bytes past the entry's declared length read 0.
        nvme = page.Bit(0, 0);
        // Configuration support is considered only when NVMe support is set.
        configuration = nvme && page.Bit(0, 1);
        if (configuration)
            maxStrip = page.data.U16(2);
    }
    FeatureSupportSetYesNo(controller, AC::ATTR_NAME_CONTROLLER_SUPPORTS_NVME, nvme);
    // Without NVMe support, the configuration flag is not written and keeps any earlier value;
    // likewise the max strip size below.
    if (nvme)
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_CONTROLLER_SUPPORTS_NVME_CONFIGURATION,
                               configuration);
    if (configuration)
        controller.SetAttribute(
            Core::Attribute(AC::ATTR_NAME_NVME_MAX_STRIPSIZE_KB,
                            Core::AttributeValue(static_cast<unsigned short>(maxStrip))));
}

void PublishDriveFeatureSupport(Schema::ArrayController& controller, const AnswerView& identify,
                                const AnswerView& featurePages, bool hasFeaturePages) {
    // Gates the authentication flag on both paths, and is read from the OEM ID attribute already
    // stored.
    const bool maker = HasOemId(controller, AC::ATTR_VALUE_CONTROLLER_OEM_ID_QJX);
    bool idPhys = false, writeCachePolicy = false, longProductId = false;
    if (hasFeaturePages) {
        const FeaturePage page = FindFeaturePage(featurePages, 6, 1);
        if (page) {
            // Unlike a bare page.Bit call, this checks that byte k lies inside the entry's
            // declared length. For example, with length 2, bit(2, 0) is false whatever the data
            // holds.
            auto bit = [&page](std::size_t k, unsigned b) {
                return page.length > k && page.Bit(k, b);
            };
            FeatureSupportSetYesNo(controller, AC::ATTR_NAME_NCQ_SUPPORTED, bit(0, 0));
            FeatureSupportSetYesNo(controller, AC::ATTR_NAME_GASGAUGE_SUPPORTED, bit(0, 1));
            FeatureSupportSetYesNo(controller, AC::ATTR_NAME_HBA_MODE_LED_SUPPORT, bit(1, 0));
            FeatureSupportSetYesNo(controller, AC::ATTR_NAME_SED_INFO_SUPPORTED, bit(1, 4));
            FeatureSupportSetYesNo(controller, AC::ATTR_NAME_SED_REFRESH_SECURITY_STATUS_SUPPORTED,
                                   bit(1, 5));
            FeatureSupportSetYesNo(controller,
                                   AC::ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT,
                                   bit(2, 0) && maker);
            FeatureSupportSetYesNo(
                controller, AC::ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED, bit(0, 3));
            FeatureSupportSetYesNo(controller, AC::ATTR_NAME_EXTENDED_DRIVE_DATA_SUPPORTED,
                                   bit(1, 7));
            FeatureSupportSetYesNo(controller, AC::ATTR_NAME_DWC_UNCHANGED_SUPPORTED, bit(2, 1));
            FeatureSupportSetYesNo(controller, AC::ATTR_NAME_NVME_LOGPAGES_SUPPORTED, bit(2, 2));
            // These three values are kept for the writes after the branch, which run on both
            // paths.
            idPhys = bit(1, 2);
            writeCachePolicy = bit(1, 3);
            longProductId = bit(1, 6);
        }
    } else {
        // On the identify path only five flags are written; the SED, extended-drive-data, DWC and
        // NVMe log-page flags keep their earlier values. An absent dword 268 reads as 0.
        const bool extended = IdentifyControllerHasExtendedFlags(identify);
        const std::uint32_t flags = extended ? identify.U32(268) : 0;
        // Dword 184 is read without a presence check.
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_NCQ_SUPPORTED, identify.Bit32(184, 9));
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_GASGAUGE_SUPPORTED,
                               (flags >> 12 & 1u) != 0);
        FeatureSupportSetYesNo(controller,
                               AC::ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED,
                               (flags >> 9 & 1u) != 0);
        // Here dword 286 is checked for presence inline instead of being zero-filled.
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_HBA_MODE_LED_SUPPORT,
                               IdentifyControllerHasSecondExtendedFlags(identify) &&
                                   identify.Bit32(286, 19));
        FeatureSupportSetYesNo(controller, AC::ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT,
                               (flags >> 14 & 1u) != 0 && maker);
    }
    // Written on every call, and always false on the identify path or when the page entry is
    // missing.
    FeatureSupportSetYesNo(controller, AC::ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT, idPhys);
    FeatureSupportSetYesNo(controller, AC::ATTR_NAME_DRIVE_WRITE_CACHE_POLICY_SUPPORT,
                           writeCachePolicy);
    FeatureSupportSetYesNo(controller, AC::ATTR_NAME_DRIVE_LONG_PRODUCT_ID_SUPPORT, longProductId);
}

} // namespace Operations
