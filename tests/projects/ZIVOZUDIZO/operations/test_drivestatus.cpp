// The drive's status ladder, RAID suitability and support reasons, and the
// sanitize and erase steps of the drive information visit, over hand-built
// identify records and the stubs of the sanitize tests.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/limitedcontrollerdrivers.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"
#include "tests/projects/ZIVOZUDIZO/operations/sanitizetestsupport.h"

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
using SanitizeTest::Bytes;
using SanitizeTest::SanitizeTree;

// A little-endian identify record under construction.
struct StatusRecord {
    // 3072 zero bytes; at() throws std::out_of_range for any offset past them.
    Bytes bytes = Bytes(3072, 0);
    StatusRecord& u8(std::size_t at, std::uint8_t v) {
        bytes.at(at) = v;
        return *this;
    }
    StatusRecord& u16(std::size_t at, std::uint16_t v) {
        // Low byte first: u16(2, 512) writes 00h at 2 and 02h at 3. u32 builds on this, low word
        // first.
        return u8(at, v & 0xFF).u8(at + 1, static_cast<std::uint8_t>(v >> 8));
    }
    StatusRecord& u32(std::size_t at, std::uint32_t v) {
        return u16(at, v & 0xFFFF).u16(at + 2, static_cast<std::uint16_t>(v >> 16));
    }
    // A healthy SAS drive of 1000 blocks: B[103] bit 0, stamped.
    static StatusRecord Healthy() {
        StatusRecord r;
        r.u8(120, 2).u16(2, 512).u32(4, 1000).u8(103, 0x01).u8(101, 1);
        return r;
    }
};

// The attribute's text, its list joined by commas, or "-" when absent.
std::string StatusAttr(const Core::Device& d, const std::string& name) {
    if (!d.HasAttribute(name))
        return "-";
    const Core::AttributeValue value = d.GetAttributeValue(name);
    // A value that is not a list goes through GetAttribute. A list is joined in order, as with the
    // two unsupported reasons of support code 2.
    const auto* list = value.GetAny().Get<Core::AttributeValue::List>();
    if (!list)
        return d.GetAttribute(name);
    std::string joined;
    for (const Core::AttributeValue& item : *list)
        joined += (joined.empty() ? "" : ",") + item.ToString();
    return joined;
}

// The controller's erase answer: eight words at 64, drive 3's word given.
Bytes StatusEraseAnswer(std::uint16_t word) {
    Bytes a(1024, 0);
    a[0] = 64;
    a[8] = 8;
    a[12] = 0x00;
    a[13] = 0x04; // 1024 bytes
    a[16] = 1;
    // Drive 3's word sits at 64 + 2 × 3, low byte first. 0x2802 puts 02h at 70 and 28h, which is
    // 40, at 71, the percent its row expects.
    a[64 + 6] = static_cast<std::uint8_t>(word);
    a[64 + 7] = static_cast<std::uint8_t>(word >> 8);
    return a;
}

// A SATA SSD whose SANITIZE STATUS EXT reports an erase at 40 percent,
// behind a controller family that allows direct access.
void StatusSataErasing(SanitizeTree& t, StatusRecord& r) {
    r.u8(120, 1).u32(116, 1);
    t.Set(*t.controller, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
          AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE);
    // What the stub drive returns to SANITIZE STATUS EXT. The "completed erase" row replaces
    // kCountHigh with 80h.
    t.drive->statusRegisters[AtaReturned::kCountHigh] = 0x40;
    t.drive->statusRegisters[AtaReturned::kLba15_8] = 0x66;
    t.drive->statusRegisters[AtaReturned::kLba7_0] = 0x66;
}

struct StatusRow {
    const char* what;
    std::function<void(SanitizeTree&, StatusRecord&)> setUp;
    std::map<std::string, std::string> expected{}; // "-" for absent
    std::map<std::uint8_t, int> sent{};            // controller commands and their counts
};

void RunStatusRows(const std::vector<StatusRow>& rows) {
    for (const StatusRow& row : rows) {
        SanitizeTree t;
        StatusRecord r = StatusRecord::Healthy();
        // A zeroed 512-byte answer to A0h lets the statistics step succeed unless a row erases it.
        t.controller->answers[0xA0] = Bytes(512, 0);
        row.setUp(t, r);
        // The identify answer is taken after setUp, so rows edit r rather than the answer itself.
        t.controller->answers[0x15] = r.bytes;
        // Even a failing identify leaves the visit successful; that row expects a FAILED status
        // instead.
        EXPECT_TRUE(t.Visit().IsSuccess()) << row.what;
        for (const auto& e : row.expected)
            EXPECT_EQ(e.second, StatusAttr(*t.drive, e.first)) << row.what << ": " << e.first;
        // sent[...] creates a zero count for any opcode never sent, so an expected 0 checks that
        // the command was not sent.
        for (const auto& s : row.sent)
            EXPECT_EQ(s.second, t.controller->sent[s.first])
                << row.what << ": opcode " << int(s.first);
    }
}

