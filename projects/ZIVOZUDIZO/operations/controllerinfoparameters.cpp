// Controller parameters (BMIC 0x64): policies, boot volumes, sanitize lock,
// drive write cache policies, RAID operating parameters and PCIe settings.
// Most values are published only when an earlier publisher of the visit
// stored the support attribute that gates them.

#include <cstdio>

#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfoports.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;

// Same naming rule as the other yes/no helpers: the first ten characters of the name are replaced
// by "ATTR_VALUE_" and "_TRUE" or "_FALSE" is added. The result is stored directly with
// SetAttribute.
void ParametersSetYesNo(Core::Device& controller, const std::string& name, bool on) {
    const std::string value = "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE");
    controller.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Goes through Core::AttributePublisher::PublishNonEmpty rather than SetAttribute; every
// Parameters* publish helper below ends here.
void ParametersPublish(Core::Device& controller, const std::string& name,
                       const Core::AttributeValue& value) {
    Core::AttributePublisher::PublishNonEmpty(controller, Core::Attribute(name, value), false);
}

void ParametersPublishText(Core::Device& controller, const std::string& name,
                           const std::string& value) {
    ParametersPublish(controller, name, Core::AttributeValue(value));
}

// Same value naming as ParametersSetYesNo, but routed through the publisher instead of stored
// directly.
void ParametersPublishYesNo(Core::Device& controller, const std::string& name, bool on) {
    ParametersPublishText(controller, name,
                          "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE"));
}

// Wraps the byte as unsigned char, so the attribute holds a number rather than text.
void PublishU8(Core::Device& controller, const std::string& name, std::uint8_t v) {
    ParametersPublish(controller, name, Core::AttributeValue(static_cast<unsigned char>(v)));
}

// The 18 policy names, by kind (rows) and state (columns).
const char* const kPolicyNames[6][3] = {
    {AC::ATTR_NAME_DWC_POLICY_SAS_HDD_CONFIGURED, AC::ATTR_NAME_DWC_POLICY_SAS_HDD_UNCONFIGURED,
     AC::ATTR_NAME_DWC_POLICY_SAS_HDD_HBA},
    {AC::ATTR_NAME_DWC_POLICY_SAS_SSD_CONFIGURED, AC::ATTR_NAME_DWC_POLICY_SAS_SSD_UNCONFIGURED,
     AC::ATTR_NAME_DWC_POLICY_SAS_SSD_HBA},
    {AC::ATTR_NAME_DWC_POLICY_SATA_HDD_CONFIGURED, AC::ATTR_NAME_DWC_POLICY_SATA_HDD_UNCONFIGURED,
     AC::ATTR_NAME_DWC_POLICY_SATA_HDD_HBA},
    {AC::ATTR_NAME_DWC_POLICY_SATA_SSD_CONFIGURED, AC::ATTR_NAME_DWC_POLICY_SATA_SSD_UNCONFIGURED,
     AC::ATTR_NAME_DWC_POLICY_SATA_SSD_HBA},
    {AC::ATTR_NAME_DWC_POLICY_NVME_HDD_CONFIGURED, AC::ATTR_NAME_DWC_POLICY_NVME_HDD_UNCONFIGURED,
     AC::ATTR_NAME_DWC_POLICY_NVME_HDD_HBA},
    {AC::ATTR_NAME_DWC_POLICY_NVME_SSD_CONFIGURED, AC::ATTR_NAME_DWC_POLICY_NVME_SSD_UNCONFIGURED,
     AC::ATTR_NAME_DWC_POLICY_NVME_SSD_HBA},
};

// Rows are in the same order as kPolicyNames. DwcPolicyDriveKind returns the index of the first
// prefix a name starts with, and that index picks both the table row and the policy byte.
const char* const kPolicyKindPrefixes[6] = {
    "ATTR_NAME_DWC_POLICY_SAS_HDD",  "ATTR_NAME_DWC_POLICY_SAS_SSD",
    "ATTR_NAME_DWC_POLICY_SATA_HDD", "ATTR_NAME_DWC_POLICY_SATA_SSD",
    "ATTR_NAME_DWC_POLICY_NVME_HDD", "ATTR_NAME_DWC_POLICY_NVME_SSD",
};

