// The controller's feature support flags: firmware, scheduler, platform,
// backplane discovery, erase and sanitize, RAID features, drive and NVMe
// features, read from feature-page entries or, without feature pages, from
// the identify record.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
using Operations::AnswerView;
using Publisher = void (*)(Schema::ArrayController&, const AnswerView&, const AnswerView&, bool);

using Entry = std::vector<std::uint8_t>; // page, subpage, length (2 bytes), data
using Poke = std::pair<std::size_t, std::uint8_t>;

// Builds a 1024-byte feature-page answer. Entries are copied back to back from offset 4, and bytes
// 2 and 3 hold the end offset, low byte first, counting the 4-byte header. One 6-byte entry such
// as {12, 1, 2, 0, 0x01, 0x01} leaves at = 10, so b[2] = 10 and b[3] = 0. No entries gives 4. Each
// entry is copied whole, including data bytes past its own length field, so rows can place nonzero
// bytes beyond the stated length and check that publishers ignore them.
std::vector<std::uint8_t> PageBuffer(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> b(1024, 0);
    std::size_t at = 4;
    for (const Entry& e : entries) {
        std::memcpy(&b.at(at), e.data(), e.size());
        at += e.size();
    }
    b[2] = static_cast<std::uint8_t>(at & 0xFF);
    b[3] = static_cast<std::uint8_t>(at >> 8);
    return b;
}

// Identify record: the extended area (dwords 268 and 286 counting) when
// asked, then the given bytes.
std::vector<std::uint8_t> FeatureIdentifyRecord(bool extended, const std::vector<Poke>& pokes) {
    // Starts from 1024 zero bytes, so any field that is neither marked here nor poked reads 0.
    std::vector<std::uint8_t> b(1024, 0);
    // Rows pass false to check that bits poked into dwords 268 and 286 are ignored when this
    // marking is missing. With byte 240 zero, the word at 240 read low byte first is 0x0400 =
    // 1024.
    if (extended) {
        b[186] = 0x10; // dword 184 bit 20
        b[241] = 0x04; // valid length 1024
    }
    // Pokes are applied after the extended bytes, so a poke at 186 or 241 overrides them. at()
    // throws std::out_of_range for an index past 1023.
    for (const Poke& p : pokes)
        b.at(p.first) = p.second;
    return b;
}

// "T", "F", or "-" for absent; other values as they are.
std::string Flag(const Core::Device& d, const std::string& name) {
    // Absent attributes map to "-" so rows can tell a flag that was never published from one
    // published false.
    if (!d.HasAttribute(name))
        return "-";
    const std::string v = d.GetAttribute(name);
    // Drops the 10-character "ATTR_NAME_" prefix to rebuild the value constant. A name
    // "ATTR_NAME_X" gives the stem "ATTR_VALUE_X", so a stored "ATTR_VALUE_X_TRUE" yields "T".
    // Values that are not in this form, such as a strip size or a status, come back unchanged.
    const std::string stem = "ATTR_VALUE_" + name.substr(10);
    if (v == stem + "_TRUE")
        return "T";
    if (v == stem + "_FALSE")
        return "F";
    return v;
}

// One scenario: how the controller is set up before publishing, and what the identify and page
// buffers hold.
struct Case {
    // Passed as the last argument to every publisher. It defaults to true, so WithPages cases
    // announce feature pages and NoPages cases turn it off to reach the identify fallback.
    bool hasPages = true;
    std::vector<Entry> entries;
    // Whether FeatureIdentifyRecord marks the extended area.
    bool extended = false;
    std::vector<Poke> identify;
    // Set on the controller before publishing. Rows clear it to see which flags a publisher then
    // leaves alone or removes.
    bool raidMode = true;
    // An empty name or OEM id means that attribute is not set at all.
    std::string name;
    std::string oem;
    // Rows use these to check whether a publisher overwrites, keeps or removes an earlier value.
    std::vector<std::pair<std::string, std::string>> before; // attributes already there
};

// Set-up order is RAID mode, name, OEM id, earlier attributes, then the publishers in list order.
// Each publisher therefore sees the whole setup and anything an earlier publisher in the list
// wrote.
DevicePtr Publish(const Case& s, const std::vector<Publisher>& publishers) {
    auto* c = new Schema::ArrayController("c", 32, 128, "K");
    // The raw controller is handed to holder at once, and holder is what callers get back.
    DevicePtr holder(c);
    c->SetRaidModeAvailable(s.raidMode);
    if (!s.name.empty())
        c->SetAttribute(
            Core::Attribute(AC::ATTR_NAME_CONTROLLER_NAME, Core::AttributeValue(s.name)));
    if (!s.oem.empty())
        c->SetAttribute(
            Core::Attribute(AC::ATTR_NAME_CONTROLLER_OEM_ID, Core::AttributeValue(s.oem)));
    for (const auto& a : s.before)
        c->SetAttribute(Core::Attribute(a.first, Core::AttributeValue(a.second)));
    // Both buffers are built once and every publisher gets the same views: identify first, pages
    // second, then the hasPages flag.
    const std::vector<std::uint8_t> pages = PageBuffer(s.entries);
    const std::vector<std::uint8_t> id = FeatureIdentifyRecord(s.extended, s.identify);
    for (Publisher publish : publishers)
        publish(*c, AnswerView(id.data(), id.size()), AnswerView(pages.data(), pages.size()),
                s.hasPages);
    return holder;
}

// A table row holds a label printed on failure, the publishers to run, the setup, and the expected
// Flag results keyed by attribute name. Attributes that are not listed are not checked.
struct FeatureRow {
    const char* what;
    std::vector<Publisher> publishers;
    Case setup;
    std::vector<std::pair<std::string, std::string>> expect;
};