const std::string kStatus = PD::ATTR_NAME_STATUS;
const std::string kRvm = AC::ATTR_NAME_RVM_SUPPORT;
const std::string kType = PD::ATTR_NAME_DRIVE_TYPE;
const std::string kReasons = PD::ATTR_NAME_DRIVE_UNSUPPORTED_REASON;
const std::string kUnsupportedForRaid = PD::ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID;

TEST(DriveStatus, LadderTable) {
    RunStatusRows({
        {"healthy",
         [](SanitizeTree&, StatusRecord&) {},
         {{kStatus, "ATTR_VALUE_STATUS_OK"}, {kRvm, "-"}, {kReasons, "-"}},
         {{0xA0, 1}, {0xE5, 0}}},
        {"B[103] = 0, bit 4 clear",
         [](SanitizeTree&, StatusRecord& r) { r.u8(103, 0); },
         {{kStatus, "ATTR_VALUE_STATUS_FAILED"}},
         {{0xA0, 0}}},
        {"B[103] = 0, failure 37h",
         [](SanitizeTree&, StatusRecord& r) { r.u8(103, 0).u8(102, 0x37); },
         {{kStatus, "ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA"}}},
        {"B[103] bit 1 alone is usable",
         [](SanitizeTree&, StatusRecord& r) { r.u8(103, 0x02); },
         {{kStatus, "ATTR_VALUE_STATUS_OK"}}},
        {"bits 9 and 10: predictive",
         [](SanitizeTree&, StatusRecord& r) { r.u16(1222, 0x0600); },
         {{kStatus, "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE"}},
         {{0xA0, 0}}},
        {"bits 9 and 10 over an erase found by the drive",
         [](SanitizeTree& t, StatusRecord& r) {
             // With bits 9 and 10 set, the status reads predictive failure, yet the running flag
             // and the 40 percent of the drive's own erase are still published.
             StatusSataErasing(t, r);
             r.u16(1222, 0x0600);
         },
         {{kStatus, "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE"},
          {PD::ATTR_NAME_SANITIZE_ERASE_RUNNING, "ATTR_VALUE_SANITIZE_ERASE_RUNNING_TRUE"},
          {PD::ATTR_NAME_ERASE_PERCENT_COMPLETE, "40"}}},
        {"only bit 9, B[104] = 07h: predictive",
         [](SanitizeTree&, StatusRecord& r) { r.u16(1222, 0x0200).u8(104, 0x07); },
         {{kStatus, "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE"}}},
        {"only bit 9, B[104] = 05h: not predictive",
         [](SanitizeTree&, StatusRecord& r) { r.u16(1222, 0x0200).u8(104, 0x05); },
         {{kStatus, "ATTR_VALUE_STATUS_OK"}}},
        {"block count 0",
         [](SanitizeTree&, StatusRecord& r) { r.u32(4, 0); },
         {{kStatus, "ATTR_VALUE_STATUS_SIZE_NOT_VALID"}},
         {{0xA0, 0}}},
        {"statistics fail, still OK",
         [](SanitizeTree& t, StatusRecord&) { t.controller->answers.erase(0xA0); },
         {{kStatus, "ATTR_VALUE_STATUS_OK"}},
         {{0xA0, 1}}},
        {"transient data drive",
         [](SanitizeTree& t, StatusRecord&) {
             t.Set(*t.drive, PD::ATTR_NAME_TRANSIENT_DATA_DRIVE,
                   PD::ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE);
         },
         {{kStatus, "ATTR_VALUE_STATUS_TRANSIENT_DATA_DRIVE"}}},
        {"support code 2: reasons 21h",
         [](SanitizeTree&, StatusRecord& r) { r.u8(1221, 2).u16(2558, 0x21); },
         {{kStatus, "ATTR_VALUE_STATUS_NOT_SUPPORTED"},
          {kRvm, "ATTR_VALUE_RVM_SUPPORT_SATA_DRIVE_NOT_SUPPORTED"},
          {kReasons, "ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_FORMAT,"
                     "ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_UNKNOWN"}}},
        {"support code 0, reasons 21h: no list",
         [](SanitizeTree&, StatusRecord& r) { r.u16(2558, 0x21); },
         {{kStatus, "ATTR_VALUE_STATUS_OK"}, {kReasons, "-"}}},
        {"support code 9: unknown",
         [](SanitizeTree&, StatusRecord& r) { r.u8(1221, 9).u16(2558, 0x12); },
         {{kStatus, "ATTR_VALUE_STATUS_NOT_SUPPORTED"},
          {kRvm, "ATTR_VALUE_RVM_SUPPORT_UNKNOWN"},
          {kReasons, "ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_SECURITY,"
                     "ATTR_VALUE_DRIVE_UNSUPPORTED_REASON_SWRAID_NVME"}}},
        {"support code 6: rule 4, then unsupported for RAID",
         [](SanitizeTree&, StatusRecord& r) { r.u8(1221, 6); },
         {{kStatus, "ATTR_VALUE_STATUS_OK"},
          {kType, kUnsupportedForRaid},
          {kRvm, "ATTR_VALUE_RVM_SUPPORT_UNSUPPORTED_BLOCK_SIZE"}}},
        {"support code 1: no support name",
         [](SanitizeTree&, StatusRecord& r) { r.u8(1221, 1); },
         {{kStatus, "ATTR_VALUE_STATUS_OK"}, {kRvm, "-"}}},
        {"controller erase at 40 percent",
         [](SanitizeTree& t, StatusRecord& r) {
             // With 0010h at 1222, the controller's erase query E5h is sent; its answer gives
             // erasing, pattern 1 and 40 percent.
             r.u16(1222, 0x0010);
             t.controller->answers[0xE5] = StatusEraseAnswer(0x2802);
         },
         {{kStatus, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"},
          {PD::ATTR_NAME_ERASE_STATUS, "ATTR_VALUE_ERASE_STATUS_ERASING"},
          {PD::ATTR_NAME_ERASE_PATTERN, "ATTR_VALUE_ERASE_PATTERN_1"},
          {PD::ATTR_NAME_ERASE_PERCENT_COMPLETE, "40"}},
         {{0xE5, 1}, {0xA0, 0}}},
        {"controller erase, answer fails: in progress, percent 0",
         [](SanitizeTree&, StatusRecord& r) { r.u16(1222, 0x0010).u8(103, 0); },
         {{kStatus, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"},
          {PD::ATTR_NAME_ERASE_STATUS, "-"},
          {PD::ATTR_NAME_ERASE_PATTERN, "-"},
          {PD::ATTR_NAME_ERASE_PERCENT_COMPLETE, "0"}},
         {{0xE5, 1}}},
        {"controller erase skipped while the drive reports one",
         [](SanitizeTree& t, StatusRecord& r) {
             // The drive's own report wins: E5h is not sent, and the pattern is the unknown
             // sanitize one rather than the one in the controller's word.
             StatusSataErasing(t, r);
             r.u16(1222, 0x0010);
             t.controller->answers[0xE5] = StatusEraseAnswer(0x0003);
         },
         {{kStatus, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"},
          {PD::ATTR_NAME_ERASE_PATTERN, "ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN"},
          {PD::ATTR_NAME_ERASE_PERCENT_COMPLETE, "40"}},
         {{0xE5, 0}}},
        {"erase found by the drive kept by rule 4.3",
         [](SanitizeTree& t, StatusRecord& r) { StatusSataErasing(t, r); },
         {{kStatus, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"},
          {PD::ATTR_NAME_ERASE_STATUS, "ATTR_VALUE_ERASE_STATUS_ERASING"}},
         {{0xA0, 0}}},
        {"unsupported member, rapid parity initialisation",
         [](SanitizeTree& t, StatusRecord& r) {
             r.u16(1222, 0x4040);
             t.Set(*t.controller, AC::ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED,
                   AC::ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE);
         },
         {{PD::ATTR_NAME_UNSUPPORTED_CONFIG_MEMBER, "ATTR_VALUE_UNSUPPORTED_CONFIG_MEMBER_TRUE"},
          {PD::ATTR_NAME_RPI_CAPABLE, "ATTR_VALUE_RPI_CAPABLE_TRUE"}}},
        {"no rapid parity initialisation on the controller",
         [](SanitizeTree&, StatusRecord& r) { r.u16(1222, 0x4000); },
         {{PD::ATTR_NAME_UNSUPPORTED_CONFIG_MEMBER, "ATTR_VALUE_UNSUPPORTED_CONFIG_MEMBER_FALSE"},
          {PD::ATTR_NAME_RPI_CAPABLE, "-"}}},
        {"4K blocks without 4K RAID",
         [](SanitizeTree&, StatusRecord& r) { r.u16(2, 4096); },
         {{kType, kUnsupportedForRaid}}},
        {"4K blocks with 4K RAID",
         [](SanitizeTree& t, StatusRecord& r) {
             r.u16(2, 4096);
             t.Set(*t.controller, AC::ATTR_NAME_4K_RAID_SUPPORTED,
                   AC::ATTR_VALUE_4K_RAID_SUPPORTED_TRUE);
         },
         {{kType, "ATTR_VALUE_DRIVE_TYPE_DATA"}}},
        {"4K blocks, B[103] bit 0 clear: no exclusion",
         [](SanitizeTree&, StatusRecord& r) { r.u16(2, 4096).u8(103, 0x02); },
         {{kType, "ATTR_VALUE_DRIVE_TYPE_DATA"}}},
        {"shingled recording",
         [](SanitizeTree&, StatusRecord& r) { r.u32(1932, 1u << 12); },
         {{kType, kUnsupportedForRaid}}},
        {"NVMe without NVMe configuration",
         [](SanitizeTree&, StatusRecord& r) { r.u8(120, 9).u32(116, 1); },
         {{kType, kUnsupportedForRaid}}},
        {"identify fails",
         [](SanitizeTree& t, StatusRecord&) { t.controller->failing.insert(0x15); },
         {{kStatus, "ATTR_VALUE_STATUS_FAILED"}, {kReasons, "-"}}},
    });
}

TEST(DriveStatus, RvmSupportNames) {
    const std::string expected[] = {
        "ATTR_VALUE_RVM_SUPPORT_DRIVE_SUPPORTED",
        "ATTR_VALUE_RVM_SUPPORT_SINGLE_PORTED_DRIVE_NOT_SUPPORTED",
        "ATTR_VALUE_RVM_SUPPORT_SATA_DRIVE_NOT_SUPPORTED",
        "ATTR_VALUE_RVM_SUPPORT_SMALLER_CAPACITY_DRIVE_NOT_SUPPORTED",
        "ATTR_VALUE_RVM_SUPPORT_UNRECOGNIZED_DRIVE",
        "ATTR_VALUE_RVM_SUPPORT_UNSUPPORTED_CONFIGURATION_DATA_ON_DRIVE",
        "ATTR_VALUE_RVM_SUPPORT_UNSUPPORTED_BLOCK_SIZE",
        "ATTR_VALUE_RVM_SUPPORT_UNSUPPORTED_SMR_DRIVE",
        "ATTR_VALUE_RVM_SUPPORT_UNKNOWN",
    };
    // Codes 0 to 8 map in table order. Code 8 itself and 255 both give UNKNOWN.
    for (unsigned code = 0; code < 9; ++code)
        EXPECT_EQ(expected[code], Operations::GetRvmSupportName(static_cast<std::uint8_t>(code)));
    EXPECT_EQ("ATTR_VALUE_RVM_SUPPORT_UNKNOWN", Operations::GetRvmSupportName(255));
}

// ---- the sanitize and erase steps -------------------------------------------

const std::string kSupported = PD::ATTR_NAME_SANITIZE_ERASE_SUPPORTED;
const std::string kLock = PD::ATTR_NAME_SANITIZE_LOCK;
const std::string kTime = PD::ATTR_NAME_SANITIZE_ESTIMATED_TIME;
const std::string kCryptoTime = PD::ATTR_NAME_SANITIZE_CRYPTO_SCRAMBLE_ESTIMATED_TIME;
const std::string kRunning = PD::ATTR_NAME_SANITIZE_ERASE_RUNNING;

void StatusControllerSanitize(SanitizeTree& t, StatusRecord& r, std::uint8_t methods) {
    // Puts the tree on the controller sanitize path; byte 1866 then holds the method bits that the
    // rows vary.
    t.ControllerSanitize();
    r.u8(1866, methods);
}

TEST(DriveEraseSteps, SanitizeStepTable) {
    RunStatusRows({
        {"controller sanitize, overwrite with times",
         [](SanitizeTree& t, StatusRecord& r) {
             // 0x11 gives overwrite and unrestricted supported but not block erase, as the row's
             // expectations show.
             StatusControllerSanitize(t, r, 0x11);
             // Erase time 300 at 1940 and crypto scramble time 20 at 1944.
             r.u16(1940, 300).u16(1944, 20);
         },
         {{kSupported, "ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_TRUE"},
          {PD::ATTR_NAME_SANITIZE_WHITELISTED_DRIVE, "ATTR_VALUE_SANITIZE_WHITELISTED_DRIVE_FALSE"},
          {PD::ATTR_NAME_SANITIZE_METHOD_OVERWRITE_SUPPORTED,
           "ATTR_VALUE_SANITIZE_METHOD_OVERWRITE_SUPPORTED_TRUE"},
          {PD::ATTR_NAME_SANITIZE_METHOD_BLOCK_ERASE_SUPPORTED,
           "ATTR_VALUE_SANITIZE_METHOD_BLOCK_ERASE_SUPPORTED_FALSE"},
          {PD::ATTR_NAME_SANITIZE_UNRESTRICTED_SUPPORTED,
           "ATTR_VALUE_SANITIZE_UNRESTRICTED_SUPPORTED_TRUE"},
          {kTime, "300"},
          {kCryptoTime, "20"},
          {kLock, "-"}},
         // The visit's identify record serves the sanitize record too.
         {{0x15, 1}}},
        {"not supported: only FALSE, stale times removed",
         [](SanitizeTree& t, StatusRecord& r) {
             // 0x80 alone means not supported: only SUPPORTED FALSE is published, and the stale
             // time 9 is removed.
             StatusControllerSanitize(t, r, 0x80);
             r.u16(1940, 300);
             t.Set(*t.drive, PD::ATTR_NAME_SANITIZE_ESTIMATED_TIME, "9");
         },
         {{kSupported, "ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_FALSE"},
          {PD::ATTR_NAME_SANITIZE_METHOD_OVERWRITE_SUPPORTED, "-"},
          {PD::ATTR_NAME_SANITIZE_WHITELISTED_DRIVE, "-"},
          {kTime, "-"}}},
        {"limited driver: nothing published or removed",
         [](SanitizeTree& t, StatusRecord& r) {
             StatusControllerSanitize(t, r, 0x21);
             // A limited driver stops the step before it publishes or removes anything, so the
             // stale SUPPORTED text stays.
             t.Set(*t.controller, AC::ATTR_NAME_DRIVER_NAME,
                   Operations::kLimitedControllerDrivers[1]);
             t.Set(*t.drive, kSupported, "stale");
         },
         {{kSupported, "stale"}, {PD::ATTR_NAME_SANITIZE_WHITELISTED_DRIVE, "-"}}},
        {"the other limited driver",
         [](SanitizeTree& t, StatusRecord& r) {
             StatusControllerSanitize(t, r, 0x21);
             t.Set(*t.controller, AC::ATTR_NAME_DRIVER_NAME,
                   Operations::kLimitedControllerDrivers[0]);
         },
         {{kSupported, "-"}}},
        {"a limited driver named by its upper-cased service name",
         [](SanitizeTree& t, StatusRecord& r) {
             StatusControllerSanitize(t, r, 0x21);
             t.Set(*t.controller, AC::ATTR_NAME_DRIVER_NAME, "VAVOVE");
         },
         {{kSupported, "-"}}},
        {"SAS drive, controller offers freeze locks: no locks",
         [](SanitizeTree& t, StatusRecord& r) {
             StatusControllerSanitize(t, r, 0x01);
             r.u8(2552, 0x05);
             t.Set(*t.controller, AC::ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED,
                   AC::ATTR_VALUE_SANITIZE_LOCK_FREEZE_SUPPORTED_TRUE);
         },
         {{kSupported, "ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_TRUE"},
          {kLock, "-"},
          {PD::ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED, "-"}}},
        {"SATA drive, controller offers anti-freeze: locks",
         [](SanitizeTree& t, StatusRecord& r) {
             StatusControllerSanitize(t, r, 0x01);
             r.u8(120, 1).u8(2552, 0x16);
             t.Set(*t.controller, AC::ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_SUPPORTED,
                   AC::ATTR_VALUE_SANITIZE_LOCK_ANTIFREEZE_SUPPORTED_TRUE);
         },
         {{kLock, "ATTR_VALUE_SANITIZE_LOCK_FREEZE"},
          {PD::ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED,
           "ATTR_VALUE_SANITIZE_LOCK_FREEZE_SUPPORTED_FALSE"},
          {PD::ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_SUPPORTED,
           "ATTR_VALUE_SANITIZE_LOCK_ANTIFREEZE_SUPPORTED_TRUE"},
          {PD::ATTR_NAME_SANITIZE_LOCK_FREEZE_ERROR, "ATTR_VALUE_SANITIZE_LOCK_FREEZE_ERROR_TRUE"},
          {PD::ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_ERROR,
           "ATTR_VALUE_SANITIZE_LOCK_ANTIFREEZE_ERROR_FALSE"}}},
        {"SATA drive, controller without lock support: no locks",
         [](SanitizeTree& t, StatusRecord& r) {
             StatusControllerSanitize(t, r, 0x01);
             r.u8(120, 1).u8(2552, 0x04);
         },
         {{kLock, "-"}}},
        {"crypto time FFFFh and erase time 0: neither",
         [](SanitizeTree& t, StatusRecord& r) {
             StatusControllerSanitize(t, r, 0x04);
             // A crypto time of FFFFh and the erase time left at 0 both count as absent.
             r.u16(1944, 0xFFFF);
         },
         {{kTime, "-"}, {kCryptoTime, "-"}}},
        {"controller sanitize: step 19a only removes the running flag",
         [](SanitizeTree& t, StatusRecord& r) {
             StatusControllerSanitize(t, r, 0x01);
             // The stale running flag must go, and this firmware family must not lead to an E5h
             // query.
             t.Set(*t.drive, kRunning, "stale");
             t.Set(*t.controller, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                   AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA);
         },
         {{kRunning, "-"}, {kStatus, "ATTR_VALUE_STATUS_OK"}},
         {{0xE5, 0}}},
        {"SATA SSD erasing at 40 percent, also behind a limited driver",
         [](SanitizeTree& t, StatusRecord& r) {
             StatusSataErasing(t, r);
             t.Set(*t.controller, AC::ATTR_NAME_DRIVER_NAME,
                   Operations::kLimitedControllerDrivers[0]);
         },
         {{kRunning, "ATTR_VALUE_SANITIZE_ERASE_RUNNING_TRUE"},
          {kStatus, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"},
          {PD::ATTR_NAME_ERASE_STATUS, "ATTR_VALUE_ERASE_STATUS_ERASING"},
          {PD::ATTR_NAME_ERASE_PATTERN, "ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN"},
          {PD::ATTR_NAME_ERASE_PERCENT_COMPLETE, "40"},
          {kSupported, "-"}}},
        {"a completed erase publishes nothing",
         [](SanitizeTree& t, StatusRecord& r) {
             StatusSataErasing(t, r);
             // 80h in kCountHigh instead of 40h reports the erase done, so no erase attributes
             // appear.
             t.drive->statusRegisters[AtaReturned::kCountHigh] = 0x80;
         },
         {{kRunning, "-"}, {kStatus, "ATTR_VALUE_STATUS_OK"}, {PD::ATTR_NAME_ERASE_STATUS, "-"}}},
    });
}

} // namespace

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/sanitize.h"
#include "sim/Machine.h"
#include "sim/devices/AdaptersSection.h"
#include "sim/devices/AtaDevice.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

// The six drives of drive-info.json in a tree built as discovery builds it:
// three healthy ones, a drive the controller erases (40 percent), and a SAS
// and a SATA drive whose sanitize failed.
class DriveStatusSim : public ::testing::Test {
protected:
    void SetUp() override {
        CommandCache::ResetForTesting();
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/drive-info.json");
        root->AddDevice(controller);
        // Direct drive access is allowed behind this family.
        Core::AttributeSubscriber::SetStringAttribute(
            *controller, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
            AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA);
        for (std::uint32_t n = 0; n < 6; ++n) {
            // Drive n gets the address of LUN n and n as its index.
            drives.emplace_back(new Schema::PhysicalDrive(Address(Lun(n)), n, 0, 0));
            controller->AddDevice(drives.back());
        }
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    // Gives sixteen digits only for n from 0 to 9, with n in the seventh byte and 01 in the
    // eighth, the same bytes SimDrive builds.
    static std::string Lun(std::uint32_t n) { return "0000000000000" + std::to_string(n) + "01"; }
    static std::string Address(const std::string& lun) {
        using namespace Interface::SysMod;
        DeviceAddressLines lines;
        lines[kLineNodePath] = "\\\\.\\Scsi0:";
        lines[kLineProtocol] = "0";
        lines[kLineProtocolAddress] = "CISS:" + lun;
        lines[kLineDeviceKind] = "PHYSICAL_DRIVE";
        lines[kLineParentProtocolAddress] = "CISS:" + lun;
        return JoinAddress(lines);
    }
    void Reenumerate() {
        for (const SanitizeTest::DevicePtr& d : drives) {
            // A fresh operation for each drive, as a discovery pass would use.
            Operations::ReadPhysicalDriveInfo op;
            op.visit(static_cast<Schema::PhysicalDrive&>(*d));
        }
    }
    Schema::PhysicalDrive& Drive(std::size_t n) {
        // drives holds only the PhysicalDrive objects made in SetUp, so the static_cast holds.
        return static_cast<Schema::PhysicalDrive&>(*drives[n]);
    }
    // What reached the simulated drive: SANITIZE commands, failure clears.
    static sim::devices::ScsiDevice* SimDrive(std::uint32_t n) {
        auto& adapters = sim::Machine::instance().model<sim::devices::AdaptersSection>();
        sim::devices::Adapter* adapter = adapters.find("\\\\.\\Scsi0:");
        // The LUN bytes matching the text of Lun(n).
        std::uint8_t lun[8] = {0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(n), 1};
        return adapter ? adapter->deviceByLunAddress(lun) : nullptr;
    }

    SanitizeTest::DevicePtr root{new Schema::Server};
    SanitizeTest::DevicePtr controller{new Schema::ArrayController(
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0"), 32, 128, "K")};
    std::vector<SanitizeTest::DevicePtr> drives;
};

TEST_F(DriveStatusSim, ReenumerationGivesEachDriveItsStatus) {
    // The second pass shows that visiting again gives the same statuses as the first.
    for (int pass = 0; pass < 2; ++pass) {
        Reenumerate();
        for (std::size_t n : {0u, 1u, 2u, 4u, 5u})
            EXPECT_EQ("ATTR_VALUE_STATUS_OK", StatusAttr(Drive(n), kStatus))
                << "drive " << n << ", pass " << pass;
        EXPECT_EQ("ATTR_VALUE_STATUS_ERASE_IN_PROGRESS", StatusAttr(Drive(3), kStatus));
        EXPECT_EQ("40", StatusAttr(Drive(3), PD::ATTR_NAME_ERASE_PERCENT_COMPLETE));
        EXPECT_EQ("ATTR_VALUE_ERASE_STATUS_ERASING",
                  StatusAttr(Drive(3), PD::ATTR_NAME_ERASE_STATUS));
    }
    // The failed drives' capabilities were read from the drives themselves.
    EXPECT_EQ("ATTR_VALUE_SANITIZE_METHOD_BLOCK_ERASE_SUPPORTED_TRUE",
              StatusAttr(Drive(4), PD::ATTR_NAME_SANITIZE_METHOD_BLOCK_ERASE_SUPPORTED));
    EXPECT_EQ("90", StatusAttr(Drive(4), kTime));
    EXPECT_EQ("12", StatusAttr(Drive(4), kCryptoTime));
    EXPECT_EQ("ATTR_VALUE_SANITIZE_METHOD_OVERWRITE_SUPPORTED_TRUE",
              StatusAttr(Drive(5), PD::ATTR_NAME_SANITIZE_METHOD_OVERWRITE_SUPPORTED));
    EXPECT_EQ("200", StatusAttr(Drive(5), kTime));
    // Drive 0's record makes sanitize unsupported.
    EXPECT_EQ("ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_FALSE", StatusAttr(Drive(0), kSupported));
}

TEST_F(DriveStatusSim, FailedSanitizeIsReadAndLeftAsItIs) {
    Reenumerate();
    for (std::uint32_t n : {4u, 5u}) {
        // Read twice, because a status read must neither clear nor restart a failed sanitize.
        for (int read = 0; read < 2; ++read) {
            Operations::Sanitize s(Drive(n));
            std::string status, eraseStatus, pattern;
            std::uint16_t percent = 0;
            s.GetEraseStatus(status, eraseStatus, pattern, percent);
            EXPECT_EQ("ATTR_VALUE_STATUS_ERASE_FAILED", status) << "drive " << n;
            EXPECT_EQ("ATTR_VALUE_ERASE_STATUS_SANITIZE_FAILED", eraseStatus) << "drive " << n;
        }
    }
    ASSERT_NE(nullptr, SimDrive(4));
    // The SAS drive received no SANITIZE command.
    EXPECT_EQ(0u, SimDrive(4)->sanitizeCount());
    const auto* sata = dynamic_cast<sim::devices::AtaDevice*>(SimDrive(5));
    ASSERT_NE(nullptr, sata);
    // The SATA drive's failure was not cleared, and its abort flag is still set.
    EXPECT_EQ(0u, sata->drive().sanitizeClears);
    EXPECT_TRUE(sata->drive().sanitizeAbort);
}

// drive-info.json with the SAS drive 4 and the SATA drive 5 sanitizing
// instead of failed: each status read moves the drive's progress on, so a
// reader that polls sees it grow until the sanitize ends.
class SanitizeProgressSim : public DriveStatusSim {
protected:
    void Load(const std::function<void(nlohmann::json& sas, nlohmann::json& sata)>& edit) {
        nlohmann::json j;
        std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/drive-info.json") >> j;
        nlohmann::json& devices = j["adapters"][0]["devices"];
        // Drive 4 loses its REQUEST SENSE page and drive 5 its sanitize entry, so only what edit
        // adds describes their sanitize.
        devices[4]["pages"].erase("requestSense");
        devices[5]["ata"].erase("sanitize");
        edit(devices[4], devices[5]);
        const std::string copy = testing::TempDir() + "cp-sanitize-progress.json";
        std::ofstream(copy) << j.dump();
        // The cache is emptied so that answers from the machine loaded in SetUp cannot hide the
        // new one.
        CommandCache::ResetForTesting();
        sim::Machine::load(copy);
        // The copy is removed once loaded; the loaded machine stays in place.
        std::remove(copy.c_str());
        // Reenumerating already reads each drive's progress once.
        Reenumerate();
    }
    struct Poll {
        std::string status, eraseStatus, pattern;
        // 999 and "-" mark anything GetEraseStatus did not set.
        std::uint16_t percent = 999;
    };
    Poll Read(std::uint32_t n) {
        Poll p;
        p.status = p.eraseStatus = p.pattern = "-";
        Operations::Sanitize s(Drive(n));
        s.GetEraseStatus(p.status, p.eraseStatus, p.pattern, p.percent);
        return p;
    }
};

TEST_F(SanitizeProgressSim, EachPollSeesTheDriveFurtherOnUntilItEnds) {
    Load([](nlohmann::json& sas, nlohmann::json& sata) {
        // The SATA drive starts at 4000h and moves 16384 on each read; the checks below expect 25
        // points more per poll.
        sas["sanitize"] = {{"progress", 0}, {"step", 32768}};
        sata["ata"]["sanitize"] = {{"count", 0x4000}, {"progress", 0}, {"step", 16384}};
    });
    // Polls until the drive no longer reports its sanitize running: the
    // percentages it showed, and the last answer.
    auto pollToTheEnd = [this](std::uint32_t n, std::vector<std::uint16_t>& percents) {
        // At most ten polls. A drive still erasing after that yields a default Poll, with empty
        // strings and 999 percent.
        for (int poll = 0; poll < 10; ++poll) {
            const Poll p = Read(n);
            if (p.eraseStatus != "ATTR_VALUE_ERASE_STATUS_ERASING")
                return p;
            percents.push_back(p.percent);
        }
        return Poll();
    };
    // The reenumeration read each drive already; every later poll sees the
    // drive a step further on.
    std::vector<std::uint16_t> sata;
    const Poll done = pollToTheEnd(5, sata);
    ASSERT_GE(sata.size(), 2u);
    for (std::size_t i = 1; i < sata.size(); ++i)
        EXPECT_EQ(sata[i - 1] + 25, sata[i]) << i;
    // The last running poll shows 75; the next one finds the sanitize completed.
    EXPECT_EQ(75, sata.back());
    // Past FFFFh the drive reports its sanitize completed.
    EXPECT_EQ("ATTR_VALUE_STATUS_OK", done.status);
    EXPECT_EQ("ATTR_VALUE_ERASE_STATUS_COMPLETED", done.eraseStatus);

    // The SAS drive: 0, then 50 percent, then REQUEST SENSE shows nothing
    // more.
    std::vector<std::uint16_t> sas;
    const Poll over = pollToTheEnd(4, sas);
    ASSERT_FALSE(sas.empty());
    EXPECT_EQ(50, sas.back());
    // Once REQUEST SENSE shows no sanitize, nothing is set and the "-" markers stay.
    EXPECT_EQ("-", over.status);
    EXPECT_EQ("-", over.eraseStatus);
}

TEST_F(SanitizeProgressSim, CountUpperFlagAtLba47To40ByTheSenseFormat) {
    struct Row {
        const char* what;
        const char* senseFormat;
        int lba47to40;
        const char* eraseStatus;
        std::uint16_t percent;
    };
    const Row rows[] = {
        // Fixed format: byte 8 (the count-upper flag) stands at LBA 47:40.
        {"fixed format", "fixed", 0, "ATTR_VALUE_ERASE_STATUS_ERASING", 25},
        // Descriptor format: the drive's own LBA 47:40 with bit 6 set takes
        // the same branch, which trusts only fixed-format registers.
        {"descriptor, bit 6 at 47:40", "descriptor", 0x40, "-", 999},
        {"descriptor, 47:40 clear", "descriptor", 0, "ATTR_VALUE_ERASE_STATUS_ERASING", 25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Load calls edit at once, so capturing row by reference is enough.
        Load([&](nlohmann::json&, nlohmann::json& sata) {
            sata["ata"]["senseFormat"] = row.senseFormat;
            sata["ata"]["sanitize"] = {
                {"count", 0x4000}, {"progress", 0x4000}, {"lba47to40", row.lba47to40}};
        });
        const Poll p = Read(5);
        EXPECT_EQ(row.eraseStatus, p.eraseStatus);
        // A row whose branch sets nothing keeps the 999 and "-" markers of Read.
        EXPECT_EQ(row.percent, p.percent);
    }
}

} // namespace