// Indexed by a 2-bit field, so all four codes are reachable.
const char* const kPolicyCodes[4] = {
    AC::ATTR_VALUE_DWC_POLICY_DWC_DEFAULT,
    AC::ATTR_VALUE_DWC_POLICY_DWC_ENABLE,
    AC::ATTR_VALUE_DWC_POLICY_DWC_DISABLE,
    AC::ATTR_VALUE_DWC_POLICY_DWC_UNCHANGED,
};

// A raw parameter code paired with the vocabulary value it maps to; searched by Lookup.
struct Code {
    unsigned code;
    const char* value;
};
// Matched against the U16 at parameters offset 6; a code not listed here publishes an empty queue
// depth.
const Code kQueueDepths[] = {
    {2, AC::ATTR_VALUE_QUEUE_DEPTH_2},   {4, AC::ATTR_VALUE_QUEUE_DEPTH_4},
    {8, AC::ATTR_VALUE_QUEUE_DEPTH_8},   {16, AC::ATTR_VALUE_QUEUE_DEPTH_16},
    {32, AC::ATTR_VALUE_QUEUE_DEPTH_32}, {0xFFFF, AC::ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC},
};
// Indexed directly by the U16 at offset 204; any code of 6 or more falls back to entry 0.
const char* const kLatencySettings[] = {
    AC::ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_DEFAULT,
    AC::ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_LOW_250,
    AC::ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_MIDDLE_100,
    AC::ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_MIDDLE_50,
    AC::ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_AGGRESSIVE_30,
    AC::ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_AGGRESSIVE_10,
};
// Rapid rebuild codes with a value of their own; other codes from 65 on are
// RAPID_HIGH.
const Code kRapidRebuildCodes[] = {
    {68, AC::ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM},
    {72, AC::ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM},
    {76, AC::ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM_HIGH},
};

// Linear search returning the first entry whose code matches, else `otherwise`. For example, 16 in
// kQueueDepths gives QUEUE_DEPTH_16, while 3 gives "".
std::string Lookup(const Code* table, std::size_t n, unsigned code, const char* otherwise) {
    for (std::size_t i = 0; i < n; ++i)
        if (table[i].code == code)
            return table[i].value;
    return otherwise;
}

// `state` selects the column: 0 configured, 1 unconfigured, 2 HBA. Only the four SAS and SATA rows
// are published unless nvme adds the two NVME rows. `bytes` must hold six entries, one per row.
void PublishPolicies(Core::Device& controller, int state, bool nvme, const std::uint8_t* bytes) {
    for (int kind = 0; kind < (nvme ? 6 : 4); ++kind) {
        const std::string name = kPolicyNames[kind][state];
        ParametersPublishText(controller, name, DwcPolicyValue(name, bytes));
    }
}