// Each row gets its own controller, so rows never see each other's attributes. EXPECT_EQ keeps
// going after a mismatch, and the streamed text names the row and the attribute.
void RunTable(const std::vector<FeatureRow>& rows) {
    for (const FeatureRow& r : rows) {
        const DevicePtr c = Publish(r.setup, r.publishers);
        for (const auto& e : r.expect)
            EXPECT_EQ(e.second, Flag(*c, e.first)) << r.what << ": " << e.first;
    }
}

// Identify-only case: hasPages is false, and the extended area is marked unless extended is passed
// as false.
Case NoPages(std::vector<Poke> identify, bool extended = true) {
    Case s;
    s.hasPages = false;
    s.extended = extended;
    s.identify = std::move(identify);
    return s;
}

// Feature-page case with hasPages left true. The identify record stays all zero and unextended, so
// any flag set true must come from the entries.
Case WithPages(std::vector<Entry> entries) {
    Case s;
    s.entries = std::move(entries);
    return s;
}

// Takes the case by value, lets f edit the copy and returns it, so a shared base such as rpi stays
// unchanged for later rows.
template <class F> Case Tweak(Case s, F f) {
    f(s);
    return s;
}

// Restores the client capability switches a case turned off.
struct SwitchGuard {
    // Sets both switches back to true at scope exit, whatever they were before. A test that turns
    // one off therefore does not leave later tests with it off, even if it stops early.
    ~SwitchGuard() {
        Operations::SetCapabilityMask(Operations::CapabilityMask::VENTRIS_SUPPORT, true);
        Operations::SetCapabilityMask(Operations::CapabilityMask::SANITIZE_SUPPORT, true);
    }
};

// Publishers used by the tables. Each takes the controller, the identify view, the page view and
// hasPages.
const Publisher kFirmware = &Operations::PublishFirmwareFeatureSupport;
const Publisher kScheduler = &Operations::PublishSchedulerAndBypassSupport;
const Publisher kPlatform = &Operations::PublishPlatformFeatureSupport;
const Publisher kBackplane = &Operations::PublishBackplaneDiscoveryProtocolSupport;
const Publisher kErase = &Operations::PublishEraseSanitizeAndRebuildSupport;
const Publisher kSoftware = &Operations::PublishSoftwareRaidSupport;
const Publisher kRaid = &Operations::PublishRaidFeatureSupport;

