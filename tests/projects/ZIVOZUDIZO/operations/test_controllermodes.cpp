// Controller and port modes, controller parameters (with the drive write
// cache policies), subsystem information and surface status of the
// controller information visit.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfoports.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "tests/fixtures/answerRecord.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerinfo.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;
using Operations::AnswerView;

// An identify or feature-page answer under construction.
using ModeRecord = answertest::Record<>;

// An all-zero identify answer of 1024 bytes.
ModeRecord Identify() {
    return ModeRecord(1024);
}
// Extended area present with the second flags at 286 and the mode byte.
ModeRecord ExtendedIdentify(std::uint32_t flags286 = 0) {
    // Sets bit 20 of the dword at 184 and 1024 at 240, then the second flags dword at 286.
    // std::move moves the chained temporary into the result.
    return std::move(ModeRecord(1024).u32(184, 1u << 20).u32(240, 1024).u32(286, flags286));
}

// Feature-page buffer: entries packed from 4, total length at 2.
ModeRecord ModePages(const std::vector<std::vector<std::uint8_t>>& entries) {
    // Unlike MgmtPages, entries are copied as given, so each must carry its own four header bytes:
    // page, subpage and two length bytes. For example, {5, 1, 4, 0, ...} has length 4.
    ModeRecord r(1024);
    std::size_t at = 4;
    for (const auto& e : entries) {
        std::memcpy(&r.bytes.at(at), e.data(), e.size());
        at += e.size();
    }
    // The total is the end offset, so an empty list stores 4.
    r.u16(2, static_cast<std::uint16_t>(at));
    return r;
}

using answertest::Attr;

void Give(Core::Device& d, const std::string& name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(d, name, value);
}

void GiveTrue(Core::Device& d, const std::string& name) {
    // Same value naming as the management tests: drop "ATTR_NAME_" and append "_TRUE".
    Give(d, name, "ATTR_VALUE_" + name.substr(10) + "_TRUE");
}

// A bare controller at the given address, owned by the caller.
std::unique_ptr<Schema::ArrayController> ModeController(const std::string& address = "c") {
    return std::unique_ptr<Schema::ArrayController>(
        new Schema::ArrayController(address, 32, 128, "K"));
}

// ---- port modes ---------------------------------------------------------

// A subsystem answer with the given mode codes on the first group's ports
// and the given flags beside them.
ModeRecord Subsystem(const std::vector<std::uint8_t>& modes,
                     const std::vector<std::uint8_t>& flags = {}) {
    // Port answers here are 2048 bytes, the size the port walks are checked against.
    ModeRecord s(2048);
    // Byte 492 holds the first group's record count. The second group's count, byte 493, stays
    // zero here.
    s.u8(492, static_cast<std::uint8_t>(modes.size()));
    for (std::size_t i = 0; i < modes.size(); ++i) {
        // Records are 32 bytes apart, with the mode at 717 + 32·i and the flags in the next byte:
        // i = 1 puts them at 749 and 750.
        s.u8(717 + 32 * i, modes[i]);
        s.u8(718 + 32 * i, i < flags.size() ? flags[i] : 0);
    }
    return s;
}

TEST(ControllerModes, ModeFromThePortModes) {
    struct Row {
        const char* what;
        std::vector<std::uint8_t> modes;
        bool match;
        const char* mode;
    };
    // Mode code 0 reads RAVELIN and code 1 reads HBA. A mix gives MIXED with ports not matching,
    // and 0xFF records are skipped. With no counted port the mode is MIXED while ports still
    // match. Code 5 ends the walk: later records are not counted, yet ports are reported as not
    // matching.
    const Row rows[] = {
        {"0 0 1", {0, 0, 1}, false, AC::ATTR_VALUE_CONTROLLER_MODE_MIXED},
        {"1 1", {1, 1}, true, AC::ATTR_VALUE_CONTROLLER_MODE_HBA},
        {"0 none 0", {0, 0xFF, 0}, true, AC::ATTR_VALUE_CONTROLLER_MODE_RAVELIN},
        {"0 then 5 ends the walk uncounted",
         {0, 5, 1},
         false,
         AC::ATTR_VALUE_CONTROLLER_MODE_RAVELIN},
        {"no records", {}, true, AC::ATTR_VALUE_CONTROLLER_MODE_MIXED},
        {"only none", {0xFF, 0xFF}, true, AC::ATTR_VALUE_CONTROLLER_MODE_MIXED},
    };
    for (const Row& r : rows) {
        auto c = ModeController();
        // All flag bytes are zero in these rows.
        Operations::PublishControllerModeFromPorts(*c, Subsystem(r.modes).view());
        EXPECT_EQ(std::string("ATTR_VALUE_ALL_PORTS_MATCH_") + (r.match ? "TRUE" : "FALSE"),
                  Attr(*c, AC::ATTR_NAME_ALL_PORTS_MATCH))
            << r.what;
        EXPECT_EQ(r.mode, Attr(*c, AC::ATTR_NAME_CONTROLLER_MODE)) << r.what;
    }
    // The second group continues the first: RAID then HBA do not match.
    auto c = ModeController();
    ModeRecord s = Subsystem({0});
    // Byte 493 counts one record in the second group. Its first mode byte is at 973, 256 bytes
    // past the first group's, and its HBA code after the first group's RAID code breaks the match.
    s.u8(493, 1).u8(973, 1);
    Operations::PublishControllerModeFromPorts(*c, s.view());
    EXPECT_EQ("ATTR_VALUE_ALL_PORTS_MATCH_FALSE", Attr(*c, AC::ATTR_NAME_ALL_PORTS_MATCH));
}

TEST(ControllerModes, PortCountsOfTheDeviceStayInsideTheAnswer) {
    // 255 and 255 records would run far past the 2048-byte answer; the last
    // byte of the answer is a mode byte a walk could reach only by overrun.
    ModeRecord s(2048);
    // With both counts at 255, the walks must stop at the end of the answer.
    s.u8(492, 255).u8(493, 255);
    // 42 is the number of first-group records whose mode byte, at 717 + 32·i, lies inside the 2048
    // bytes: i = 41 gives 2029, while i = 42 would give 2061.
    EXPECT_EQ(
        42u, Operations::ReadablePortRecords(s.view(), false, Operations::PortRecordLayout::kMode));
    // 34 fits the same rule for records that start at 973 and need the flag byte one past the
    // mode: 973 + 32·33 + 1 = 2030, while 973 + 32·34 + 1 = 2062 lies outside.
    EXPECT_EQ(
        34u, Operations::ReadablePortRecords(s.view(), true, Operations::PortRecordLayout::kFlags));
    // Exact-size heap copy so that a read past it trips the address checker.
    std::vector<std::uint8_t> exact(s.bytes);
    const AnswerView v(exact.data(), exact.size());
    auto c = ModeController();
    GiveTrue(*c, AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED);
    Operations::PublishControllerModeFromPorts(*c, v);
    // All mode bytes are zero, so the records walked read as RAID and the mode is RAVELIN.
    EXPECT_EQ(AC::ATTR_VALUE_CONTROLLER_MODE_RAVELIN, Attr(*c, AC::ATTR_NAME_CONTROLLER_MODE));
    Operations::PublishSubsystemInformation(*c, v);
    // The port count fits the two group counts summed in eight bits: 255 + 255 = 510 gives 254.
    // Likewise 200 + 100 = 300 gives 44 in the serials test.
    EXPECT_EQ("254", Attr(*c, AC::ATTR_NAME_PORTS));
    // All flag bytes are zero, so no port claims RAID support.
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_RAID_FALSE",
              Attr(*c, AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID));
}