// Runs only when RAID mode is available. Most values depend on support attributes set earlier in
// the visit. Three attributes cleared by the caller are republished here only under their own
// conditions.
void PublishRaidParameters(Schema::ArrayController& controller, const AnswerView& identify,
                           const AnswerView& parameters, const AnswerView& featurePages,
                           bool hasFeaturePages, std::uint32_t ldCount, bool expansion) {
    if (expansion)
        ParametersPublishText(controller, AC::ATTR_NAME_EXPAND_PRIORITY,
                              ExpandPriorityValue(ldCount, parameters.U8(15)));
    // Rapid rebuild counts only when the support attribute holds exactly the TRUE value.
    ParametersPublishText(controller, AC::ATTR_NAME_REBUILD_PRIORITY,
                          RebuildPriorityValue(controller.HasAttributeValue(
                                                   AC::ATTR_NAME_RAPID_REBUILD_SUPPORTED,
                                                   AC::ATTR_VALUE_RAPID_REBUILD_SUPPORTED_TRUE),
                                               ldCount, parameters.U8(14)));
    // With no logical drives, elevator sort is always enabled; otherwise it is enabled when byte
    // 10 is zero.
    ParametersPublishText(controller, AC::ATTR_NAME_ELEVATOR_SORT,
                          ldCount == 0 || parameters.U8(10) == 0
                              ? AC::ATTR_VALUE_ELEVATOR_SORT_ENABLED
                              : AC::ATTR_VALUE_ELEVATOR_SORT_DISABLED);
    // Bits of byte 5 used below: 0x04 inconsistency repair, 0x08 degraded performance, 0x10 event
    // notification, 0x40 RAID1 write buffering, and 0x80 coalescing, where a clear bit means
    // coalescing is on.
    const std::uint8_t b5 = parameters.U8(5);
    if (controller.IsAttributeTrue(AC::ATTR_NAME_VOD_SUPPORTED)) {
        // With no logical drives the depth is always AUTOMATIC. Otherwise the U16 at 6 is looked
        // up, and an unlisted code publishes empty text.
        ParametersPublishText(controller, AC::ATTR_NAME_QUEUE_DEPTH,
                              ldCount == 0
                                  ? std::string(AC::ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC)
                                  : Lookup(kQueueDepths, sizeof kQueueDepths / sizeof *kQueueDepths,
                                           parameters.U16(6), ""));
        if (controller.IsAttributeTrue(AC::ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION_SUPPORTED))
            ParametersPublishText(controller, AC::ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION,
                                  ldCount != 0 && (b5 & 0x08) != 0
                                      ? AC::ATTR_VALUE_DEGRADED_PERFORMANCE_OPTIMIZATION_ENABLED
                                      : AC::ATTR_VALUE_DEGRADED_PERFORMANCE_OPTIMIZATION_DISABLED);
        if (controller.IsAttributeTrue(AC::ATTR_NAME_INCONSISTENCY_REPAIR_POLICY_SUPPORTED))
            ParametersPublishText(controller, AC::ATTR_NAME_INCONSISTENCY_REPAIR_POLICY,
                                  ldCount != 0 && (b5 & 0x04) != 0
                                      ? AC::ATTR_VALUE_INCONSISTENCY_REPAIR_POLICY_ENABLED
                                      : AC::ATTR_VALUE_INCONSISTENCY_REPAIR_POLICY_DISABLED);
    }
    if (controller.IsAttributeTrue(
            AC::ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL))
        ParametersPublishYesNo(controller,
                               AC::ATTR_NAME_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION,
                               (b5 & 0x10) != 0);
    // Published on every RAID visit, inverted: coalescing is TRUE when bit 0x80 is clear.
    ParametersPublishYesNo(controller, AC::ATTR_NAME_FIRMWARE_REQUEST_COALESCING, (b5 & 0x80) == 0);

    // Support flags for RAID1 write buffering and predictive spare rebuild come from feature page
    // (2,1) when pages exist, otherwise from identify dword 268. The length checks keep reads
    // inside the page, and a missing page gives false.
    const bool extended = IdentifyControllerHasExtendedFlags(identify);
    bool r1wb = false, psr = false;
    if (hasFeaturePages) {
        const FeaturePage page = FindFeaturePage(featurePages, 2, 1);
        r1wb = page && page.length > 0 && page.Bit(0, 3);
        psr = page && page.length > 2 && page.Bit(2, 2);
    } else {
        r1wb = extended && identify.Bit32(268, 5);
        psr = extended && identify.Bit32(268, 15);
    }
    // Configurability is read from identify even when feature pages exist.
    const bool r1wbConfig = extended && identify.Bit32(268, 6);
    ParametersSetYesNo(controller, AC::ATTR_NAME_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING, r1wb);
    ParametersSetYesNo(
        controller, AC::ATTR_NAME_FIRMWARE_SUPPORTS_CONFIGURING_RAID1_WRITE_BUFFERING, r1wbConfig);
    // Published only when supported, so the value removed earlier by the caller stays absent
    // otherwise.
    if (r1wb)
        ParametersPublishYesNo(controller, AC::ATTR_NAME_RAID1_WRITE_BUFFERING, (b5 & 0x40) != 0);
    ParametersSetYesNo(controller, AC::ATTR_NAME_PREDICTIVE_SPARE_REBUILD_SUPPORTED, psr);
    const std::uint8_t b125 = parameters.U8(125);
    // Byte 125 bit 6 drives this attribute, published on every RAID visit; bit 7 drives predictive
    // spare rebuild below.
    ParametersPublishText(controller, AC::ATTR_NAME_FAIL_DRIVES_WITH_SMART_ERRORS,
                          (b125 & 0x40) != 0
                              ? AC::ATTR_VALUE_FAIL_DRIVES_WITH_SMART_ERRORS_ENABLED
                              : AC::ATTR_VALUE_FAIL_DRIVES_WITH_SMART_ERRORS_DISABLED);
    // Stored directly, bypassing the publisher, and only when supported.
    if (psr)
        controller.SetAttribute(Core::Attribute(
            AC::ATTR_NAME_PREDICTIVE_SPARE_REBUILD,
            Core::AttributeValue((b125 & 0x80) != 0
                                     ? AC::ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED
                                     : AC::ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_DISABLED)));

    // Bits of the dword at 200: bit 5 right phys, bit 9 spares at boot (inverted), bit 14 driver
    // notification. For example, 0x200 publishes look-for-missing-spares as FALSE.
    const std::uint32_t d200 = parameters.U32(200);
    if (controller.IsAttributeTrue(AC::ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED))
        ParametersPublishYesNo(controller, AC::ATTR_NAME_RIGHT_PHYS_ENABLED, (d200 >> 5 & 1u) != 0);
    if (controller.IsAttributeTrue(AC::ATTR_NAME_LOOK_FOR_SPARES_DURING_LOAD_SWITCH_SUPPORTED))
        ParametersPublishYesNo(controller, AC::ATTR_NAME_LOOK_FOR_MISSING_SPARES_AT_BOOT,
                               (d200 >> 9 & 1u) == 0);
    if (controller.IsAttributeTrue(AC::ATTR_NAME_NOTIFY_DRIVER_ON_EVENT_SUPPORTED))
        ParametersPublishYesNo(controller, AC::ATTR_NAME_NOTIFY_DRIVER_ON_EVENT,
                               (d200 >> 14 & 1u) != 0);
    if (controller.IsAttributeTrue(AC::ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED)) {
        const std::uint16_t code = parameters.U16(204);
        ParametersPublishText(controller, AC::ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SETTING,
                              code < 6 ? kLatencySettings[code] : kLatencySettings[0]);
    }
    if (controller.IsAttributeTrue(AC::ATTR_NAME_DCACHE_ERROR_HANDLING_SUPPORTED))
        PublishU8(controller, AC::ATTR_NAME_DCACHE_ERROR_HANDLING_VALUE, parameters.U8(256));
    if (controller.IsAttributeTrue(AC::ATTR_NAME_ICACHE_ERROR_HANDLING_SUPPORTED))
        PublishU8(controller, AC::ATTR_NAME_ICACHE_ERROR_HANDLING_VALUE, parameters.U8(257));
    // Manual only when the dword at 188 exceeds 196, the offset of the byte whose bit 2 is then
    // tested; otherwise AUTOMATIC.
    if (expansion)
        ParametersPublishText(controller, AC::ATTR_NAME_CURRENT_REBUILD_MODE,
                              parameters.U32(188) > 196 && parameters.Bit8(196, 2)
                                  ? AC::ATTR_VALUE_CURRENT_REBUILD_MODE_MANUAL
                                  : AC::ATTR_VALUE_CURRENT_REBUILD_MODE_AUTOMATIC);
}

} // namespace