// In the fallback rows, the same pokes at 268 and 288 count only when the extended area is marked.
// The signed-firmware flags stay absent without pages, and a controller with the given name gets
// VOD with no identify bits at all.
TEST(ControllerFeatureSupport, FlagTable) {
    // Page (12,1) with two data bytes and RAID mode off, plus an earlier VOD-supported value that
    // the row expects to survive.
    const Case raidOff = Tweak(WithPages({{12, 1, 2, 0, 0x01, 0x01}}), [](Case& s) {
        s.raidMode = false;
        s.before = {{AC::ATTR_NAME_VOD_SUPPORTED, AC::ATTR_VALUE_VOD_SUPPORTED_TRUE}};
    });
    // The first row lists nine data bytes but sets length 3, so the 0xFF bytes at data offsets 3,
    // 7 and 8 must not count, and the flags they would feed are expected false. The second row
    // sets length 9, so data bytes 3, 7 and 8 (0x02, 0x80, 0x04) count. In the scheduler rows, a
    // length-0 entry with 0xFF gives false, while 0x4B with length 1 gives all four flags true.
    RunTable({
        {"page (12,1) of length 3: bytes 0-2 only",
         {kFirmware},
         WithPages({{12, 1, 3, 0, 0x11, 0x01, 0x07, 0xFF, 0, 0, 0, 0xFF, 0xFF}}),
         {{AC::ATTR_NAME_DIAGNOSTIC_MODE_ENABLED, "T"},
          {AC::ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL, "T"},
          {AC::ATTR_NAME_VOD_SUPPORTED, "T"},
          {AC::ATTR_NAME_VOD_ENABLED, "T"},
          {AC::ATTR_NAME_ACE_SUPPORTED, "F"},
          {AC::ATTR_NAME_SIGNED_FIRMWARE_BYPASS, "T"},
          {AC::ATTR_NAME_MOVE_LUN_ENABLED, "T"},
          {AC::ATTR_NAME_LUN_PROFILING_ENABLED, "T"},
          {AC::ATTR_NAME_SIGNED_FIRMWARE_REQUIRED, "F"},
          {AC::ATTR_NAME_FAMILY_ID_SUPPORTED, "F"},
          {AC::ATTR_NAME_CLEAR_NVRAM_SUPPORTED, "F"},
          {AC::ATTR_NAME_UBM_CAPS_FIELD_SUPPORTED, "F"},
          {AC::ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED, "F"}}},
        {"page (12,1) long enough: family id, log and security bits",
         {kFirmware},
         WithPages({{12, 1, 9, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x80, 0x04}}),
         {{AC::ATTR_NAME_FAMILY_ID_SUPPORTED, "T"},
          {AC::ATTR_NAME_PERSISTENT_EVENT_LOG_POLICY_CHANGE_SUPPORTED, "T"},
          {AC::ATTR_NAME_PERSISTENT_EVENT_LOG_SUPPORTED, "F"},
          {AC::ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED, "T"}}},
        {"pages announced, (12,1) absent: identify bits not used",
         {kFirmware},
         Tweak(WithPages({}),
               [](Case& s) {
                   // Identify bytes are poked even though pages are announced, to show that with
                   // hasPages true a missing (12,1) entry leaves these flags false rather than
                   // falling back.
                   s.identify = {{118, 0xFF}, {41, 0xFF}};
               }),
         {{AC::ATTR_NAME_VOD_SUPPORTED, "F"},
          {AC::ATTR_NAME_DIAGNOSTIC_MODE_ENABLED, "F"},
          {AC::ATTR_NAME_SIGNED_FIRMWARE_REQUIRED, "F"}}},
        {"no pages: identify fallback, signed firmware not stored",
         {kFirmware},
         NoPages({{118, 0x34}, {122, 0x14}, {41, 0x02}, {268, 0x10}, {288, 0x10}}),
         {{AC::ATTR_NAME_VOD_SUPPORTED, "T"},
          {AC::ATTR_NAME_VOD_ENABLED, "F"},
          {AC::ATTR_NAME_ACE_SUPPORTED, "T"},
          {AC::ATTR_NAME_ACE_ENABLED, "T"},
          {AC::ATTR_NAME_MOVE_LUN_SUPPORTED, "T"},
          {AC::ATTR_NAME_LUN_PROFILING_SUPPORTED, "T"},
          {AC::ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL, "T"},
          {AC::ATTR_NAME_DIAGNOSTIC_MODE_ENABLED, "T"},
          {AC::ATTR_NAME_DCACHE_ERROR_HANDLING_SUPPORTED, "T"},
          {AC::ATTR_NAME_ICACHE_ERROR_HANDLING_SUPPORTED, "F"},
          {AC::ATTR_NAME_SIGNED_FIRMWARE_BYPASS, "-"},
          {AC::ATTR_NAME_SIGNED_FIRMWARE_REQUIRED, "-"}}},
        {"no pages, dwords 268 and 286 not counting",
         {kFirmware},
         NoPages({{268, 0x10}, {288, 0x10}}, false),
         {{AC::ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL, "F"},
          {AC::ATTR_NAME_DCACHE_ERROR_HANDLING_SUPPORTED, "F"}}},
        {"no pages, controller of the name that always has VOD",
         {kFirmware},
         Tweak(NoPages({}), [](Case& s) { s.name = AC::ATTR_VALUE_CONTROLLER_NAME_TALVORK; }),
         {{AC::ATTR_NAME_VOD_SUPPORTED, "T"}, {AC::ATTR_NAME_VOD_ENABLED, "T"}}},
        {"RAID-mode flag clear: RAID flags untouched",
         {kFirmware},
         raidOff,
         {{AC::ATTR_NAME_VOD_SUPPORTED, "T"}, // the earlier value stays
          {AC::ATTR_NAME_VOD_ENABLED, "-"},
          {AC::ATTR_NAME_DIAGNOSTIC_MODE_ENABLED, "T"}}},
        {"scheduler page too short (length 0)",
         {kScheduler},
         WithPages({{8, 1, 0, 0, 0xFF}}),
         {{AC::ATTR_NAME_IO_BYPASS_SUPPORTED, "F"}, {AC::ATTR_NAME_MPS_MRRS_SUPPORTED, "F"}}},
        {"scheduler page",
         {kScheduler},
         WithPages({{8, 1, 1, 0, 0x4B}}),
         {{AC::ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED, "T"},
          {AC::ATTR_NAME_IO_BYPASS_SUPPORTED, "T"},
          {AC::ATTR_NAME_IO_ACCEL_ADVANCED_WRITES_SUPPORTED, "T"},
          {AC::ATTR_NAME_MPS_MRRS_SUPPORTED, "T"}}},
        {"scheduler fallback",
         {kScheduler},
         NoPages({{270, 0x02}, {271, 0x40}}),
         {{AC::ATTR_NAME_FLEXIBLE_LATENCY_SCHEDULER_SUPPORTED, "T"},
          {AC::ATTR_NAME_IO_BYPASS_SUPPORTED, "T"},
          {AC::ATTR_NAME_MPS_MRRS_SUPPORTED, "F"}}},
        {"platform page",
         {kPlatform},
         WithPages({{14, 5, 1, 0, 0x11}}),
         {{AC::ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED, "T"},
          {AC::ATTR_NAME_NOTIFY_DRIVER_ON_EVENT_SUPPORTED, "F"},
          {AC::ATTR_NAME_PREBOOT_HEALTH_REPORTING_SUPPORTED, "T"}}},
        {"platform without pages: all false",
         {kPlatform},
         NoPages({{0, 0xFF}}),
         {{AC::ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED, "F"}}},
    });
}

// The identify fallback for IO bypass depends on the VENTRIS_SUPPORT switch. The same case gives F
// with the switch off and T with it on.
TEST(ControllerFeatureSupport, VentrisSwitchGatesBypassFallback) {
    SwitchGuard guard;
    // Only byte 270 is set, the same bit the scheduler fallback row uses for bypass.
    const Case s = NoPages({{270, 0x02}});
    // The guard turns this back on if the test stops before the explicit reset below.
    Operations::SetCapabilityMask(Operations::CapabilityMask::VENTRIS_SUPPORT, false);
    EXPECT_EQ("F", Flag(*Publish(s, {kScheduler}), AC::ATTR_NAME_IO_BYPASS_SUPPORTED));
    Operations::SetCapabilityMask(Operations::CapabilityMask::VENTRIS_SUPPORT, true);
    EXPECT_EQ("T", Flag(*Publish(s, {kScheduler}), AC::ATTR_NAME_IO_BYPASS_SUPPORTED));
}