TEST(ControllerModes, PortModeAndFlagsAreTwoBytesOfOneRecord) {
    // A RAID-capable port (flags 0x01) running in RAID mode (code 0): the
    // flag byte read as a mode would claim HBA mode.
    auto c = ModeController();
    // With mixed-mode support set, port support follows the flag bytes. Compare
    // PortSupportWithoutMixedMode, where RAID reads TRUE without them.
    GiveTrue(*c, AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED);
    const ModeRecord s = Subsystem({0, 0}, {0x01, 0x01});
    // Both publishers read the same records: the mode from the first byte and the flags from the
    // second.
    Operations::PublishControllerModeFromPorts(*c, s.view());
    Operations::PublishSubsystemInformation(*c, s.view());
    EXPECT_EQ(AC::ATTR_VALUE_CONTROLLER_MODE_RAVELIN, Attr(*c, AC::ATTR_NAME_CONTROLLER_MODE));
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_RAID_TRUE",
              Attr(*c, AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID));
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_HBA_FALSE",
              Attr(*c, AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_HBA));
}

TEST(ControllerModes, PortFeatures) {
    struct Row {
        const char* what;
        std::vector<std::uint8_t> entry; // page (5,1), empty for the identify path
        bool dualDomain, rateSupported, boot;
        const char* rateDefault; // "-" when not stored
        const char* bitmap;
    };
    // Data byte 0 bit 0 drives the dual-domain and multi-path flags together. In data byte 1, 0x02
    // is rate limit support and 0x10 is the boot connector, so 0x12 gives both. Byte 2 is the
    // default rate code and byte 3 the bitmap, printed in decimal (0x3C gives 60). Codes 7 and 13
    // publish an empty default.
    const Row rows[] = {
        {"length 1", {5, 1, 1, 0, 0x01}, true, false, false, "-", "-"},
        // d2 and d3 lie past the data: default code 0, bitmap 0.
        {"length 2",
         {5, 1, 2, 0, 0x00, 0x12},
         false,
         true,
         true,
         AC::ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_NOT_SET,
         "0"},
        {"length 4, 6G",
         {5, 1, 4, 0, 0x01, 0x02, 10, 0x3C},
         true,
         true,
         false,
         AC::ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_DEFAULT_6G,
         "60"},
        {"rate code 7", {5, 1, 4, 0, 0x00, 0x02, 7, 0}, false, true, false, "", "0"},
        {"rate code 13", {5, 1, 4, 0, 0x00, 0x02, 13, 0}, false, true, false, "", "0"},
    };
    for (const Row& r : rows) {
        auto c = ModeController();
        // An empty identify with hasPages true, so the page entry alone decides.
        Operations::PublishPortFeatures(*c, Identify().view(), ModePages({r.entry}).view(), true);
        // The three flags move together in every row.
        const std::string dd = r.dualDomain ? "TRUE" : "FALSE";
        EXPECT_EQ("ATTR_VALUE_DUAL_DOMAIN_SUPPORTED_" + dd,
                  Attr(*c, AC::ATTR_NAME_DUAL_DOMAIN_SUPPORTED))
            << r.what;
        EXPECT_EQ("ATTR_VALUE_DUAL_DOMAIN_ENABLED_" + dd,
                  Attr(*c, AC::ATTR_NAME_DUAL_DOMAIN_ENABLED))
            << r.what;
        EXPECT_EQ("ATTR_VALUE_MULTI_PATH_SUPPORTED_" + dd,
                  Attr(*c, AC::ATTR_NAME_MULTI_PATH_SUPPORTED))
            << r.what;
        EXPECT_EQ(std::string("ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED_") +
                      (r.rateSupported ? "TRUE" : "FALSE"),
                  Attr(*c, AC::ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED))
            << r.what;
        EXPECT_EQ(std::string("ATTR_VALUE_BOOT_CONNECTOR_SUPPORTED_") + (r.boot ? "TRUE" : "FALSE"),
                  Attr(*c, AC::ATTR_NAME_BOOT_CONNECTOR_SUPPORTED))
            << r.what;
        EXPECT_EQ(r.rateDefault, Attr(*c, AC::ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_DEFAULT))
            << r.what;
        EXPECT_EQ(r.bitmap, Attr(*c, AC::ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_BITMAP)) << r.what;
    }
    // Without feature pages the identify record speaks: 119 bit 7 enables
    // dual domain, 184 bit 17 multi-path, 286 bit 4 PHY switching.
    auto c = ModeController();
    // Bit 4 here goes into the second flags dword at 286.
    ModeRecord id = ExtendedIdentify(1u << 4);
    id.u8(119, 0x80).u32(184, (1u << 20) | (1u << 17));
    // An empty page buffer with hasPages false sends the decode to the identify record.
    Operations::PublishPortFeatures(*c, id.view(), ModePages({}).view(), false);
    // On this path dual domain reads as enabled but not supported.
    EXPECT_EQ("ATTR_VALUE_DUAL_DOMAIN_SUPPORTED_FALSE",
              Attr(*c, AC::ATTR_NAME_DUAL_DOMAIN_SUPPORTED));
    EXPECT_EQ("ATTR_VALUE_DUAL_DOMAIN_ENABLED_TRUE", Attr(*c, AC::ATTR_NAME_DUAL_DOMAIN_ENABLED));
    EXPECT_EQ("ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE", Attr(*c, AC::ATTR_NAME_MULTI_PATH_SUPPORTED));
    EXPECT_EQ("ATTR_VALUE_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED_TRUE",
              Attr(*c, AC::ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED));
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED_FALSE",
              Attr(*c, AC::ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED));
}

// ---- drive write cache policies ------------------------------------------