// rfind with position 0 is a starts-with test. A name matching no prefix falls back to kind 0, the
// SAS HDD row.
int DwcPolicyDriveKind(const std::string& name) {
    for (int kind = 0; kind < 6; ++kind)
        if (name.rfind(kPolicyKindPrefixes[kind], 0) == 0)
            return kind;
    return 0;
}

// "UNCONFIGURED" must be tested first because it contains "CONFIGURED". A name with neither that
// nor "HBA" falls back to state 0.
int DwcPolicyDriveState(const std::string& name) {
    if (name.find("UNCONFIGURED") != std::string::npos)
        return 1;
    if (name.find("CONFIGURED") != std::string::npos)
        return 0;
    if (name.find("HBA") != std::string::npos)
        return 2;
    return 0;
}

// Picks the byte for the drive kind, shifts it right by twice the state, and keeps two bits. For
// example, byte 0x24 with state 1 gives (36 >> 2) & 3 = 1 (ENABLE), and with state 2 gives 2
// (DISABLE). UNCHANGED survives only for names containing "_CONFIGURED"; "_UNCONFIGURED" does not
// contain it, so those names get DEFAULT instead.
std::string DwcPolicyValue(const std::string& name, const std::uint8_t* policies) {
    const unsigned code =
        policies[DwcPolicyDriveKind(name)] >> (2 * DwcPolicyDriveState(name)) & 3u;
    std::string value = kPolicyCodes[code];
    if (name.find("_CONFIGURED") == std::string::npos &&
        value == AC::ATTR_VALUE_DWC_POLICY_DWC_UNCHANGED)
        value = AC::ATTR_VALUE_DWC_POLICY_DWC_DEFAULT;
    return value;
}