// Erase, sanitize, RPI and rebuild flags from pages and from identify, then the effect of the
// SANITIZE_SUPPORT switch.
TEST(ControllerFeatureSupport, EraseSanitizeAndRebuild) {
    SwitchGuard guard;
    // (4,1) of length 2 with data 0x02, 0. The OEM copy differs only in the controller's OEM id.
    const Case rpi = WithPages({{4, 1, 2, 0, 0x02, 0}});
    const Case rpiCisco =
        Tweak(rpi, [](Case& s) { s.oem = AC::ATTR_VALUE_CONTROLLER_OEM_ID_CISCO; });
    // All-RAID RPI needs the matching OEM as well as the bit. With a length-4 entry, data byte 3
    // decides it instead, giving false even for that OEM. Lock flags need a third (4,2) data byte:
    // at length 3, 0x01 gives both true; at length 2 the same byte is ignored. Without pages,
    // logical drive erase needs the extended area and bit 6 (0x40) of byte 286 clear. With RAID
    // mode off, only the sensor flag appears, although 0xFF sets every bit of data byte 0.
    RunTable({
        {"(4,1) length 2, 0x02: RPI and enhanced RPI, all-RAID RPI only for one OEM",
         {kErase},
         rpi,
         {{AC::ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED, "T"},
          {AC::ATTR_NAME_ENHANCED_RPI_SUPPORTED, "T"},
          {AC::ATTR_NAME_ALL_RAID_RPI_SUPPORTED, "F"},
          {AC::ATTR_NAME_DRIVE_ERASE_ON_RAID, "-"}}},
        {"same, OEM matches", {kErase}, rpiCisco, {{AC::ATTR_NAME_ALL_RAID_RPI_SUPPORTED, "T"}}},
        {"(4,1) byte 3 replaces the all-RAID candidate",
         {kErase},
         Tweak(WithPages({{4, 1, 4, 0, 0x02, 0, 0, 0x02}}),
               [](Case& s) { s.oem = AC::ATTR_VALUE_CONTROLLER_OEM_ID_CISCO; }),
         {{AC::ATTR_NAME_ALL_RAID_RPI_SUPPORTED, "F"},
          {AC::ATTR_NAME_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED, "T"}}},
        {"(4,2) with lock bit",
         {kErase},
         WithPages({{4, 1, 3, 0, 0x84, 0x02, 0x01}, {4, 2, 3, 0, 0x05, 0x02, 0x01}}),
         {{AC::ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED, "T"},
          {AC::ATTR_NAME_DRIVE_ERASE_SUPPORTED, "T"},
          {AC::ATTR_NAME_DRIVE_ERASE_ENABLED, "T"},
          {AC::ATTR_NAME_BMIC_SENSOR_SUPPORTED, "T"},
          {AC::ATTR_NAME_DRIVE_ERASE_ON_RAID, "T"},
          {AC::ATTR_NAME_DRIVE_ERASE_ON_HBA, "F"},
          {AC::ATTR_NAME_DRIVE_ERASE_ON_MIXED, "T"},
          {AC::ATTR_NAME_SANITIZE_ON_HBA, "T"},
          {AC::ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED, "T"},
          {AC::ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_SUPPORTED, "T"}}},
        {"(4,2) of length 2: sanitize-on flags, locks false",
         {kErase},
         WithPages({{4, 2, 2, 0, 0, 0x01, 0x01}}),
         {{AC::ATTR_NAME_SANITIZE_ON_RAID, "T"},
          {AC::ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED, "F"},
          {AC::ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_SUPPORTED, "F"}}},
        {"no pages, dword 286 not counting: logical drive erase false",
         {kErase},
         NoPages({{118, 0x03}}, false),
         {{AC::ATTR_NAME_LOGICAL_DRIVE_ERASE_SUPPORTED, "F"},
          {AC::ATTR_NAME_DRIVE_ERASE_SUPPORTED, "T"},
          {AC::ATTR_NAME_DRIVE_ERASE_ENABLED, "T"},
          {AC::ATTR_NAME_DRIVE_ERASE_ON_RAID, "T"},
          {AC::ATTR_NAME_DRIVE_ERASE_ON_HBA, "F"}}},
        {"no pages, dword 286 counting with bit 6 clear: logical drive erase",
         {kErase},
         NoPages({{288, 0x02}, {270, 0x01}, {271, 0x20}}),
         {{AC::ATTR_NAME_LOGICAL_DRIVE_ERASE_SUPPORTED, "T"},
          {AC::ATTR_NAME_BMIC_SENSOR_SUPPORTED, "T"},
          {AC::ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED, "T"},
          {AC::ATTR_NAME_RAPID_REBUILD_SUPPORTED, "T"}}},
        {"no pages, bit 6 set: no logical drive erase",
         {kErase},
         NoPages({{286, 0x40}}),
         {{AC::ATTR_NAME_LOGICAL_DRIVE_ERASE_SUPPORTED, "F"}}},
        {"RAID-mode flag clear: only the sensor flag",
         {kErase},
         Tweak(WithPages({{4, 1, 2, 0, 0xFF, 0x02}}), [](Case& s) { s.raidMode = false; }),
         {{AC::ATTR_NAME_BMIC_SENSOR_SUPPORTED, "T"},
          {AC::ATTR_NAME_RAPID_REBUILD_SUPPORTED, "-"},
          {AC::ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED, "-"}}},
    });
    // With the switch off, sanitize support is expected false both from a (4,1) data byte of 0x04
    // and from identify byte 287 set to 0x08. The guard switches it back on afterwards.
    Operations::SetCapabilityMask(Operations::CapabilityMask::SANITIZE_SUPPORT, false);
    EXPECT_EQ("F", Flag(*Publish(WithPages({{4, 1, 1, 0, 0x04}}), {kErase}),
                        AC::ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED));
    EXPECT_EQ("F", Flag(*Publish(NoPages({{287, 0x08}}), {kErase}),
                        AC::ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED));
}