TEST(ControllerParameters, DriveWriteCachePolicyValues) {
    // One policy byte per drive kind. The expectations fit two bits per state at bit 2·state, with
    // state 0 configured, 1 unconfigured and 2 HBA. 0x1B splits into 3, 2 and 1, giving UNCHANGED,
    // DISABLE and ENABLE. Code 3 outside the configured state gives DEFAULT.
    std::uint8_t policies[6] = {0x1B, 0, 0, 0, 0, 0x03};
    EXPECT_EQ(AC::ATTR_VALUE_DWC_POLICY_DWC_UNCHANGED,
              Operations::DwcPolicyValue(AC::ATTR_NAME_DWC_POLICY_SAS_HDD_CONFIGURED, policies));
    EXPECT_EQ(AC::ATTR_VALUE_DWC_POLICY_DWC_DISABLE,
              Operations::DwcPolicyValue(AC::ATTR_NAME_DWC_POLICY_SAS_HDD_UNCONFIGURED, policies));
    EXPECT_EQ(AC::ATTR_VALUE_DWC_POLICY_DWC_ENABLE,
              Operations::DwcPolicyValue(AC::ATTR_NAME_DWC_POLICY_SAS_HDD_HBA, policies));
    EXPECT_EQ(AC::ATTR_VALUE_DWC_POLICY_DWC_UNCHANGED,
              Operations::DwcPolicyValue(AC::ATTR_NAME_DWC_POLICY_NVME_SSD_CONFIGURED, policies));
    // Code 3 outside the configured state reads as the default.
    policies[3] = 0x3C;
    EXPECT_EQ(AC::ATTR_VALUE_DWC_POLICY_DWC_DEFAULT,
              Operations::DwcPolicyValue(AC::ATTR_NAME_DWC_POLICY_SATA_SSD_UNCONFIGURED, policies));
    EXPECT_EQ(AC::ATTR_VALUE_DWC_POLICY_DWC_DEFAULT,
              Operations::DwcPolicyValue(AC::ATTR_NAME_DWC_POLICY_SATA_SSD_HBA, policies));
    // Kind indices follow SAS HDD, SAS SSD, SATA HDD, SATA SSD, NVMe HDD, NVMe SSD, so SATA SSD is
    // 3 and NVMe SSD reads policies[5].
    EXPECT_EQ(3, Operations::DwcPolicyDriveKind(AC::ATTR_NAME_DWC_POLICY_SATA_SSD_HBA));
    EXPECT_EQ(2, Operations::DwcPolicyDriveKind(AC::ATTR_NAME_DWC_POLICY_SATA_HDD_CONFIGURED));
    EXPECT_EQ(1, Operations::DwcPolicyDriveState(AC::ATTR_NAME_DWC_POLICY_NVME_HDD_UNCONFIGURED));
    EXPECT_EQ(2, Operations::DwcPolicyDriveState(AC::ATTR_NAME_DWC_POLICY_NVME_HDD_HBA));
}

// Counts which of the 18 kind-and-state policy attributes are present.
int CountPolicies(const Core::Device& c) {
    int n = 0;
    for (const char* kind : {"SAS_HDD", "SAS_SSD", "SATA_HDD", "SATA_SSD", "NVME_HDD", "NVME_SSD"})
        for (const char* state : {"CONFIGURED", "UNCONFIGURED", "HBA"})
            n += c.HasAttribute(std::string("ATTR_NAME_DWC_POLICY_") + kind + "_" + state);
    return n;
}

TEST(ControllerParameters, DriveWriteCachePolicySteps) {
    struct Row {
        const char* what;
        bool mixedSupported, nvme;
        int policies;
        const char* unconfigured;
    };
    // Without mixed-mode support six policies are published, and unconfigured and HBA support read
    // FALSE. With mixed-mode support all 18 are published. Dropping NVMe configuration leaves 12.
    const Row rows[] = {
        {"mixed and HBA ports without mixed-mode support", false, true, 6, "FALSE"},
        {"mixed-mode support", true, true, 18, "TRUE"},
        {"no NVMe configuration", true, false, 12, "TRUE"},
    };
    for (const Row& r : rows) {
        auto c = ModeController();
        GiveTrue(*c, AC::ATTR_NAME_DRIVE_WRITE_CACHE_POLICY_SUPPORT);
        GiveTrue(*c, AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID);
        GiveTrue(*c, AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_MIXED);
        GiveTrue(*c, AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_HBA);
        if (r.mixedSupported)
            GiveTrue(*c, AC::ATTR_NAME_HBA_MIXED_MODE_SUPPORTED);
        if (r.nvme)
            GiveTrue(*c, AC::ATTR_NAME_CONTROLLER_SUPPORTS_NVME_CONFIGURATION);
        // Zero parameters and one logical drive. The single drive write cache setting must stay
        // absent while policies are supported.
        Operations::PublishDriveWriteCachePolicies(*c, ModeRecord(512).view(), Identify().view(),
                                                   1);
        EXPECT_EQ(r.policies, CountPolicies(*c)) << r.what;
        EXPECT_EQ(std::string("ATTR_VALUE_DWC_POLICY_SUPPORTS_UNCONFIGURED_") + r.unconfigured,
                  Attr(*c, AC::ATTR_NAME_DWC_POLICY_SUPPORTS_UNCONFIGURED))
            << r.what;
        EXPECT_EQ(std::string("ATTR_VALUE_DWC_POLICY_SUPPORTS_HBA_") + r.unconfigured,
                  Attr(*c, AC::ATTR_NAME_DWC_POLICY_SUPPORTS_HBA))
            << r.what;
        EXPECT_EQ(std::string("ATTR_VALUE_DWC_POLICY_SUPPORTS_NVME_") + (r.nvme ? "TRUE" : "FALSE"),
                  Attr(*c, AC::ATTR_NAME_DWC_POLICY_SUPPORTS_NVME))
            << r.what;
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_DRIVE_WRITE_CACHE)) << r.what;
    }
    // Without policy support: the single setting, off without logical
    // drives whatever byte 125 says, absent when identify bit 14 is set.
    ModeRecord parameters(512);
    // Byte 125 of the parameters answer is set to 1 for the runs without policy support.
    parameters.u8(125, 1);
    for (std::uint32_t drives : {0u, 2u}) {
        auto c = ModeController();
        Operations::PublishDriveWriteCachePolicies(*c, parameters.view(), Identify().view(),
                                                   drives);
        // With zero logical drives the setting reads DISABLED despite byte 125. With two drives it
        // reads ENABLED.
        EXPECT_EQ(drives ? AC::ATTR_VALUE_DRIVE_WRITE_CACHE_ENABLED
                         : AC::ATTR_VALUE_DRIVE_WRITE_CACHE_DISABLED,
                  Attr(*c, AC::ATTR_NAME_DRIVE_WRITE_CACHE));
    }
    auto c = ModeController();
    // Bit 14 of the identify dword at 184 suppresses the setting.
    Operations::PublishDriveWriteCachePolicies(*c, parameters.view(),
                                               std::move(Identify().u32(184, 1u << 14)).view(), 2);
    EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_DRIVE_WRITE_CACHE));
}