// With policy support, publishes which drive states and buses take policies, then the policy for
// each supported state. Without it, and only when identify dword 184 bit 14 is clear, publishes a
// single drive write cache setting. That setting is disabled when there are no logical drives.
void PublishDriveWriteCachePolicies(Schema::ArrayController& controller,
                                    const AnswerView& parameters, const AnswerView& identify,
                                    std::uint32_t logicalDrives) {
    if (controller.IsAttributeTrue(AC::ATTR_NAME_DRIVE_WRITE_CACHE_POLICY_SUPPORT)) {
        const bool raid = controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID);
        bool mixed = controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_MIXED);
        bool hba = controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_HBA);
        // The unconfigured and HBA states are offered only when mixed mode is supported.
        if (!controller.IsAttributeTrue(AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED))
            mixed = hba = false;
        const bool nvme =
            controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_SUPPORTS_NVME_CONFIGURATION);
        ParametersPublishYesNo(controller, AC::ATTR_NAME_DWC_POLICY_SUPPORTS_CONFIGURED,
                               raid || mixed);
        ParametersPublishYesNo(controller, AC::ATTR_NAME_DWC_POLICY_SUPPORTS_UNCONFIGURED, mixed);
        ParametersPublishYesNo(controller, AC::ATTR_NAME_DWC_POLICY_SUPPORTS_HBA, hba);
        ParametersPublishYesNo(controller, AC::ATTR_NAME_DWC_POLICY_SUPPORTS_SAS, true);
        ParametersPublishYesNo(controller, AC::ATTR_NAME_DWC_POLICY_SUPPORTS_SATA, true);
        ParametersPublishYesNo(controller, AC::ATTR_NAME_DWC_POLICY_SUPPORTS_NVME, nvme);
        // Bytes 280 to 285 hold one policy byte per drive kind, in kPolicyNames row order.
        std::uint8_t bytes[6];
        for (std::size_t k = 0; k < 6; ++k)
            bytes[k] = parameters.U8(280 + k);
        if (raid || mixed)
            PublishPolicies(controller, 0, nvme, bytes);
        if (mixed)
            PublishPolicies(controller, 1, nvme, bytes);
        if (hba)
            PublishPolicies(controller, 2, nvme, bytes);
    } else if (!identify.Bit32(184, 14)) {
        ParametersPublishText(controller, AC::ATTR_NAME_DRIVE_WRITE_CACHE,
                              logicalDrives != 0 && parameters.Bit8(125, 0)
                                  ? AC::ATTR_VALUE_DRIVE_WRITE_CACHE_ENABLED
                                  : AC::ATTR_VALUE_DRIVE_WRITE_CACHE_DISABLED);
    }
}

// No logical drives gives MEDIUM whatever the code. Otherwise 0 is LOW, 1 to 117 is MEDIUM, and
// 118 or more is HIGH.
std::string ExpandPriorityValue(std::uint32_t logicalDrives, std::uint8_t code) {
    if (logicalDrives == 0)
        return AC::ATTR_VALUE_EXPAND_PRIORITY_MEDIUM;
    if (code == 0)
        return AC::ATTR_VALUE_EXPAND_PRIORITY_LOW;
    return code < 118 ? AC::ATTR_VALUE_EXPAND_PRIORITY_MEDIUM : AC::ATTR_VALUE_EXPAND_PRIORITY_HIGH;
}

// Without rapid rebuild the ranges match ExpandPriorityValue. With it, no logical drives or a code
// of 118 or more is RAPID_HIGH, and 64 or less is RAPID_LOW. Between those, 68 and 72 are MEDIUM,
// 76 is MEDIUM_HIGH, and any other code, such as 70, is RAPID_HIGH.
std::string RebuildPriorityValue(bool rapid, std::uint32_t logicalDrives, std::uint8_t code) {
    if (!rapid) {
        if (logicalDrives == 0)
            return AC::ATTR_VALUE_REBUILD_PRIORITY_MEDIUM;
        if (code == 0)
            return AC::ATTR_VALUE_REBUILD_PRIORITY_LOW;
        return code < 118 ? AC::ATTR_VALUE_REBUILD_PRIORITY_MEDIUM
                          : AC::ATTR_VALUE_REBUILD_PRIORITY_HIGH;
    }
    if (logicalDrives == 0 || code >= 118)
        return AC::ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH;
    if (code <= 64)
        return AC::ATTR_VALUE_REBUILD_PRIORITY_RAPID_LOW;
    return Lookup(kRapidRebuildCodes, sizeof kRapidRebuildCodes / sizeof *kRapidRebuildCodes, code,
                  AC::ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH);
}