// Backplane discovery flags from page (14,7), then the disabled-config status taken from identify
// bytes alone.
TEST(ControllerFeatureSupport, BackplaneDiscoveryAndDisabledConfig) {
    // Length field 17, last listed byte 0x09. The earlier reboot-required value is expected to be
    // replaced by false when the entry is present.
    Case s = WithPages({{14, 7, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09}});
    s.before = {{AC::ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL,
                 AC::ATTR_VALUE_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL_TRUE}};
    const DevicePtr c = Publish(s, {kBackplane});
    EXPECT_EQ("F", Flag(*c, AC::ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL));
    EXPECT_EQ("T", Flag(*c, AC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CONFIG));
    EXPECT_EQ("T",
              Flag(*c, AC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT));
    EXPECT_EQ(
        "F", Flag(*c, AC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_NEXT_REBOOT));
    EXPECT_EQ("T",
              Flag(*c, AC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_DEFAULTS));
    // A short entry: the command byte past its length reads 0.
    const DevicePtr shortPage = Publish(WithPages({{14, 7, 1, 0, 0xFF}}), {kBackplane});
    EXPECT_EQ("F", Flag(*shortPage,
                        AC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT));
    // Without the page the reboot flag keeps the port operation's value.
    Case none = WithPages({});
    // Same earlier value, but no (14,7) entry. The reboot flag is expected to stay true, the
    // config flag false, and the command flags absent.
    none.before = s.before;
    const DevicePtr kept = Publish(none, {kBackplane});
    EXPECT_EQ("T", Flag(*kept, AC::ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL));
    EXPECT_EQ("F", Flag(*kept, AC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CONFIG));
    EXPECT_EQ("-",
              Flag(*kept, AC::ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT));

    // Identify pokes and the status string expected from them.
    struct StatusRow {
        std::vector<Poke> identify;
        const char* status;
    };
    // Rows with two conditions show which status wins. Byte 114 = 0x40 with byte 30 = 0x24 gives
    // redundant paths rather than max volumes. Byte 235 = 0x30 with byte 114 = 0x40 gives the
    // locked-SED status. No pokes gives OK.
    const StatusRow rows[] = {
        {{}, AC::ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_OK},
        {{{30, 0x24}}, AC::ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_MAX_VOLUMES_REACHED},
        {{{30, 0xC0}}, AC::ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_MAX_PDRIVES_REACHED},
        {{{30, 0x24}, {114, 0x40}},
         AC::ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_REDUNDANT_PATHS_NOT_SUPPORTED},
        {{{114, 0x08}},
         AC::ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNSUPPORTED_PARITY_RAID},
        {{{114, 0x40}, {235, 0x30}},
         AC::ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNFLUSHABLE_CACHE_FROM_LOCKED_SED},
        {{{235, 0x20}}, AC::ATTR_VALUE_CONTROLLER_DISABLED_DIRTY_CACHE_FLUSH_FAILURE_ON_POWERUP},
    };
    // Each row uses a fresh controller and a record without the extended area, and only the
    // identify view is passed.
    for (const StatusRow& r : rows) {
        Schema::ArrayController c2("c", 32, 128, "K");
        const std::vector<std::uint8_t> id = FeatureIdentifyRecord(false, r.identify);
        Operations::PublishDisabledConfigStatus(c2, AnswerView(id.data(), id.size()));
        EXPECT_EQ(r.status, c2.GetAttribute(AC::ATTR_NAME_CONTROLLER_DISABLED_CONFIG_STATUS));
    }
}