// ---- controller parameters -------------------------------------------------

TEST(ControllerParameters, PriorityTables) {
    struct Row {
        bool rapid;
        std::uint32_t drives;
        std::uint8_t code;
        const char* rebuild;
    };
    // Without rapid rebuild, no logical drives give MEDIUM whatever the code; with drives, 0 is
    // LOW, 117 MEDIUM and 118 HIGH. With rapid rebuild, no drives give RAPID_HIGH; with drives, 64
    // is LOW, 70 HIGH, 72 MEDIUM, 76 MEDIUM_HIGH and 118 HIGH.
    const Row rows[] = {
        {false, 0, 0, AC::ATTR_VALUE_REBUILD_PRIORITY_MEDIUM},
        {false, 1, 0, AC::ATTR_VALUE_REBUILD_PRIORITY_LOW},
        {false, 1, 117, AC::ATTR_VALUE_REBUILD_PRIORITY_MEDIUM},
        {false, 1, 118, AC::ATTR_VALUE_REBUILD_PRIORITY_HIGH},
        {true, 0, 0, AC::ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH},
        {true, 1, 64, AC::ATTR_VALUE_REBUILD_PRIORITY_RAPID_LOW},
        {true, 1, 70, AC::ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH},
        {true, 1, 72, AC::ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM},
        {true, 1, 76, AC::ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM_HIGH},
        {true, 1, 118, AC::ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.rebuild, Operations::RebuildPriorityValue(r.rapid, r.drives, r.code))
            << int{r.code} << (r.rapid ? " rapid" : "");
    // Expand priority follows the non-rapid rebuild table: first the drive count, then the code.
    EXPECT_EQ(AC::ATTR_VALUE_EXPAND_PRIORITY_MEDIUM, Operations::ExpandPriorityValue(0, 0));
    EXPECT_EQ(AC::ATTR_VALUE_EXPAND_PRIORITY_LOW, Operations::ExpandPriorityValue(1, 0));
    EXPECT_EQ(AC::ATTR_VALUE_EXPAND_PRIORITY_MEDIUM, Operations::ExpandPriorityValue(1, 117));
    EXPECT_EQ(AC::ATTR_VALUE_EXPAND_PRIORITY_HIGH, Operations::ExpandPriorityValue(1, 118));
}

// A controller in RAID mode with every gate of the parameters publisher on.
std::unique_ptr<Schema::ArrayController> GatedController() {
    // An all-zero identify with no pages leaves RAID mode available, which the tests assert before
    // use.
    auto c = ModeController();
    ModeRecord id = Identify();
    Operations::SetControllerCapabilityFlags(*c, id.view(), ModePages({}).view(), false);
    c->SetTransformationCacheSizeKb(256);
    // Each support gate named here is set TRUE, so the attributes behind it are published.
    for (const char* gate :
         {AC::ATTR_NAME_VOD_SUPPORTED, AC::ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION_SUPPORTED,
          AC::ATTR_NAME_INCONSISTENCY_REPAIR_POLICY_SUPPORTED,
          AC::ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED, AC::ATTR_NAME_MPS_MRRS_SUPPORTED,
          AC::ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED,
          AC::ATTR_NAME_PREBOOT_HEALTH_REPORTING_SUPPORTED, AC::ATTR_NAME_BOOT_VOLUME_SUPPORTED})
        GiveTrue(*c, gate);
    return c;
}

void Parameters(Schema::ArrayController& c, const ModeRecord& parameters,
                const ModeRecord& identify = Identify()) {
    // The subsystem answer is all zero and there are no pages; only identify and parameters vary.
    Operations::PublishControllerParameters(c, identify.view(), parameters.view(),
                                            ModeRecord(2048).view(), ModePages({}).view(), false);
}

TEST(ControllerParameters, NoLogicalDrivesAndQueueDepth) {
    auto c = GatedController();
    ASSERT_TRUE(c->IsRaidModeAvailable());
    ModeRecord p(512);
    // Byte 5 is 0x0C, queue code 64 is at 6, byte 10 is 1, bytes 14 and 15 are zero, and 30 is at
    // 120. The 30 comes back as the POST prompt timeout.
    p.u8(5, 0x0C).u16(6, 64).u8(10, 1).u8(14, 0).u8(15, 0).u8(120, 30);
    Parameters(*c, p); // identify byte 0: no logical drives
    // With no logical drives, elevator sort reads enabled and code 64 means automatic queue depth.
    EXPECT_EQ(AC::ATTR_VALUE_ELEVATOR_SORT_ENABLED, Attr(*c, AC::ATTR_NAME_ELEVATOR_SORT));
    EXPECT_EQ(AC::ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC, Attr(*c, AC::ATTR_NAME_QUEUE_DEPTH));
    EXPECT_EQ(AC::ATTR_VALUE_DEGRADED_PERFORMANCE_OPTIMIZATION_DISABLED,
              Attr(*c, AC::ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION));
    EXPECT_EQ(AC::ATTR_VALUE_INCONSISTENCY_REPAIR_POLICY_DISABLED,
              Attr(*c, AC::ATTR_NAME_INCONSISTENCY_REPAIR_POLICY));
    EXPECT_EQ(AC::ATTR_VALUE_EXPAND_PRIORITY_MEDIUM, Attr(*c, AC::ATTR_NAME_EXPAND_PRIORITY));
    EXPECT_EQ(AC::ATTR_VALUE_REBUILD_PRIORITY_MEDIUM, Attr(*c, AC::ATTR_NAME_REBUILD_PRIORITY));
    EXPECT_EQ("30", Attr(*c, AC::ATTR_NAME_POST_PROMPT_TIMEOUT));

    // With logical drives, code 64 is no queue depth: nothing is published.
    auto d = GatedController();
    // Identify byte 0 = 2 reports logical drives. Elevator sort and degraded optimization flip,
    // and expand priority falls to LOW from code 0.
    Parameters(*d, p, std::move(Identify().u8(0, 2)));
    EXPECT_EQ("-", Attr(*d, AC::ATTR_NAME_QUEUE_DEPTH));
    EXPECT_EQ(AC::ATTR_VALUE_ELEVATOR_SORT_DISABLED, Attr(*d, AC::ATTR_NAME_ELEVATOR_SORT));
    EXPECT_EQ(AC::ATTR_VALUE_DEGRADED_PERFORMANCE_OPTIMIZATION_ENABLED,
              Attr(*d, AC::ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION));
    EXPECT_EQ(AC::ATTR_VALUE_EXPAND_PRIORITY_LOW, Attr(*d, AC::ATTR_NAME_EXPAND_PRIORITY));

    // HBA mode: no RAID operating parameters, the rest still runs.
    auto h = GatedController();
    // Identify byte 292 = 1 in the extended area takes RAID mode away.
    Operations::SetControllerCapabilityFlags(
        *h, std::move(Identify().u32(184, 1u << 20).u32(240, 1024).u8(292, 1)).view(),
        ModePages({}).view(), false);
    ASSERT_FALSE(h->IsRaidModeAvailable());
    Parameters(*h, p);
    // Rebuild priority is among the RAID operating parameters that are skipped; the POST timeout
    // is not.
    EXPECT_EQ("-", Attr(*h, AC::ATTR_NAME_REBUILD_PRIORITY));
    EXPECT_EQ("30", Attr(*h, AC::ATTR_NAME_POST_PROMPT_TIMEOUT));
}

TEST(ControllerParameters, SanitizeLock) {
    struct Row {
        std::uint8_t b;
        const char* current;
        const char* pending;
        const char* changed;
    };
    // Byte 279 of the parameters. The rows fit the current lock in the low nibble and the pending
    // lock in the high one (0x21: FREEZE, then ANTIFREEZE). Codes 0 and 3 both read NONE. Changed
    // is set when the nibbles differ, even when both read NONE, as with 0x30.
    const Row rows[] = {
        {0x21, AC::ATTR_VALUE_SANITIZE_LOCK_FREEZE, AC::ATTR_VALUE_PENDING_SANITIZE_LOCK_ANTIFREEZE,
         AC::ATTR_VALUE_SANITIZE_LOCK_CHANGED_TRUE},
        {0x30, AC::ATTR_VALUE_SANITIZE_LOCK_NONE, AC::ATTR_VALUE_PENDING_SANITIZE_LOCK_NONE,
         AC::ATTR_VALUE_SANITIZE_LOCK_CHANGED_TRUE},
        {0x33, AC::ATTR_VALUE_SANITIZE_LOCK_NONE, AC::ATTR_VALUE_PENDING_SANITIZE_LOCK_NONE,
         AC::ATTR_VALUE_SANITIZE_LOCK_CHANGED_FALSE},
    };
    for (const Row& r : rows) {
        auto c = GatedController();
        Parameters(*c, std::move(ModeRecord(512).u8(279, r.b)));
        EXPECT_EQ(r.current, Attr(*c, AC::ATTR_NAME_SANITIZE_LOCK)) << int{r.b};
        EXPECT_EQ(r.pending, Attr(*c, AC::ATTR_NAME_PENDING_SANITIZE_LOCK)) << int{r.b};
        EXPECT_EQ(r.changed, Attr(*c, AC::ATTR_NAME_SANITIZE_LOCK_CHANGED)) << int{r.b};
    }
}

TEST(ControllerParameters, RebuildModeBootVolumesAndOverrideSize) {
    auto c = GatedController();
    ModeRecord p(512);
    // The length dword at 188 is 196, byte 196 is 0x04, 294 holds 9, and the primary boot volume
    // bytes run from 156 (0xAB) to 171 (0x01).
    p.u32(188, 196).u8(196, 0x04).u8(294, 9).u8(156, 0xAB).u8(171, 0x01);
    // Bit 7 of identify byte 527 reports the override size.
    Parameters(*c, p, std::move(Identify().u8(527, 0x80)));
    // With length 196, byte 196 lies past the length, so the rebuild mode is AUTOMATIC. At 197 the
    // 0x04 counts and gives MANUAL.
    EXPECT_EQ(AC::ATTR_VALUE_CURRENT_REBUILD_MODE_AUTOMATIC,
              Attr(*c, AC::ATTR_NAME_CURRENT_REBUILD_MODE));
    EXPECT_EQ("9", Attr(*c, AC::ATTR_NAME_PCIE_MRRS_OVERRIDE_SIZE));
    // The sixteen bytes from 156 are rendered as upper-case hex in address order.
    EXPECT_EQ("AB000000000000000000000000000001", Attr(*c, AC::ATTR_NAME_BOOT_VOLUME_PRIMARY));
    EXPECT_EQ(AC::ATTR_VALUE_FLEXIBLE_LATENCY_SCHEDULER_SETTING_DEFAULT,
              Attr(*c, AC::ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SETTING));

    // The next run: the length now reaches 196, and the size is no longer
    // reported, so the earlier value goes.
    p.u32(188, 197);
    // Without bit 7 of identify byte 527 the override size is removed, while the override value
    // itself stays "9".
    Parameters(*c, p);
    EXPECT_EQ(AC::ATTR_VALUE_CURRENT_REBUILD_MODE_MANUAL,
              Attr(*c, AC::ATTR_NAME_CURRENT_REBUILD_MODE));
    EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_PCIE_MRRS_OVERRIDE_SIZE));
    EXPECT_EQ("9", Attr(*c, AC::ATTR_NAME_PCIE_MRRS_OVERRIDE));
}