// Publishes from one parameters answer, with most values gated by support attributes already
// stored on the controller. The three removals come before PublishRaidParameters, which
// republishes them only under its own conditions.
void PublishControllerParameters(Schema::ArrayController& controller, const AnswerView& identify,
                                 const AnswerView& parameters, const AnswerView& subsystem,
                                 const AnswerView& featurePages, bool hasFeaturePages) {
    // Expansion controls whether expand priority and current rebuild mode are published.
    const bool expansion = controller.GetTransformationCacheSizeKb() != 0 ||
                           controller.GetPowerlessTransformationSupport();
    // Derives the controller mode from the port records only when mixed mode is supported.
    if (controller.IsAttributeTrue(AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED))
        PublishControllerModeFromPorts(controller, subsystem);
    if (controller.IsAttributeTrue(AC::ATTR_NAME_PERSISTENT_EVENT_LOG_POLICY_CHANGE_SUPPORTED))
        ParametersPublishText(controller, AC::ATTR_NAME_PERSISTENT_LOGGING_POLICY,
                              parameters.Bit8(202, 0)
                                  ? AC::ATTR_VALUE_PERSISTENT_LOGGING_POLICY_MORE_RECENT_OCCURRED
                                  : AC::ATTR_VALUE_PERSISTENT_LOGGING_POLICY_LEAST_RECENT_CONSUMED);
    if (controller.IsAttributeTrue(AC::ATTR_NAME_SPINDOWN_SPARES_SUPPORTED))
        ParametersPublishText(controller, AC::ATTR_NAME_SPINDOWN_SPARES_POLICY,
                              parameters.Bit32(200, 22)
                                  ? AC::ATTR_VALUE_SPINDOWN_SPARES_POLICY_ENABLED
                                  : AC::ATTR_VALUE_SPINDOWN_SPARES_POLICY_DISABLED);
    if (controller.IsAttributeTrue(AC::ATTR_NAME_PREBOOT_HEALTH_REPORTING_SUPPORTED))
        ParametersPublishYesNo(controller, AC::ATTR_NAME_PREBOOT_HEALTH_REPORT_ERRORS,
                               parameters.U8(295) == 0);
    // Identify byte 0 holds the logical drive count unless it is 0xFF, in which case the U16 at
    // 154 does. For example, 3 gives 3, while 0xFF with 300 at 154 gives 300.
    const std::uint32_t ldCount = identify.U8(0) == 0xFF ? identify.U16(154) : identify.U8(0);
    // Published as decimal text, so a byte of 15 becomes "15".
    ParametersPublishText(controller, AC::ATTR_NAME_POST_PROMPT_TIMEOUT,
                          std::to_string(static_cast<unsigned>(parameters.U8(120))));
    if (controller.IsAttributeTrue(AC::ATTR_NAME_BOOT_VOLUME_SUPPORTED)) {
        ParametersPublishText(controller, AC::ATTR_NAME_BOOT_VOLUME_PRIMARY,
                              parameters.Hex(156, 16));
        ParametersPublishText(controller, AC::ATTR_NAME_BOOT_VOLUME_SECONDARY,
                              parameters.Hex(172, 16));
    }
    // Cleared each run so that a value the controller no longer reports does
    // not survive from an earlier run.
    controller.RemoveAttribute(AC::ATTR_NAME_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION);
    controller.RemoveAttribute(AC::ATTR_NAME_RAID1_WRITE_BUFFERING);
    controller.RemoveAttribute(AC::ATTR_NAME_FIRMWARE_REQUEST_COALESCING);
    if (controller.IsAttributeTrue(AC::ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED))
        PublishPortModeChangeStatus(controller, parameters);
    if (controller.IsAttributeTrue(AC::ATTR_NAME_EXPANDER_MINIMUM_SPINUP_TIME_SUPPORTED)) {
        ParametersPublish(controller, AC::ATTR_NAME_EXPANDER_MINIMUM_SCAN_DURATION_SECONDS,
                          Core::AttributeValue(static_cast<unsigned short>(parameters.U16(286))));
        ParametersPublish(controller, AC::ATTR_NAME_EXPANDER_SCAN_TIMEOUT_SECONDS,
                          Core::AttributeValue(static_cast<unsigned short>(parameters.U16(288))));
    }
    if (controller.IsAttributeTrue(AC::ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED)) {
        // The low two bits hold the current lock and bits 4 and 5 the pending one. For example,
        // 0x21 gives current FREEZE, pending ANTIFREEZE and changed TRUE; a value of 0 or 3 maps
        // to NONE.
        const unsigned b = parameters.U8(279);
        const unsigned current = b & 3u, pending = b >> 4 & 3u;
        ParametersPublishText(controller, AC::ATTR_NAME_SANITIZE_LOCK,
                              current == 1   ? AC::ATTR_VALUE_SANITIZE_LOCK_FREEZE
                              : current == 2 ? AC::ATTR_VALUE_SANITIZE_LOCK_ANTIFREEZE
                                             : AC::ATTR_VALUE_SANITIZE_LOCK_NONE);
        ParametersPublishText(controller, AC::ATTR_NAME_PENDING_SANITIZE_LOCK,
                              pending == 1   ? AC::ATTR_VALUE_PENDING_SANITIZE_LOCK_FREEZE
                              : pending == 2 ? AC::ATTR_VALUE_PENDING_SANITIZE_LOCK_ANTIFREEZE
                                             : AC::ATTR_VALUE_PENDING_SANITIZE_LOCK_NONE);
        ParametersPublishYesNo(controller, AC::ATTR_NAME_SANITIZE_LOCK_CHANGED, current != pending);
    }
    // Runs whether or not RAID mode is available, before the RAID-only parameters.
    PublishDriveWriteCachePolicies(controller, parameters, identify, ldCount);
    if (controller.IsRaidModeAvailable())
        PublishRaidParameters(controller, identify, parameters, featurePages, hasFeaturePages,
                              ldCount, expansion);
    // Both relaxed-ordering values are stored directly, bypassing the publisher.
    if (controller.IsAttributeTrue(AC::ATTR_NAME_PCIE_RELAXED_ORDERING_SUPPORTED)) {
        controller.SetAttribute(Core::Attribute(
            AC::ATTR_NAME_PCIE_RELAXED_ORDERING_CURRENT,
            Core::AttributeValue(parameters.U8(290) != 0
                                     ? AC::ATTR_VALUE_PCIE_RELAXED_ORDERING_CURRENT_ENABLED
                                     : AC::ATTR_VALUE_PCIE_RELAXED_ORDERING_CURRENT_DISABLED)));
        controller.SetAttribute(Core::Attribute(
            AC::ATTR_NAME_PCIE_RELAXED_ORDERING_PENDING,
            Core::AttributeValue(parameters.U8(291) != 0
                                     ? AC::ATTR_VALUE_PCIE_RELAXED_ORDERING_PENDING_ENABLED
                                     : AC::ATTR_VALUE_PCIE_RELAXED_ORDERING_PENDING_DISABLED)));
    }
    if (controller.IsAttributeTrue(AC::ATTR_NAME_MPS_MRRS_SUPPORTED)) {
        PublishU8(controller, AC::ATTR_NAME_PCIE_MAX_PAYLOAD_SIZE, parameters.U8(292));
        PublishU8(controller, AC::ATTR_NAME_PCIE_MAX_READ_REQUEST_SIZE, parameters.U8(293));
        PublishU8(controller, AC::ATTR_NAME_PCIE_MRRS_OVERRIDE, parameters.U8(294));
        // Removed first, so the override size remains only when identify byte 527 bit 7 is set. It
        // then repeats byte 294, the same byte as the override.
        controller.RemoveAttribute(AC::ATTR_NAME_PCIE_MRRS_OVERRIDE_SIZE);
        if (identify.Bit8(527, 7))
            PublishU8(controller, AC::ATTR_NAME_PCIE_MRRS_OVERRIDE_SIZE, parameters.U8(294));
    }
}

} // namespace Operations