// Where both are listed, kSoftware runs before kRaid, so the software-RAID flag is already
// published when kRaid runs.
TEST(ControllerRaidFeatureSupport, FlagTable) {
    // Byte 187 = 0x04 makes IS_SOFTWARE_RAID true. The split-mirror flags are then expected false
    // even though bytes 118 and 122 carry 0xC0.
    const Case softwareMirror = NoPages({{187, 0x04}, {118, 0xC0}, {122, 0xC0}});
    // The first row has length 2, so data bytes 0xD3 and 0x74 count and the trailing 0xFF bytes
    // are ignored, leaving roaming spares, RAID 50, YIK and n-way flags false. The second row has
    // length 8, so data bytes 2 and 3 and the word at 4 (0x90, 0x05, read low byte first as
    // 0x0590) count. The dword-286 rows show the same pokes count only with the extended area.
    RunTable({
        {"(2,1) of length 2: bytes 0 and 1 only",
         {kSoftware, kRaid},
         WithPages({{2, 1, 2, 0, 0xD3, 0x74, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
         {{AC::ATTR_NAME_MPG_SUPPORTED, "T"},
          {AC::ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED, "T"},
          {AC::ATTR_NAME_FIRMWARE_SUPPORTS_REORDER_COMMAND, "T"},
          {AC::ATTR_NAME_SPLIT_MIRROR_SUPPORTED, "T"},
          {AC::ATTR_NAME_ONLINE_SPLIT_MIRROR_SUPPORTED, "T"},
          {AC::ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_SUPPORTED, "T"},
          {AC::ATTR_NAME_PARITY_RAID_SUPPORTED, "T"},
          {AC::ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION_SUPPORTED, "T"},
          {AC::ATTR_NAME_4K_RAID_SUPPORTED, "T"},
          {AC::ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED, "T"},
          {AC::ATTR_NAME_ROAMING_SPARES_SUPPORTED, "F"},
          {AC::ATTR_NAME_RAID_50_ENABLED, "F"},
          {AC::ATTR_NAME_IS_YIK_SUPPORTED, "F"},
          {AC::ATTR_NAME_NWAY_MIRRORING_SUPPORTED, "F"},
          {AC::ATTR_NAME_IS_SOFTWARE_RAID, "F"}}},
        {"(2,1) long: bytes 2, 3 and the word at 4",
         {kRaid},
         WithPages({{2, 1, 8, 0, 0, 0, 0x09, 0x1F, 0x90, 0x05, 0, 0}}),
         {{AC::ATTR_NAME_ROAMING_SPARES_SUPPORTED, "T"},
          {AC::ATTR_NAME_SPINDOWN_SPARES_SUPPORTED, "T"},
          {AC::ATTR_NAME_SPLIT_MIRROR_ENABLED, "T"},
          {AC::ATTR_NAME_ONLINE_SPLIT_MIRROR_ENABLED, "T"},
          {AC::ATTR_NAME_RAID_50_ENABLED, "T"},
          {AC::ATTR_NAME_RAID_60_ENABLED, "T"},
          {AC::ATTR_NAME_NWAY_MIRRORING_ENABLED, "T"},
          {AC::ATTR_NAME_IS_YIK_SUPPORTED, "T"},
          {AC::ATTR_NAME_INCONSISTENCY_REPAIR_POLICY_SUPPORTED, "T"},
          {AC::ATTR_NAME_RAID_50_SUPPORTED, "T"},
          {AC::ATTR_NAME_RAID_60_SUPPORTED, "T"},
          {AC::ATTR_NAME_NWAY_MIRRORING_SUPPORTED, "T"},
          {AC::ATTR_NAME_PARITY_RAID_SUPPORTED, "F"}}},
        {"pages announced, no (2,1): all false",
         {kRaid},
         Tweak(WithPages({}),
               [](Case& s) {
                   // Identify bytes are poked while pages are announced, to show a missing (2,1)
                   // entry gives false rather than a fallback.
                   s.identify = {{118, 0xFF}};
               }),
         {{AC::ATTR_NAME_SPLIT_MIRROR_SUPPORTED, "F"},
          {AC::ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED, "F"}}},
        {"no pages, software RAID: split mirrors false",
         {kSoftware, kRaid},
         softwareMirror,
         {{AC::ATTR_NAME_IS_SOFTWARE_RAID, "T"},
          {AC::ATTR_NAME_SPLIT_MIRROR_SUPPORTED, "F"},
          {AC::ATTR_NAME_SPLIT_MIRROR_ENABLED, "F"},
          {AC::ATTR_NAME_ONLINE_SPLIT_MIRROR_SUPPORTED, "F"},
          {AC::ATTR_NAME_PARITY_RAID_SUPPORTED, "T"}}},
        {"no pages, not software RAID: split mirrors from the record",
         {kSoftware, kRaid},
         NoPages({{118, 0xC0}, {122, 0x40}, {184, 0x01}, {119, 0x3C}, {123, 0x03}}),
         {{AC::ATTR_NAME_SPLIT_MIRROR_SUPPORTED, "T"},
          {AC::ATTR_NAME_SPLIT_MIRROR_ENABLED, "T"},
          {AC::ATTR_NAME_ONLINE_SPLIT_MIRROR_SUPPORTED, "T"},
          {AC::ATTR_NAME_ONLINE_SPLIT_MIRROR_ENABLED, "F"},
          {AC::ATTR_NAME_PARITY_RAID_SUPPORTED, "F"},
          {AC::ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION_SUPPORTED, "F"},
          {AC::ATTR_NAME_SPINDOWN_SPARES_SUPPORTED, "F"},
          {AC::ATTR_NAME_4K_RAID_SUPPORTED, "F"},
          {AC::ATTR_NAME_RAID_50_SUPPORTED, "T"},
          {AC::ATTR_NAME_RAID_60_ENABLED, "T"},
          {AC::ATTR_NAME_NWAY_MIRRORING_ENABLED, "T"}}},
        {"no pages, dword 286 counting",
         {kRaid},
         NoPages({{286, 0x0C}, {289, 0x01}, {270, 0x04}}),
         {{AC::ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED, "T"},
          {AC::ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_SUPPORTED, "T"},
          {AC::ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED, "T"},
          {AC::ATTR_NAME_ROAMING_SPARES_SUPPORTED, "T"}}},
        {"no pages, dword 286 not counting",
         {kRaid},
         NoPages({{286, 0x0C}, {289, 0x01}}, false),
         {{AC::ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED, "F"},
          {AC::ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED, "F"}}},
        {"RAID-mode flag clear: earlier flags removed, clear-config kept",
         {kRaid},
         Tweak(WithPages({{2, 1, 2, 0, 0x02, 0x10}}),
               [](Case& s) {
                   // With RAID mode off, the earlier parity flag is expected to be removed and min
                   // strip size never published, yet clear-config is still published true from
                   // this entry.
                   s.raidMode = false;
                   s.before = {{AC::ATTR_NAME_PARITY_RAID_SUPPORTED,
                                AC::ATTR_VALUE_PARITY_RAID_SUPPORTED_TRUE}};
               }),
         {{AC::ATTR_NAME_PARITY_RAID_SUPPORTED, "-"},
          {AC::ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED, "-"},
          {AC::ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED, "T"}}},
    });
    // The dual-parity level code: 0xC0 to 0xC9 inclusive.
    const std::pair<std::uint8_t, const char*> levels[] = {
        {0xBF, "F"}, {0xC0, "T"}, {0xC9, "T"}, {0xCA, "F"}};
    // Values on both sides of each end of the range at byte 117. Both flags are expected to follow
    // the range together.
    for (const auto& l : levels) {
        const DevicePtr c = Publish(NoPages({{117, l.first}}), {kRaid});
        EXPECT_EQ(l.second, Flag(*c, AC::ATTR_NAME_IS_YIK_SUPPORTED)) << int(l.first);
        EXPECT_EQ(l.second, Flag(*c, AC::ATTR_NAME_INCONSISTENCY_REPAIR_POLICY_SUPPORTED));
    }
}

// Minimum strip sizes and the MNP delay, called directly on one controller whose attributes carry
// over from step to step.
TEST(ControllerRaidFeatureSupport, MinimumStripSizesAndMNPDelay) {
    Schema::ArrayController c("c", 32, 128, "K");
    // Byte 385 = 0x10 gives 16. Bytes 387 and 388 read low byte first give 0x0120 = 288.
    std::vector<std::uint8_t> id = FeatureIdentifyRecord(false, {{385, 0x10}, {387, 0x20}, {388, 0x01}});
    const AnswerView identify(id.data(), id.size());
    // The first call runs before MIN_STRIP_SIZE_SUPPORTED is set and is expected to publish
    // nothing.
    Operations::PublishMinimumStripSizes(c, identify);
    EXPECT_FALSE(c.HasAttribute(AC::ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE));
    c.SetAttribute(Core::Attribute(
        AC::ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED,
        Core::AttributeValue(std::string(AC::ATTR_VALUE_MIN_STRIP_SIZE_SUPPORTED_TRUE))));
    Operations::PublishMinimumStripSizes(c, identify);
    EXPECT_EQ("16", c.GetAttribute(AC::ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE));
    EXPECT_EQ("288", c.GetAttribute(AC::ATTR_NAME_MIN_PARITY_STRIP_SIZE));

    // Bytes 4 and 5 read low byte first give 0x012C = 300, the delay this answer reports. The rest
    // is zero.
    const std::uint8_t mnp[16] = {0, 0, 0, 0, 0x2C, 0x01};
    const AnswerView mnpView(mnp, sizeof mnp);
    // Neither software RAID nor VOD: an earlier delay is removed.
    c.SetAttribute(
        Core::Attribute(AC::ATTR_NAME_MNP_DELAY, Core::AttributeValue(std::string("5"))));
    // The controller has neither a software-RAID nor a VOD attribute yet.
    Operations::PublishMNPDelay(c, identify, mnpView);
    EXPECT_FALSE(c.HasAttribute(AC::ATTR_NAME_MNP_DELAY));
    // Software RAID, no logical drives: 60.
    c.SetAttribute(
        Core::Attribute(AC::ATTR_NAME_IS_SOFTWARE_RAID,
                        Core::AttributeValue(std::string(AC::ATTR_VALUE_IS_SOFTWARE_RAID_TRUE))));
    // The identify record still holds no logical drive count, so software RAID with no drives
    // gives 60.
    Operations::PublishMNPDelay(c, identify, mnpView);
    EXPECT_EQ("60", c.GetAttribute(AC::ATTR_NAME_MNP_DELAY));
    // Logical drives counted at 154 when byte 0 is 0xFF: the answer's delay.
    id[0] = 0xFF;
    // With byte 0 set to 0xFF, the count at 154 is 2, so the delay comes from the answer: 300.
    id[154] = 2;
    Operations::PublishMNPDelay(c, AnswerView(id.data(), id.size()), mnpView);
    EXPECT_EQ("300", c.GetAttribute(AC::ATTR_NAME_MNP_DELAY));
    // Byte 0 stays 0xFF. A count of 0 brings back 60, so the count, not byte 0 alone, picks the
    // delay.
    id[154] = 0;
    Operations::PublishMNPDelay(c, AnswerView(id.data(), id.size()), mnpView);
    EXPECT_EQ("60", c.GetAttribute(AC::ATTR_NAME_MNP_DELAY));
}

// Publishers for the drive, NVMe, SMR, identify-physical-drive and manufacturing-format rows.
const Publisher kDrive = &Operations::PublishDriveFeatureSupport;
const Publisher kNVMe = &Operations::PublishNVMeSupport;
const Publisher kSMR = &Operations::PublishSMRSupport;
const Publisher kMfg = &Operations::PublishManufacturingDataFormat;
const Publisher kIdPhys = &Operations::PublishIdPhysDriveInfoSupport;

TEST(ControllerDriveFeatureSupport, FlagTable) {
    // Expected manufacturing-format values, compared with Flag's unchanged output.
    const std::string oem1 = AC::ATTR_VALUE_CONTROLLER_MANUFACTURING_DATA_FORMAT_OEM1;
    const std::string deflt = AC::ATTR_VALUE_CONTROLLER_MANUFACTURING_DATA_FORMAT_DEFAULT;
    // Carrier authentication needs the QJX OEM id on both the page and no-page paths. The same
    // identify pokes give gas gauge, >2TiB and HBA LED only with the extended area. An NVMe byte 0
    // of 0x03 rather than 0x01 adds configuration support, and only then does strip size appear:
    // 0x00, 0x02 read low byte first gives 512, while length 1 reads zeros and gives "0". SMR and
    // (14,15) entries of length 0 give false. A (14,8) byte of 0x01 gives OEM1 and 0x02 gives the
    // default.
    RunTable({
        {"pages announced, no (6,1): only the three late flags",
         {kDrive},
         WithPages({}),
         {{AC::ATTR_NAME_NCQ_SUPPORTED, "-"},
          {AC::ATTR_NAME_SED_INFO_SUPPORTED, "-"},
          {AC::ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT, "F"},
          {AC::ATTR_NAME_DRIVE_WRITE_CACHE_POLICY_SUPPORT, "F"},
          {AC::ATTR_NAME_DRIVE_LONG_PRODUCT_ID_SUPPORT, "F"}}},
        {"(6,1) of length 1",
         {kDrive},
         WithPages({{6, 1, 1, 0, 0x0B, 0xFF, 0xFF}}),
         {{AC::ATTR_NAME_NCQ_SUPPORTED, "T"},
          {AC::ATTR_NAME_GASGAUGE_SUPPORTED, "T"},
          {AC::ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED, "T"},
          {AC::ATTR_NAME_HBA_MODE_LED_SUPPORT, "F"},
          {AC::ATTR_NAME_DRIVE_WRITE_CACHE_POLICY_SUPPORT, "F"},
          {AC::ATTR_NAME_NVME_LOGPAGES_SUPPORTED, "F"}}},
        {"(6,1) full, other OEM: no carrier authentication",
         {kDrive},
         WithPages({{6, 1, 3, 0, 0, 0xFD, 0x07}}),
         {{AC::ATTR_NAME_HBA_MODE_LED_SUPPORT, "T"},
          {AC::ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT, "T"},
          {AC::ATTR_NAME_DRIVE_WRITE_CACHE_POLICY_SUPPORT, "T"},
          {AC::ATTR_NAME_SED_INFO_SUPPORTED, "T"},
          {AC::ATTR_NAME_SED_REFRESH_SECURITY_STATUS_SUPPORTED, "T"},
          {AC::ATTR_NAME_DRIVE_LONG_PRODUCT_ID_SUPPORT, "T"},
          {AC::ATTR_NAME_EXTENDED_DRIVE_DATA_SUPPORTED, "T"},
          {AC::ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT, "F"},
          {AC::ATTR_NAME_DWC_UNCHANGED_SUPPORTED, "T"},
          {AC::ATTR_NAME_NVME_LOGPAGES_SUPPORTED, "T"}}},
        {"(6,1), the maker's OEM id: carrier authentication",
         {kDrive},
         Tweak(WithPages({{6, 1, 3, 0, 0, 0, 0x01}}),
               [](Case& s) { s.oem = AC::ATTR_VALUE_CONTROLLER_OEM_ID_QJX; }),
         {{AC::ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT, "T"}}},
        {"no pages, extended flags present",
         {kDrive},
         Tweak(NoPages({{185, 0x02}, {269, 0x52}, {288, 0x08}}),
               [](Case& s) { s.oem = AC::ATTR_VALUE_CONTROLLER_OEM_ID_QJX; }),
         {{AC::ATTR_NAME_NCQ_SUPPORTED, "T"},
          {AC::ATTR_NAME_GASGAUGE_SUPPORTED, "T"},
          {AC::ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED, "T"},
          {AC::ATTR_NAME_HBA_MODE_LED_SUPPORT, "T"},
          {AC::ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT, "T"},
          {AC::ATTR_NAME_SED_INFO_SUPPORTED, "-"},
          {AC::ATTR_NAME_DRIVE_WRITE_CACHE_POLICY_SUPPORT, "F"}}},
        {"no pages, no extended flags",
         {kDrive},
         NoPages({{185, 0x02}, {269, 0x52}, {288, 0x08}}, false),
         {{AC::ATTR_NAME_NCQ_SUPPORTED, "T"},
          {AC::ATTR_NAME_GASGAUGE_SUPPORTED, "F"},
          {AC::ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED, "F"},
          {AC::ATTR_NAME_HBA_MODE_LED_SUPPORT, "F"}}},
        {"NVMe without configuration",
         {kNVMe},
         WithPages({{13, 1, 4, 0, 0x01, 0, 0x00, 0x02}}),
         {{AC::ATTR_NAME_CONTROLLER_SUPPORTS_NVME, "T"},
          {AC::ATTR_NAME_CONTROLLER_SUPPORTS_NVME_CONFIGURATION, "F"},
          {AC::ATTR_NAME_NVME_MAX_STRIPSIZE_KB, "-"}}},
        {"NVMe with configuration",
         {kNVMe},
         WithPages({{13, 1, 4, 0, 0x03, 0, 0x00, 0x02}}),
         {{AC::ATTR_NAME_CONTROLLER_SUPPORTS_NVME_CONFIGURATION, "T"},
          {AC::ATTR_NAME_NVME_MAX_STRIPSIZE_KB, "512"}}},
        {"NVMe entry shorter than its strip bytes: they read 0",
         {kNVMe},
         WithPages({{13, 1, 1, 0, 0x03, 0, 0x00, 0x02}}),
         {{AC::ATTR_NAME_NVME_MAX_STRIPSIZE_KB, "0"}}},
        {"no NVMe entry",
         {kNVMe},
         WithPages({}),
         {{AC::ATTR_NAME_CONTROLLER_SUPPORTS_NVME, "F"},
          {AC::ATTR_NAME_CONTROLLER_SUPPORTS_NVME_CONFIGURATION, "-"}}},
        {"SMR entry of length 0",
         {kSMR},
         WithPages({{11, 1, 0, 0, 0x01}}),
         {{AC::ATTR_NAME_SMR_VIRTUALIZATION_SUPPORTED, "F"}}},
        {"SMR entry",
         {kSMR, kIdPhys, kMfg},
         WithPages({{11, 1, 1, 0, 0x01}, {14, 15, 1, 0, 0x01}, {14, 8, 1, 0, 0x01}}),
         {{AC::ATTR_NAME_SMR_VIRTUALIZATION_SUPPORTED, "T"},
          {AC::ATTR_NAME_ID_PHYS_DRIVE_INFO_SUPPORTED, "T"},
          {AC::ATTR_NAME_CONTROLLER_MANUFACTURING_DATA_FORMAT, oem1}}},
        {"manufacturing format 2, extended identify entry of length 0",
         {kIdPhys, kMfg},
         WithPages({{14, 8, 1, 0, 0x02}, {14, 15, 0, 0, 0x01}}),
         {{AC::ATTR_NAME_ID_PHYS_DRIVE_INFO_SUPPORTED, "F"},
          {AC::ATTR_NAME_CONTROLLER_MANUFACTURING_DATA_FORMAT, deflt}}},
        {"no pages",
         {kSMR, kIdPhys, kMfg},
         NoPages({}),
         {{AC::ATTR_NAME_SMR_VIRTUALIZATION_SUPPORTED, "F"},
          {AC::ATTR_NAME_ID_PHYS_DRIVE_INFO_SUPPORTED, "F"},
          {AC::ATTR_NAME_CONTROLLER_MANUFACTURING_DATA_FORMAT, deflt}}},
    });
}

} // namespace