// ---- subsystem information and surface status --------------------------------

TEST(SubsystemInformation, SerialsWwnAndPortCounts) {
    struct Row {
        const char* what;
        std::string host; // 32 bytes
        bool published;
    };
    // A 32-byte host serial at 4. All blanks with a last letter is not published, and neither is
    // all NULs. ABC padded with NULs is published, and the expected value is the padded 32-byte
    // string.
    const Row rows[] = {
        {"31 blanks and a letter", std::string(31, ' ') + "Z", false},
        {"ABC and NULs", "ABC" + std::string(29, '\0'), true},
        {"all NUL", std::string(32, '\0'), false},
    };
    for (const Row& r : rows) {
        auto c = ModeController();
        ModeRecord s(2048);
        // Group counts 200 and 100.
        s.text(4, r.host).u8(492, 200).u8(493, 100);
        Operations::PublishSubsystemInformation(*c, s.view());
        EXPECT_EQ(r.published ? r.host : "-", Attr(*c, AC::ATTR_NAME_HOST_SERIAL_NUMBER)) << r.what;
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_WWN_PORT)) << r.what; // zero WWN
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_CONTROLLER_SERIAL_NUMBER)) << r.what;
        // The controller serial is absent, but the cache serial is published as an empty text.
        EXPECT_EQ("", Attr(*c, AC::ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER)) << r.what;
        // 200 + 100 = 300 gives 44 in eight bits. The internal count is byte 492 alone.
        EXPECT_EQ("44", Attr(*c, AC::ATTR_NAME_PORTS)) << r.what;
        EXPECT_EQ("200", Attr(*c, AC::ATTR_NAME_PORTS_INTERNAL)) << r.what;
    }
    // Texts stop at their field's end: a 32-byte serial without a NUL does
    // not run into the cache serial after it.
    auto c = ModeController();
    ModeRecord s(2048);
    // WWN dwords at 36 and 40, a 32-byte serial filling 44 to 75, and the cache serial at 76.
    s.u32(36, 0x7A0C0050).u32(40, 0x01000010).text(44, std::string(32, 'S')).text(76, "  CS1  ");
    Operations::PublishSubsystemInformation(*c, s.view());
    // When u32 stores the low byte first, the expected text is the bytes from 36 in address order:
    // 50 00 0C 7A 10 00 00 01.
    EXPECT_EQ("50000C7A10000001", Attr(*c, AC::ATTR_NAME_WWN_PORT));
    EXPECT_EQ(std::string(32, 'S'), Attr(*c, AC::ATTR_NAME_CONTROLLER_SERIAL_NUMBER));
    // The blanks around the cache serial are trimmed.
    EXPECT_EQ("CS1", Attr(*c, AC::ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER));
}

TEST(SubsystemInformation, DriverVersionAndFamilyTexts) {
    struct Row {
        const char* what;
        const char* driver;
        std::string at1712;
        const char* version;
    };
    // The text at 1712 replaces the driver version only when the driver name contains one of the
    // two markers and the text is not empty; otherwise "old" stays. A 32-byte text without a NUL
    // is kept whole and stops before TAIL at 1744.
    const Row rows[] = {
        {"lower-case marker", "my_divararo_x", "5.1.0", "5.1.0"},
        {"second marker", "VuvuvudivSvc", "6.0", "6.0"},
        {"marker, empty version", "divararo", "", "old"},
        {"no marker", "other", "5.1.0", "old"},
        {"32 bytes, no NUL", "divararo", std::string(32, '7'), nullptr},
    };
    for (const Row& r : rows) {
        auto c = ModeController();
        Give(*c, AC::ATTR_NAME_DRIVER_NAME, r.driver);
        Give(*c, AC::ATTR_NAME_DRIVER_VERSION, "old");
        ModeRecord s(2048);
        s.text(1712, r.at1712);
        s.text(1744, "TAIL");
        Operations::PublishSubsystemInformation(*c, s.view());
        // A null version stands for the whole 32-byte text.
        EXPECT_EQ(r.version ? std::string(r.version) : r.at1712,
                  Attr(*c, AC::ATTR_NAME_DRIVER_VERSION))
            << r.what;
    }
    auto c = ModeController();
    Give(*c, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
         AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL);
    ModeRecord s(2048);
    // Temperatures at 1220, 1221 and 1222, and the family texts of 16 bytes at 1224 and at 1240.
    s.text(1224, std::string(16, 'R')).text(1240, "OR").u8(1220, 40).u8(1221, 41).u8(1222, 42);
    Operations::PublishSubsystemInformation(*c, s.view());
    EXPECT_EQ(std::string(16, 'R'), Attr(*c, AC::ATTR_NAME_QUENDAL_HBA_FIRMWARE_REV));
    EXPECT_EQ("OR", Attr(*c, AC::ATTR_NAME_QUENDAL_HBA_MODE_OPTION_ROM_REV));
    // For this family only the controller temperature at 1220 is published; cache module and
    // backup power stay absent.
    EXPECT_EQ("40", Attr(*c, AC::ATTR_NAME_CONTROLLER_TEMPERATURE));
    EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_CACHE_MODULE_TEMPERATURE));
    EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_BACKUP_POWER_TYPE));
}

TEST(SubsystemInformation, PortSupportWithoutMixedMode) {
    for (bool hba : {false, true}) {
        auto c = ModeController();
        if (hba)
            GiveTrue(*c, AC::ATTR_NAME_HBA_MODE_SUPPORTED);
        // Mode code 1 with flags 0x06 and no mixed-mode support. RAID port support reads TRUE
        // anyway, HBA follows HBA mode support, and MIXED is FALSE.
        Operations::PublishSubsystemInformation(*c, Subsystem({1}, {0x06}).view());
        EXPECT_EQ("ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_RAID_TRUE",
                  Attr(*c, AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID));
        EXPECT_EQ(std::string("ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_HBA_") +
                      (hba ? "TRUE" : "FALSE"),
                  Attr(*c, AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_HBA));
        EXPECT_EQ("ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_MIXED_FALSE",
                  Attr(*c, AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_MIXED));
    }
}

TEST(SubsystemInformation, SurfaceStatus) {
    struct Row {
        std::uint16_t delay;
        std::uint32_t gate;
        std::uint8_t max;
        const char* extended;
        const char* shortDelay;
        const char* aggressive;
        const char* parallel;
        const char* current;
    };
    // The short delay fits the extended delay divided by ten: 35 gives 3 and 1 gives 0, and delay
    // 1 reads as aggressive. Parallel scan is supported with gate 2000 and maximum 4. It is not
    // supported with gate 1447, nor with 1448 and maximum 1.
    const Row rows[] = {
        {35, 2000, 4, "35", "3", "FALSE", "TRUE", "3"},
        {1, 2000, 4, "1", "0", "TRUE", "TRUE", "3"},
        {35, 1447, 4, "35", "3", "FALSE", "FALSE", "-"},
        {35, 1448, 1, "35", "3", "FALSE", "FALSE", "-"},
    };
    for (const Row& r : rows) {
        auto c = ModeController();
        // A stale count that the rows without parallel support expect to be removed.
        Give(*c, AC::ATTR_NAME_CURRENT_PARALLEL_SURFACE_SCAN_COUNT, "stale");
        ModeRecord s(7168);
        // Delay u16 at 100, gate dword at 1430, maximum at 1446 and the current count 3 at 1447,
        // which is published only when parallel scan is supported.
        s.u16(100, r.delay).u32(1430, r.gate).u8(1446, r.max).u8(1447, 3);
        Operations::PublishSurfaceAnalysisInfo(*c, Identify().view(), s.view());
        EXPECT_EQ(r.extended, Attr(*c, AC::ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED));
        EXPECT_EQ(r.shortDelay, Attr(*c, AC::ATTR_NAME_SURFACE_ANALYSIS_DELAY));
        EXPECT_EQ(std::string("ATTR_VALUE_SURFACE_ANALYSIS_MODE_AGGRESSIVE_") + r.aggressive,
                  Attr(*c, AC::ATTR_NAME_SURFACE_ANALYSIS_MODE_AGGRESSIVE));
        EXPECT_EQ(std::string("ATTR_VALUE_PARALLEL_SURFACE_SCAN_SUPPORTED_") + r.parallel,
                  Attr(*c, AC::ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED));
        EXPECT_EQ(r.current, Attr(*c, AC::ATTR_NAME_CURRENT_PARALLEL_SURFACE_SCAN_COUNT));
    }
    // Identify bit 11 switches the surface attributes off after the removal.
    auto c = ModeController();
    Give(*c, AC::ATTR_NAME_SURFACE_ANALYSIS_DELAY, "9");
    // Bit 11 of the identify dword at 184 removes both delay attributes, including the stale "9".
    Operations::PublishSurfaceAnalysisInfo(*c, std::move(Identify().u32(184, 1u << 11)).view(),
                                           ModeRecord(7168).view());
    EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_SURFACE_ANALYSIS_DELAY));
    EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED));
}


// Machines written by the test: one adapter per entry, with the fields of
// its controller-parameters (0x64) and cache configuration status (0xC1)
// answers; an empty list leaves that answer out, so its command fails.
struct SimAdapter {
    // (offset, byte) pairs written into the 512-byte controller-parameters answer. An empty list
    // means the machine has no 0x64 answer.
    std::vector<std::pair<int, int>> parameters;
    // The same for the cache configuration status answer.
    std::vector<std::pair<int, int>> cacheStatus;
};

// Each test writes its own machine file through Load, and TearDown unloads the machine and deletes
// the file.
class ControllerModesSim : public ::testing::Test {
protected:
    // Only the cache is cleared here; each test loads its machine itself.
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
        std::remove(file.c_str());
    }
    // Turns (offset, byte) pairs into the JSON field list: (123, 0) gives {"at":123,"u8":0}.
    static std::string Fields(const std::vector<std::pair<int, int>>& fields) {
        std::string out;
        for (const auto& f : fields)
            out += std::string(out.empty() ? "" : ",") + "{\"at\":" + std::to_string(f.first) +
                   ",\"u8\":" + std::to_string(f.second) + "}";
        return out;
    }
    // Adapter i answers at port i. 0x64 and 0xC1 appear in the JSON as the decimal opcodes 100 and
    // 193.
    void Load(const std::vector<SimAdapter>& adapters) {
        std::string json = "{\"name\":\"controller-modes\",\"adapters\":[";
        for (std::size_t i = 0; i < adapters.size(); ++i) {
            std::string bmic;
            if (!adapters[i].parameters.empty())
                bmic += "{\"opcode\":100,\"size\":512,\"fields\":[" +
                        Fields(adapters[i].parameters) + "]}";
            if (!adapters[i].cacheStatus.empty())
                bmic += std::string(bmic.empty() ? "" : ",") +
                        "{\"opcode\":193,\"requestWord\":0,\"driveByte\":0,\"size\":512,"
                        "\"fields\":[" +
                        Fields(adapters[i].cacheStatus) + "]}";
            // The literal puts \\\\.\\Scsi in the JSON text. JSON reads that as \\.\Scsi, the same
            // path At builds.
            json += std::string(i ? "," : "") + "{\"path\":\"\\\\\\\\.\\\\Scsi" +
                    std::to_string(i) +
                    ":\",\"interfaces\":[\"ciss\"],\"controller\":{\"identify\":{},\"bmic\":[" +
                    bmic + "]}}";
        }
        json += "]}";
        // The file name carries the test's name, so tests do not share a file.
        file = ::testing::TempDir() + "controller-modes-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
        FILE* f = std::fopen(file.c_str(), "wb");
        // An ASSERT in a helper returns from Load only, not from the test that called it.
        ASSERT_NE(nullptr, f);
        std::fwrite(json.data(), 1, json.size(), f);
        std::fclose(f);
        sim::Machine::load(file);
    }
    // Builds a controller addressed like adapter port in Load's file.
    static std::unique_ptr<Schema::ArrayController> At(std::size_t port) {
        return ModeController(
            CommandLayerTest::ControllerAddress("\\\\.\\Scsi" + std::to_string(port) + ":", "0"));
    }
    // Counts CDBs of 10 bytes or more whose byte 6 is the opcode, whatever byte 0 holds.
    static int Sent(const CommandLayerTest::CountingDeviceIo& io, int opcode) {
        int n = 0;
        for (const auto& s : io.sent)
            n += s.cdb.size() >= 10 && s.cdb[6] == opcode;
        return n;
    }
    // Path of the machine file written by Load and removed in TearDown.
    std::string file;
};

TEST_F(ControllerModesSim, ControllerModesPendingModeTable) {
    // Pending mode codes written at byte 123 of adapters 0 to 3.
    const std::uint8_t codes[] = {0x00, 0x04, 0x08, 0x0C};
    std::vector<SimAdapter> adapters;
    for (std::uint8_t p : codes)
        adapters.push_back(SimAdapter{{{123, p}, {224, 0}}, {}});
    // Adapter 4 has no 0x64 answer, so its read fails.
    adapters.push_back(SimAdapter{}); // no 0x64 answer: the read fails
    Load(adapters);
    const char* pendingWithTarvo[] = {AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_RAVELIN,
                                      AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_UNKNOWN,
                                      AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA,
                                      AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_UNKNOWN};
    // One page entry 1/1 of length 1 with data byte 0x08.
    const ModeRecord pages = ModePages({{1, 1, 1, 0, 0x08}});
    for (bool tarvo : {true, false}) {
        for (std::size_t i = 0; i < 4; ++i) {
            auto c = At(i);
            // tarvo sets bit 5 of the second flags. The identify also sets bit 25 at 184 and 0x04
            // at 237.
            ModeRecord id = ExtendedIdentify(tarvo ? 1u << 5 : 0);
            id.u32(184, (1u << 20) | (1u << 25)).u8(237, 0x04);
            Operations::PublishControllerModes(*c, id.view(), pages.view(), true);
            const std::string what = std::to_string(codes[i]) + (tarvo ? " tarvo" : "");
            EXPECT_EQ(AC::ATTR_VALUE_CONTROLLER_MODE_RAVELIN,
                      Attr(*c, AC::ATTR_NAME_CONTROLLER_MODE))
                << what;
            EXPECT_EQ(tarvo ? pendingWithTarvo[i] : "-",
                      Attr(*c, AC::ATTR_NAME_PENDING_CONTROLLER_MODE))
                << what;
            // With tarvo, HBA mode follows bit 0x08 of the code; without it any nonzero code
            // counts as enabled. Changed is TRUE for every code but 0x04. The pending mode appears
            // only with tarvo: 0x00 gives RAVELIN, 0x08 gives HBA, and 0x04 and 0x0C give UNKNOWN.
            const bool enabled = tarvo ? (codes[i] & 0x08) != 0 : codes[i] != 0;
            EXPECT_EQ(std::string("ATTR_VALUE_HBA_MODE_ENABLED_") + (enabled ? "TRUE" : "FALSE"),
                      Attr(*c, AC::ATTR_NAME_HBA_MODE_ENABLED))
                << what;
            EXPECT_EQ(std::string("ATTR_VALUE_HBA_MODE_CHANGED_") +
                          (codes[i] != 0x04 ? "TRUE" : "FALSE"),
                      Attr(*c, AC::ATTR_NAME_HBA_MODE_CHANGED))
                << what;
            EXPECT_EQ("65", Attr(*c, AC::ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SIZE))
                << what;
        }
    }
    // Mixed support: MIXED, the threshold, but no changed or pending mode.
    {
        auto c = At(2);
        // Bit 12 of the second flags means mixed support. The mode is MIXED with threshold
        // support, and there is no changed or pending mode.
        Operations::PublishControllerModes(*c, ExtendedIdentify(1u << 12).view(), pages.view(),
                                           true);
        EXPECT_EQ(AC::ATTR_VALUE_CONTROLLER_MODE_MIXED, Attr(*c, AC::ATTR_NAME_CONTROLLER_MODE));
        EXPECT_EQ("ATTR_VALUE_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SUPPORTED_TRUE",
                  Attr(*c, AC::ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SUPPORTED));
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_HBA_MODE_CHANGED));
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_PENDING_CONTROLLER_MODE));
    }
    // Mode byte 2 without mixed support: UNKNOWN and no 0x64 is sent; a
    // failed 0x64 read keeps the first attributes and stores no more.
    {
        auto c = At(0);
        ModeRecord id = ExtendedIdentify(1u << 5);
        // Byte 292 = 2 without mixed support gives UNKNOWN before any 0x64 read.
        id.u8(292, 2);
        CommandLayerTest::CountingDeviceIo io;
        Operations::PublishControllerModes(*c, id.view(), pages.view(), true);
        // Counts only what was sent after io was created.
        EXPECT_EQ(0, Sent(io, 0x64));
        EXPECT_EQ(AC::ATTR_VALUE_CONTROLLER_MODE_UNKNOWN, Attr(*c, AC::ATTR_NAME_CONTROLLER_MODE));
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_HBA_MODE_CHANGED));

        // Port 4 fails the 0x64 read. Tarvo support, stored before the read, remains; the
        // threshold support never comes.
        auto f = At(4);
        Operations::PublishControllerModes(*f, ExtendedIdentify(1u << 5).view(), pages.view(),
                                           true);
        EXPECT_EQ("ATTR_VALUE_TARVO_HBA_MODE_SUPPORTED_TRUE",
                  Attr(*f, AC::ATTR_NAME_TARVO_HBA_MODE_SUPPORTED));
        EXPECT_EQ("-", Attr(*f, AC::ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SUPPORTED));
    }
}

TEST_F(ControllerModesSim, SubsystemInformationFamilies) {
    // Cache status byte 256 is 2 for adapter 0, 1 for adapter 1 and 7 for adapter 2. Adapter 3 has
    // no 0xC1 answer.
    Load({SimAdapter{{}, {{256, 2}}}, SimAdapter{{}, {{256, 1}}}, SimAdapter{{}, {{256, 7}}},
          SimAdapter{}});
    struct Row {
        const char* what;
        const char* family;
        std::size_t port;
        bool cacheStatusSent;
        const char* backup;
        const char* supercap;
    };
    // Quendal and Ravelin send no 0xC1. The other families send it and read 2 as BATTERY, 1 as
    // SUPERCAP and 7 as UNKNOWN. Supercap temperature (byte 1222) appears for Brellan with a
    // supercap and for Brixella with a battery. The cache module temperature (1221) appears
    // whenever 0xC1 was sent, even when it fails.
    const Row rows[] = {
        {"quendal", AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL, 0, false, "-", "-"},
        {"brellan, battery", AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN, 0, true,
         AC::ATTR_VALUE_BACKUP_POWER_TYPE_BATTERY, "-"},
        {"brellan, supercap", AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN, 1, true,
         AC::ATTR_VALUE_BACKUP_POWER_TYPE_SUPERCAP, "42"},
        {"brixella, battery", AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA, 0, true,
         AC::ATTR_VALUE_BACKUP_POWER_TYPE_BATTERY, "42"},
        {"meldra, type 7", AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA, 2, true,
         AC::ATTR_VALUE_BACKUP_POWER_TYPE_UNKNOWN, "-"},
        {"brellan, 0xC1 fails", AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN, 3, true, "-",
         "-"},
        {"ravelin: no temperatures", AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RAVELIN, 1, false,
         "-", "-"},
    };
    ModeRecord s(2048);
    s.u8(1220, 40).u8(1221, 41).u8(1222, 42);
    for (const Row& r : rows) {
        // Cleared for each row, since rows reuse ports and each expects its own 0xC1 count.
        CommandCache::ResetForTesting();
        auto c = At(r.port);
        Give(*c, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, r.family);
        CommandLayerTest::CountingDeviceIo io;
        Operations::PublishSubsystemInformation(*c, s.view());
        EXPECT_EQ(r.cacheStatusSent ? 1 : 0, Sent(io, 0xC1)) << r.what;
        EXPECT_EQ(r.backup, Attr(*c, AC::ATTR_NAME_BACKUP_POWER_TYPE)) << r.what;
        EXPECT_EQ(r.supercap, Attr(*c, AC::ATTR_NAME_SUPERCAP_TEMPERATURE)) << r.what;
        EXPECT_EQ(r.cacheStatusSent ? "41" : "-", Attr(*c, AC::ATTR_NAME_CACHE_MODULE_TEMPERATURE))
            << r.what;
    }
}

TEST_F(ControllerModesSim, SubsystemInformationK100Visit) {
    // Uses the fixture machine rather than one written by Load.
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/controller-info.json");
    Common::shared_ptr<Core::Device> c(
        ModeController(CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0")).release());
    Core::AttributeSubscriber::SetStringAttribute(*c, AC::ATTR_NAME_CONTROLLER_NAME,
                                                  AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
    Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::ReadArrayControllerInfo>().Create();
    // One pass of the full visit with context 1.
    op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
    const Core::OperationReturn result = c->PerformOperation(op);
    EXPECT_EQ("ATTR_VALUE_STATUS_SUCCESS",
              result.GetAttribute(Interface::QUORMod::ATTR_NAME_STATUS));
    // These values come from the machine's answers for port 0. The controller temperature stays
    // absent for this controller.
    EXPECT_EQ("SIM0000C0001", Attr(*c, AC::ATTR_NAME_CONTROLLER_SERIAL_NUMBER));
    EXPECT_EQ("CACHE0001", Attr(*c, AC::ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER));
    EXPECT_EQ("50000C7A10000001", Attr(*c, AC::ATTR_NAME_WWN_PORT));
    EXPECT_EQ(AC::ATTR_VALUE_CONTROLLER_MODE_RAVELIN, Attr(*c, AC::ATTR_NAME_CONTROLLER_MODE));
    EXPECT_EQ("2", Attr(*c, AC::ATTR_NAME_PORTS));
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_PORT_SUPPORTS_RAID_TRUE",
              Attr(*c, AC::ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID));
    EXPECT_EQ("15", Attr(*c, AC::ATTR_NAME_POST_PROMPT_TIMEOUT));
    EXPECT_EQ("3", Attr(*c, AC::ATTR_NAME_SURFACE_ANALYSIS_DELAY));
    EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_CONTROLLER_TEMPERATURE));
}


} // namespace
