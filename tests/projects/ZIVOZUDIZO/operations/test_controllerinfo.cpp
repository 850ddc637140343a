// The controller information visit: its answer reader, the feature-page
// finder, the identity rules, the identify decode and, against simulated
// controllers, the visit's commands, states and results.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerinfo.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "tests/fixtures/answerRecord.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;
using Operations::AnswerView;

// An identify or feature-page answer under construction.
struct InfoRecord : answertest::RecordBuilder<InfoRecord> {
    using RecordBuilder::RecordBuilder;
    // Extended area present with the given valid length.
    InfoRecord& extended(std::uint32_t valid = 1024) { return u32(184, 1u << 20).u32(240, valid); }
};

// Feature-page buffer: entries packed from 4, total length at 2.
InfoRecord InfoPages(const std::vector<std::vector<std::uint8_t>>& entries, int total = -1) {
    // The record starts zeroed, so header bytes 0 to 3 and every byte after the last entry read 0.
    // Its 1024 bytes are what the walk tests below run against.
    InfoRecord r;
    // Entries are copied verbatim from offset 4, and each already carries its own 4-byte header:
    // page, subpage and a little-endian data length. So {1, 1, 1, 0, 0x04} is page (1,1) with one
    // data byte, 0x04.
    std::size_t at = 4;
    for (const auto& e : entries) {
        std::memcpy(&r.bytes.at(at), e.data(), e.size());
        // Entries are packed with no gap, so the next header starts right after this entry's last
        // data byte. For {a, b, c} below the entries sit at 4, 9 and 18.
        at += e.size();
    }
    // A negative total means the packed end: 23 for {a, b, c}, that is 4 + 5 + 9 + 5. An explicit
    // total lets a row cut the walk short without moving any entry.
    r.u16(2, static_cast<std::uint16_t>(total < 0 ? at : total));
    return r;
}

// Returns a raw owning pointer that every caller wraps in a DevicePtr at once. An empty name
// leaves the controller-name attribute unset, which the identity rows below publish as the unknown
// family.
Schema::ArrayController* InfoController(const std::string& name, std::uint16_t maxLogical = 32,
                                        std::uint16_t maxPhysical = 128,
                                        const std::string& address = "c") {
    // maxLogical and maxPhysical come back as published limits (40 and 200 in the decode test).
    // maxPhysical also decides the size and place of the drive maps read from identify.
    auto* c = new Schema::ArrayController(address, maxLogical, maxPhysical, "K");
    if (!name.empty())
        Core::AttributeSubscriber::SetStringAttribute(*c, AC::ATTR_NAME_CONTROLLER_NAME, name);
    return c;
}

using answertest::Attr;

// Every reader gives 0 or an empty text for bytes outside the view instead of failing, so decoders
// can read fixed offsets from short or zero answers.
TEST(ControllerInfoAnswerView, ReadsInsideTheBufferAndZeroOutside) {
    // Seven bytes: a little-endian 0x1234, then 'A', 'B', NUL, 'C', and 0xFF at offset 6.
    const std::uint8_t bytes[] = {0x34, 0x12, 'A', 'B', 0, 'C', 0xFF};
    const AnswerView v(bytes, sizeof bytes);
    // U16 is little-endian: byte 0 (0x34) is the low byte and byte 1 (0x12) the high one.
    EXPECT_EQ(0x1234, v.U16(0));
    EXPECT_EQ(0x00FFu, v.U16(6)); // the byte past the end reads 0
    EXPECT_EQ(0u, v.U32(100));
    EXPECT_EQ(0u, v.U32(static_cast<std::size_t>(-2))); // no wrap back into the buffer
    EXPECT_EQ("AB", v.Text(2, 4));                      // cut at the NUL
    EXPECT_EQ("C\xFF", v.Text(5, 10));                  // stops at the end
    // An offset of SIZE_MAX gives an empty text even though 4 bytes are asked for.
    EXPECT_EQ("", v.Text(static_cast<std::size_t>(-1), 4));
    // Hex prints the bytes in buffer order rather than as a number, so 0x34 0x12 gives 3412 where
    // U16 gives 0x1234.
    EXPECT_EQ("3412", v.Hex(0, 2));
    // Chars, unlike Text, keeps the embedded NUL and returns exactly the 4 bytes 'A', 'B', NUL,
    // 'C'.
    EXPECT_EQ(std::string("AB\0C", 4), v.Chars(2, 4));
    // Sub clamps its length to what remains: from offset 5 only 2 of the 7 bytes are left, so
    // Size() is 2 and the difference is 0.
    EXPECT_EQ(0u, v.Sub(5, 100).Size() - 2);
    // A null data pointer makes an empty view whatever size is claimed.
    EXPECT_EQ(0u, AnswerView(nullptr, 10).Size());
}

// Each row runs FindFeaturePage over a buffer and checks two things: whether an entry matched, and
// its first data byte, which reads 0 when nothing matched.
TEST(ControllerInfoFeaturePages, FinderTable) {
    // Entry a is page (1,1) with 1 data byte, b is page (2,1) with 5, and c is page (14,4) with 1.
    // Packed, they start at offsets 4, 9 and 18 and end at 23.
    const std::vector<std::uint8_t> a = {1, 1, 1, 0, 0x04};
    const std::vector<std::uint8_t> b = {2, 1, 5, 0, 0, 0x10, 0, 0, 0x08};
    const std::vector<std::uint8_t> c = {14, 4, 1, 0, 0x02};
    struct Row {
        const char* what;
        InfoRecord pages;
        std::uint8_t page, subpage;
        bool found;
        std::uint8_t firstByte;
    };
    std::vector<std::uint8_t> overLong = a;
    // Length 0xF0 sends the walk from 4 to 4 + 4 + 240 = 248, far beyond the end at 23, so b at 9
    // is never visited.
    overLong[2] = 0xF0; // steps past the total: later entries are hidden
    // The total bounds only the entry headers. With a total of 7 the first header (offsets 4 to 7)
    // does not fit; with 8 it does, and data byte 0x04 at offset 8 is still read although it lies
    // past the total.
    const Row rows[] = {
        {"found first", InfoPages({a, b, c}), 1, 1, true, 0x04},
        {"found last", InfoPages({a, b, c}), 14, 4, true, 0x02},
        {"absent", InfoPages({a, b, c}), 14, 2, false, 0},
        {"total 0", InfoPages({a, b, c}, 0), 1, 1, false, 0},
        {"total 4", InfoPages({a, b, c}, 4), 1, 1, false, 0},
        {"total 7", InfoPages({a, b, c}, 7), 1, 1, false, 0},
        {"total 8 holds one header", InfoPages({a, b, c}, 8), 1, 1, true, 0x04},
        {"over-long step hides the rest", InfoPages({overLong, b, c}), 2, 1, false, 0},
        {"all zero", InfoRecord(), 0, 0, false, 0},
    };
    // The same three entries answer differently by total alone, so the finder stops at the total
    // even where the buffer holds further entries.
    for (const Row& r : rows) {
        const Operations::FeaturePage p =
            Operations::FindFeaturePage(r.pages.view(), r.page, r.subpage);
        // A FeaturePage converts to true only when both page and subpage matched. The (14,2) row
        // misses although page 14 is present with subpage 4.
        EXPECT_EQ(r.found, static_cast<bool>(p)) << r.what;
        EXPECT_EQ(r.firstByte, p.Byte(0)) << r.what;
    }
}

// Both a declared total larger than the buffer and a data length larger than what is left must be
// clamped to the buffer.
TEST(ControllerInfoFeaturePages, NothingIsReadPastTheBufferOrTheEntry) {
    // A total of 0xFFFF over a 1024-byte buffer, and an entry whose declared
    // data runs off the end: its bytes past the buffer read 0.
    InfoRecord pages = InfoPages({}, 0xFFFF);
    // Filler entries (9,9) with 100 data bytes take 104 bytes each and start at 4, 108, ..., 836.
    // The loop stops with at = 940, because 940 + 104 = 1044 passes 1020.
    std::size_t at = 4;
    for (; at + 4 + 100 <= 1020; at += 104)
        pages.u8(at, 9).u8(at + 1, 9).u16(at + 2, 100);
    // The target (7,7) sits at 940 with its data from 944. It declares 0xFFF0 bytes, of which only
    // 1024 - 944 = 80 exist, and its last real byte, at 1023, is 0xAB.
    pages.u8(at, 7).u8(at + 1, 7).u16(at + 2, 0xFFF0).u8(1023, 0xAB);
    const Operations::FeaturePage p = Operations::FindFeaturePage(pages.view(), 7, 7);
    ASSERT_TRUE(p);
    // length reports the declared 0xFFF0, while data holds only the 80 bytes actually inside the
    // buffer.
    EXPECT_EQ(0xFFF0, p.length);
    EXPECT_EQ(1024u - (at + 4), p.data.Size());
    // Buffer offset 1023 is data index 1023 - 944 = 79.
    EXPECT_EQ(0xAB, p.Byte(1023 - (at + 4)));
    EXPECT_EQ(0, p.Byte(2000));
    // A data byte past the entry's declared length reads 0 even inside the buffer.
    const Operations::FeaturePage shortEntry = Operations::FindFeaturePage(
        InfoPages({{2, 1, 1, 0, 0xFF}, {3, 3, 1, 0, 0xFF}}).view(), 2, 1);
    EXPECT_EQ(0, shortEntry.Byte(1));
    // An entry that does not fit the buffer's own 4-byte header is not read.
    InfoRecord tail = InfoPages({}, 0xFFFF);
    // A 6-byte view holds the buffer header and two more bytes. That is too few for the 4-byte
    // entry header at 4 to 7, so nothing is found despite the total of 0xFFFF.
    EXPECT_FALSE(Operations::FindFeaturePage(AnswerView(tail.bytes.data(), 6), 0, 0));
}

// The running version comes from offset 5 (short form) or, when the word at 286 has bit 29 set,
// trimmed from 325. The pending version comes from 9, or from 455 once the valid length at 240
// reaches 456.
TEST(ControllerInfoIdentity, FirmwareVersionPaths) {
    struct Row {
        const char* what;
        InfoRecord identify;
        std::string name;
        std::string running; // "-": absent
        std::string pending;
    };
    // Short forms are cut at the first NUL but not trimmed, so "1.5 " keeps its blank. A short
    // pending text of blanks only publishes nothing, and long forms are trimmed: "  12.34-b5  "
    // becomes "12.34-b5".
    const Row rows[] = {
        {"short versions", InfoRecord().text(5, "1.50").text(9, "1.60"), "", "1.50", "1.60"},
        {"short running kept with its blank", InfoRecord().text(5, "1.5 "), "", "1.5 ", "-"},
        {"zero record publishes nothing", InfoRecord(), "", "-", "-"},
        {"cut at the first NUL", InfoRecord().text(5, "7").text(9, "  "), "", "7", "-"},
        {"long running version, trimmed", InfoRecord().u32(286, 1u << 29).text(325, "  12.34-b5  "),
         "", "12.34-b5", "-"},
        {"pending long form at 456", InfoRecord().u32(240, 456).text(9, "1.00").text(455, " 9.9 "),
         "", "-", "9.9"},
        {"pending long form not at 455",
         InfoRecord().u32(240, 455).text(9, "1.00").text(455, "9.9"), "", "-", "1.00"},
    };
    for (const Row& r : rows) {
        // Each row gets a fresh controller, so no attribute carries over from one row to the next.
        DevicePtr c(InfoController(r.name));
        auto& controller = static_cast<Schema::ArrayController&>(*c);
        // Seeding a stale pending version shows that each call removes it when the record holds
        // none, as the zero-record row expects.
        Core::AttributeSubscriber::SetStringAttribute(
            controller, AC::ATTR_NAME_FIRMWARE_VERSION_PENDING, "old");
        Operations::PublishFirmwareVersion(controller, r.name, r.identify.view());
        EXPECT_EQ(r.running, Attr(controller, AC::ATTR_NAME_FIRMWARE_VERSION)) << r.what;
        EXPECT_EQ(r.pending, Attr(controller, AC::ATTR_NAME_FIRMWARE_VERSION_PENDING)) << r.what;
    }
}

// Family and adapter type follow from the controller name, and the state from the family together
// with the firmware version. Any state also sets the status to NOT_OK, while no state leaves the
// status absent.
TEST(ControllerInfoIdentity, FamilyAdapterTypeAndStates) {
    struct Row {
        std::string name;
        std::string version;
        std::string family, adapter, state;
    };
    // Only TALVORK at exactly "2.04" gets the upgrade state. TROMEL at "2.04 " and UFRAL at
    // "2.041" share its family but get none, and a GENERIC name is flagged as not recognized
    // although an empty name is not.
    const Row rows[] = {
        {AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100, "1.50",
         "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RAVELIN", "ATTR_VALUE_ADAPTER_TYPE_RAVELIN", "-"},
        {"", "1.50", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN",
         "ATTR_VALUE_ADAPTER_TYPE_GENERIC_ARRAY_CONTROLLER", "-"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_TALVORK, "2.04",
         "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VOLSTANE", "ATTR_VALUE_ADAPTER_TYPE_RAVELIN",
         "ATTR_VALUE_CONTROLLER_STATE_VOLSTANE_204_FIRMWARE_NEEDS_UPGRADE"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_TROMEL, "2.04 ",
         "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VOLSTANE", "ATTR_VALUE_ADAPTER_TYPE_RAVELIN", "-"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_UFRAL, "2.041",
         "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VOLSTANE", "ATTR_VALUE_ADAPTER_TYPE_RAVELIN", "-"},
        {AC::ATTR_VALUE_CONTROLLER_NAME_GENERIC, "2.04",
         "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN",
         "ATTR_VALUE_ADAPTER_TYPE_GENERIC_ARRAY_CONTROLLER",
         "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_RECOGNIZED"},
    };
    for (const Row& r : rows) {
        DevicePtr c(InfoController(r.name));
        auto& controller = static_cast<Schema::ArrayController&>(*c);
        Core::AttributeSubscriber::SetStringAttribute(controller, AC::ATTR_NAME_FIRMWARE_VERSION,
                                                      r.version);
        Operations::PublishControllerIdentity(controller, r.name);
        EXPECT_EQ(r.family, Attr(controller, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY)) << r.name;
        EXPECT_EQ(r.adapter, Attr(controller, AC::ATTR_NAME_ADAPTER_TYPE)) << r.name;
        EXPECT_EQ(r.state, Attr(controller, AC::ATTR_NAME_CONTROLLER_STATE)) << r.name;
        EXPECT_EQ(r.state == "-" ? "-" : "ATTR_VALUE_STATUS_NOT_OK",
                  Attr(controller, AC::ATTR_NAME_STATUS))
            << r.name;
    }
    // The host-bus-adapter lists are per family.
    const std::string brellan = AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN;
    const std::string meldra = AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA;
    EXPECT_EQ("ATTR_VALUE_ADAPTER_TYPE_TARVO_HBA",
              Operations::GetAdapterType(brellan, AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_E8I));
    EXPECT_EQ("ATTR_VALUE_ADAPTER_TYPE_TARVO_HBA",
              Operations::GetAdapterType(meldra, AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_KV_8));
    // GetAdapterType searches only the host-bus-adapter list of the family it is given.
    // MELDRA_KV_8 is an HBA under MELDRA but falls back to RAVELIN under BRELLAN.
    EXPECT_EQ("ATTR_VALUE_ADAPTER_TYPE_RAVELIN",
              Operations::GetAdapterType(brellan, AC::ATTR_VALUE_CONTROLLER_NAME_MELDRA_KV_8));
}

// The marketing name comes first from a table keyed by controller name, then from the trimmed
// vendor, family and product ids joined by single blanks, and last from the fixed text Ravelin.
TEST(ControllerInfoIdentity, MarketingNameFallback) {
    DevicePtr known(InfoController(AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100));
    EXPECT_EQ("QJ Ravelin K100 Controller", Operations::GetControllerMarketingName(*known));
    // A nameless controller with only a vendor id still falls back: the vendor alone does not make
    // a name.
    DevicePtr nameless(InfoController(""));
    Core::AttributeSubscriber::SetStringAttribute(*nameless, AC::ATTR_NAME_CONTROLLER_VENDOR_ID,
                                                  "QJ");
    EXPECT_EQ("Ravelin", Operations::GetControllerMarketingName(*nameless));

    DevicePtr other(InfoController("ATTR_VALUE_CONTROLLER_NAME_NOT_IN_THE_TABLE"));
    EXPECT_EQ("Ravelin", Operations::GetControllerMarketingName(*other));
    Core::AttributeSubscriber::SetStringAttribute(*other, AC::ATTR_NAME_CONTROLLER_VENDOR_ID,
                                                  "QJ ");
    Core::AttributeSubscriber::SetStringAttribute(*other, AC::ATTR_NAME_CONTROLLER_PRODUCT_ID,
                                                  " RA Z1");
    // Vendor "QJ " and product " RA Z1" are trimmed and joined by one blank into "QJ RA Z1".
    EXPECT_EQ("QJ RA Z1", Operations::GetControllerMarketingName(*other));
    Core::AttributeSubscriber::SetStringAttribute(*other, AC::ATTR_NAME_FAMILY_ID, " Fam ");
    // Once set, the trimmed family id goes between vendor and product: "QJ Fam RA Z1".
    EXPECT_EQ("QJ Fam RA Z1", Operations::GetControllerMarketingName(*other));
    // A vendor id of blanks alone falls back.
    DevicePtr blank(InfoController("ATTR_VALUE_CONTROLLER_NAME_NOT_IN_THE_TABLE"));
    Core::AttributeSubscriber::SetStringAttribute(*blank, AC::ATTR_NAME_CONTROLLER_VENDOR_ID, "  ");
    EXPECT_EQ("Ravelin", Operations::GetControllerMarketingName(*blank));
}

// Without feature pages, requery support follows name, family and version rules. With pages, bit 0
// of data byte 1 of page (14,2) decides, even for names the name rule supports.
TEST(ControllerInfoIdentity, RequeryAndRebootReasons) {
    const std::string brellan = AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN;
    struct Row {
        const char* what;
        std::string name, family, version;
        bool supported;
    };
    // BRELLAN supports requery from version 4.50 up: 4.50 and 5.0 pass, 4.49 fails, and "v5",
    // which does not read as a number, fails. KESTO_M8I and TESKA pass with no family or version
    // at all.
    const Row rows[] = {
        {"brellan at 4.50", "X", brellan, "4.50", true},
        {"brellan at 5.0", "X", brellan, "5.0", true},
        {"brellan at 4.49", "X", brellan, "4.49", false},
        {"not a number", "X", brellan, "v5", false},
        {"other family", "X", AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA, "9.0", false},
        {"kesto at any version", AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_M8I, "", "", true},
        {"teska", AC::ATTR_VALUE_CONTROLLER_NAME_TESKA, "", "", true},
    };
    // An all-zero identify and feature-page pair, with hasPages false, leaves only the name,
    // family and version rules to decide.
    const InfoRecord zero;
    for (const Row& r : rows) {
        DevicePtr c(InfoController(r.name));
        auto& controller = static_cast<Schema::ArrayController&>(*c);
        // Rows without a family set neither family nor version, so only the name can make them
        // supported.
        if (!r.family.empty()) {
            Core::AttributeSubscriber::SetStringAttribute(
                controller, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, r.family);
            Core::AttributeSubscriber::SetStringAttribute(
                controller, AC::ATTR_NAME_FIRMWARE_VERSION, r.version);
        }
        Operations::PublishRequerySupport(controller, zero.view(), zero.view(), false);
        EXPECT_EQ(r.supported ? "ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_TRUE"
                              : "ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_FALSE",
                  Attr(controller, AC::ATTR_NAME_REQUERY_COMMAND_SUPPORTED))
            << r.what;
    }
    // With feature pages: page (14,2) data byte 1 bit 0, only when the entry holds it.
    DevicePtr c(InfoController(AC::ATTR_VALUE_CONTROLLER_NAME_KESTO_M8I));
    auto& controller = static_cast<Schema::ArrayController&>(*c);
    // Entry (14,2) declares one data byte, so the second 0x01 lies outside it and data byte 1
    // reads 0. The result is false, although KESTO_M8I is supported by name.
    Operations::PublishRequerySupport(controller, zero.view(),
                                      InfoPages({{14, 2, 1, 0, 0x01, 0x01}}).view(), true);
    EXPECT_TRUE(controller.IsAttributeFalse(AC::ATTR_NAME_REQUERY_COMMAND_SUPPORTED));
    // Declared length 2 brings data byte 1 (0x01) inside the entry, so bit 0 is set and requery is
    // supported.
    Operations::PublishRequerySupport(controller, zero.view(),
                                      InfoPages({{14, 2, 2, 0, 0x00, 0x01}}).view(), true);
    EXPECT_TRUE(controller.IsAttributeTrue(AC::ATTR_NAME_REQUERY_COMMAND_SUPPORTED));

    // Data byte 0x04 on page (14,4) sets the marketing-revision-minor flag but not reboot reasons.
    Operations::PublishRebootReasonsSupport(controller, zero.view(),
                                            InfoPages({{14, 4, 1, 0, 0x04}}).view(), true);
    EXPECT_TRUE(controller.IsAttributeFalse(AC::ATTR_NAME_CONTROLLER_SUPPORTS_REBOOT_REASONS));
    EXPECT_TRUE(
        controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_SUPPORTS_MARKETING_REV_MINOR_FIELD));
    // With hasPages false the same page, now holding 0x06, is ignored, and both flags read false
    // from the zero identify.
    Operations::PublishRebootReasonsSupport(controller, zero.view(),
                                            InfoPages({{14, 4, 1, 0, 0x06}}).view(), false);
    EXPECT_TRUE(controller.IsAttributeFalse(AC::ATTR_NAME_CONTROLLER_SUPPORTS_REBOOT_REASONS));
    EXPECT_TRUE(
        controller.IsAttributeFalse(AC::ATTR_NAME_CONTROLLER_SUPPORTS_MARKETING_REV_MINOR_FIELD));
}

// Without pages the identify record decides: bit 0 of the word at 184 turns parity RAID and RAID 5
// off, and N-way mirroring needs bit 1 of byte 123. With pages, data bytes 4 and 5 of page (2,1)
// (0x08 and 0x04 here) turn RAID 5 and N-way mirroring on, while parity stays on.
TEST(ControllerInfoDecode, CapabilityFlags) {
    struct Row {
        const char* what;
        InfoRecord identify;
        InfoRecord pages;
        bool hasPages;
        bool parity, raid5, nway, raidMode;
    };
    // RAID mode goes off only when byte 292 is 1 and the extended area's valid length reaches past
    // it. Valid length 293 covers byte 292 and 292 does not; a mode value of 2 keeps RAID mode.
    const Row rows[] = {
        {"identify bits", InfoRecord().u32(184, 0).u8(123, 0x02), InfoRecord(), false, true, true,
         true, true},
        {"no parity raid", InfoRecord().u32(184, 1), InfoRecord(), false, false, false, false,
         true},
        {"page (2,1)", InfoRecord(), InfoPages({{2, 1, 8, 0, 0, 0, 0, 0, 0x08, 0x04, 0, 0}}), true,
         true, true, true, true},
        // The entry ends before data byte 4: the missing bytes read 0.
        {"short page (2,1)", InfoRecord(),
         InfoPages({{2, 1, 2, 0, 0, 0}, {9, 9, 6, 0, 0, 0, 0, 0, 0x08, 0x04}}), true, true, false,
         false, true},
        {"no page keeps the flags", InfoRecord(), InfoPages({{3, 1, 0, 0}}), true, true, false,
         false, true},
        {"hba mode", InfoRecord().extended(293).u8(292, 1), InfoRecord(), false, true, true, false,
         false},
        {"mode 2 keeps raid", InfoRecord().extended(293).u8(292, 2), InfoRecord(), false, true,
         true, false, true},
        {"mode byte outside the valid length", InfoRecord().extended(292).u8(292, 1), InfoRecord(),
         false, true, true, false, true},
    };
    // A fresh nameless controller for each row keeps flags from leaking between rows.
    for (const Row& r : rows) {
        DevicePtr c(InfoController(""));
        auto& controller = static_cast<Schema::ArrayController&>(*c);
        Operations::SetControllerCapabilityFlags(controller, r.identify.view(), r.pages.view(),
                                                 r.hasPages);
        EXPECT_EQ(r.parity, controller.IsParityRaidSupported()) << r.what;
        EXPECT_EQ(r.raid5, controller.IsRaid5Supported()) << r.what;
        EXPECT_EQ(r.nway, controller.IsNWayMirroringSupported()) << r.what;
        EXPECT_EQ(r.raidMode, controller.IsRaidModeAvailable()) << r.what;
    }
}

TEST(ControllerInfoDecode, DriveMapsGroupsAndFirmwareTexts) {
    // Drive maps: a drive in both maps counts once; above 128 drives the maps
    // sit where 162 and 164 say, and a map running off the record counts only
    // its bytes inside it.
    struct MapRow {
        const char* what;
        std::uint16_t maxPhysical;
        InfoRecord identify;
        const char* count;
    };
    // Up to 128 drives each map is 16 bytes, at 54 and 70. 0x0F at 54 is drives 0 to 3, 0x18 at 70
    // is drives 3 and 4, and 0x80 at 69 is drive 127, so the union {0, 1, 2, 3, 4, 127} counts 6.
    // At 256 drives the 32-byte maps at 700 and 800 give drives 0 and 255, plus 0 and 1: count 3,
    // with byte 54 ignored. At 2048 drives only bytes 1000 to 1023 exist, and 0xFF at 1023 is 8
    // drives in each map: 16.
    const MapRow maps[] = {
        {"both maps", 128, InfoRecord().u8(54, 0x0F).u8(70, 0x18).u8(69, 0x80), "6"},
        {"extended maps", 256,
         InfoRecord().u16(162, 700).u16(164, 800).u8(700, 1).u8(731, 0x80).u8(800, 3).u8(54, 0xFF),
         "3"},
        {"map off the record", 2048, InfoRecord().u16(162, 1000).u16(164, 1020).u8(1023, 0xFF),
         "16"},
    };
    for (const MapRow& m : maps) {
        // maxPhysical picks the map size and, above 128, the map offsets read from the words at
        // 162 and 164.
        DevicePtr c(InfoController("", 32, m.maxPhysical));
        auto& controller = static_cast<Schema::ArrayController&>(*c);
        Operations::PublishIdentifyControllerInfo(controller, m.identify.view(),
                                                  InfoRecord().view(), false);
        EXPECT_EQ(m.count, Attr(controller, AC::ATTR_NAME_PHYSICAL_DRIVE_COUNT)) << m.what;
    }

    // Group A and B are stored only in RAID mode; the rest always.
    DevicePtr c(InfoController("", 40, 200));
    auto& controller = static_cast<Schema::ArrayController&>(*c);
    Core::AttributeSubscriber::SetStringAttribute(controller,
                                                  AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                                  AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA);
    // A RAID-mode record whose extended area has valid length 400, so the part number at 293 and
    // the tag at 325 both fall inside it.
    InfoRecord raid;
    raid.extended(400)
        .u8(0, 0xFF)
        .u16(154, 300)
        .u32(192, 1)
        .u16(143, 4096)
        .u8(53, 0)
        .u8(290, 3)
        .u8(133, 0x01)
        .u16(190, 77)
        .text(244, "  stamp 1  ")
        .text(325, " tag7 ")
        .u8(40, 'C')
        .u32(268, 0x82)
        .text(148, "0102")
        .text(293, " PN-1 ");
    Operations::PublishIdentifyControllerInfo(controller, raid.view(), InfoRecord().view(), false);
    // The record holds 0xFF at byte 0 and 300 in the word at 154, and 300 is what gets published.
    EXPECT_EQ("300", Attr(controller, AC::ATTR_NAME_LOGICAL_DRIVE_COUNT));
    // The 4096 at offset 143 is published halved as 2048, then halved again as 1024 KiB.
    EXPECT_EQ("2048", Attr(controller, AC::ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE));
    EXPECT_EQ("1024", Attr(controller, AC::ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE_KB));
    EXPECT_EQ("8388608", Attr(controller, AC::ATTR_NAME_CONTROLLER_MEMORY_SIZE));
    EXPECT_EQ("ATTR_VALUE_HOTPLUG_SUPPORTED_TRUE",
              Attr(controller, AC::ATTR_NAME_HOTPLUG_SUPPORTED));
    EXPECT_EQ("256", Attr(controller, AC::ATTR_NAME_DRIVES_PER_PORT));
    EXPECT_EQ("200", Attr(controller, AC::ATTR_NAME_MAX_DRIVES_PER_ARRAY));
    EXPECT_EQ("40", Attr(controller, AC::ATTR_NAME_MAX_LOGICAL_VOLUMES));
    EXPECT_EQ("ATTR_VALUE_RECOVERY_ROM_ACTIVE_IMAGE_B",
              Attr(controller, AC::ATTR_NAME_RECOVERY_ROM_ACTIVE_IMAGE));
    EXPECT_EQ("ATTR_VALUE_PCIE_GEN_GEN3", Attr(controller, AC::ATTR_NAME_PCIE_GEN));
    EXPECT_EQ("-", Attr(controller, AC::ATTR_NAME_PCIE_WIDTH));
    EXPECT_EQ("77", Attr(controller, AC::ATTR_NAME_FIRMWARE_BUILD));
    // The tag is " tag7 " at 325, trimmed. The compile stamp is the trimmed text at 244 joined to
    // that tag by one blank.
    EXPECT_EQ("tag7", Attr(controller, AC::ATTR_NAME_FIRMWARE_TAG));
    EXPECT_EQ("stamp 1 tag7", Attr(controller, AC::ATTR_NAME_FIRMWARE_COMPILE_STAMP));
    // The part number at 293 is trimmed like the long texts.
    EXPECT_EQ("PN-1", Attr(controller, AC::ATTR_NAME_FIRMWARE_PART_NUMBER));
    // Byte 40 holding 'C' is published as the revision letter; the HBA record below shows that a
    // lowercase 'a' becomes UNKNOWN instead.
    EXPECT_EQ("C", Attr(controller, AC::ATTR_NAME_HARDWARE_REVISION));
    EXPECT_EQ("ATTR_VALUE_NVRAM_CHECKSUM_STATUS_USING_BACKUP",
              Attr(controller, AC::ATTR_NAME_NVRAM_CHECKSUM_STATUS));
    EXPECT_EQ("ATTR_VALUE_IS_TOFU_SUPPORTED_TRUE",
              Attr(controller, AC::ATTR_NAME_IS_TOFU_SUPPORTED));
    EXPECT_EQ("ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA", Attr(controller, AC::ATTR_NAME_DDFF_VERSION));

    // HBA mode: groups A and B keep their earlier values; the build number
    // goes with the long version (bit 29), and the stamp then has no tag.
    InfoRecord hba;
    // Byte 292 = 1 inside valid length 300 turns RAID mode off. Byte 0 = 5 is then not stored, so
    // the logical drive count keeps 300 from the record before.
    hba.extended(300)
        .u8(292, 1)
        .u8(0, 5)
        .u32(286, 1u << 29)
        .u16(190, 78)
        .text(244, "s2")
        .text(325, "9.99")
        .u8(40, 'a');
    Operations::PublishIdentifyControllerInfo(controller, hba.view(), InfoRecord().view(), false);
    EXPECT_FALSE(controller.IsRaidModeAvailable());
    EXPECT_EQ("300", Attr(controller, AC::ATTR_NAME_LOGICAL_DRIVE_COUNT));
    EXPECT_EQ("-", Attr(controller, AC::ATTR_NAME_FIRMWARE_BUILD));
    // With bit 29 at 286, the text at 325 is the long running version rather than a tag. So the
    // stamp is "s2" alone, and build number 78 is not published.
    EXPECT_EQ("s2", Attr(controller, AC::ATTR_NAME_FIRMWARE_COMPILE_STAMP));
    EXPECT_EQ("ATTR_VALUE_HARDWARE_REVISION_UNKNOWN",
              Attr(controller, AC::ATTR_NAME_HARDWARE_REVISION));
    EXPECT_EQ("ATTR_VALUE_NVRAM_CHECKSUM_STATUS_OK",
              Attr(controller, AC::ATTR_NAME_NVRAM_CHECKSUM_STATUS));
    EXPECT_EQ("ATTR_VALUE_IS_TOFU_SUPPORTED_FALSE",
              Attr(controller, AC::ATTR_NAME_IS_TOFU_SUPPORTED));
}


using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;

// Each visit test loads a simulated machine whose ports answer the controller commands. The
// command cache is reset on both sides of the test so answers cached by one test cannot serve
// another test's reads.
class ControllerInfoVisit : public ::testing::Test {
protected:
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override {
        CommandCache::ResetForTesting();
        // Unloading keeps the next test from reaching this test's simulated controllers.
        sim::Machine::unload();
    }
    // Machine files live under CP_TEST_FIXTURES/machines. The port number given to Controller
    // selects one of the simulated controllers in the loaded file.
    void Load(const std::string& file) {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/" + file);
    }
    // A controller node as discovery builds it, with the operation's result.
    DevicePtr Controller(int port, const std::string& name) {
        // The same port can be used with different names, so that rows vary only the identity
        // rules while the answers stay the same.
        DevicePtr c(InfoController(
            name, 32, 128,
            CommandLayerTest::ControllerAddress("\\\\.\\Scsi" + std::to_string(port) + ":", "0")));
        return c;
    }
    // Mode 1 runs the full top-down visit and mode 2 the bottom-up one, as the tests using each
    // expect. The returned OperationReturn carries the visit's status, while decoded values land
    // on the controller's attributes.
    Core::OperationReturn Visit(const DevicePtr& controller, int mode = 1) {
        OperationPtr op = DeviceOperationCreator<Operations::ReadArrayControllerInfo>().Create();
        op->SetContext(
            Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(mode)));
        return controller->PerformOperation(op);
    }
    // The BMIC opcodes sent, in order.
    static std::vector<int> Opcodes(const CommandLayerTest::CountingDeviceIo& io) {
        std::vector<int> out;
        for (const auto& s : io.sent)
            if (s.cdb.size() >= 10 && (s.cdb[0] == 0x26 || s.cdb[0] == 0x27))
                out.push_back(s.cdb[6]);
        return out;
    }
};

// The full K100 order is identify 0x11, feature pages 0x61, the power reads 0xED and 0xEE, then
// 0xD4, subsystem information 0x66 and four more reads.
TEST_F(ControllerInfoVisit, TopDownK100) {
    Load("controller-info.json");
    DevicePtr c = Controller(0, AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
    CommandLayerTest::CountingDeviceIo io;
    const Core::OperationReturn result = Visit(c);
    EXPECT_EQ("ATTR_VALUE_STATUS_SUCCESS", result.GetAttribute(QM::ATTR_NAME_STATUS));
    // 0xD4: the online activation status, which the K100 supports and enables.
    EXPECT_EQ((std::vector<int>{0x11, 0x61, 0xED, 0xEE, 0xD4, 0x66, 0xC1, 0x64, 0x70, 0x72}),
              Opcodes(io));
    // One rescan of the bus besides the controller commands.
    EXPECT_EQ(io.sent.size() + 1, static_cast<std::size_t>(io.calls));
    EXPECT_EQ("ATTR_VALUE_STATUS_OK", Attr(*c, AC::ATTR_NAME_STATUS));
    EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_CONTROLLER_STATE));
    EXPECT_EQ("1.50", Attr(*c, AC::ATTR_NAME_FIRMWARE_VERSION));
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RAVELIN",
              Attr(*c, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY));
    EXPECT_EQ("ATTR_VALUE_ADAPTER_TYPE_RAVELIN", Attr(*c, AC::ATTR_NAME_ADAPTER_TYPE));
    EXPECT_EQ("QJ Ravelin K100 Controller", Attr(*c, AC::ATTR_NAME_MARKETING_NAME));
    EXPECT_EQ("QJ", Attr(*c, AC::ATTR_NAME_CONTROLLER_VENDOR_ID));
    EXPECT_EQ("RA K100", Attr(*c, AC::ATTR_NAME_CONTROLLER_PRODUCT_ID));
    EXPECT_EQ("4", Attr(*c, AC::ATTR_NAME_PHYSICAL_DRIVE_COUNT));
    // From the feature pages: cache operations (1,1), RAID 5 (2,1), reboot reasons (14,4).
    EXPECT_EQ("ATTR_VALUE_CACHE_OPERATIONS_SUPPORTED_TRUE",
              Attr(*c, AC::ATTR_NAME_CACHE_OPERATIONS_SUPPORTED));
    const auto& controller = static_cast<Schema::ArrayController&>(*c);
    EXPECT_TRUE(controller.IsRaid5Supported());
    EXPECT_TRUE(controller.IsRaidModeAvailable());
    EXPECT_EQ("ATTR_VALUE_CONTROLLER_SUPPORTS_REBOOT_REASONS_TRUE",
              Attr(*c, AC::ATTR_NAME_CONTROLLER_SUPPORTS_REBOOT_REASONS));
    EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_HARDWARE_REVISION_MINOR));
}

// Bottom-up sends only identify and feature pages and skips the rescan. It publishes the firmware
// version but leaves the controller status absent.
TEST_F(ControllerInfoVisit, BottomUpSendsOnlyIdentifyAndFeaturePages) {
    Load("controller-info.json");
    DevicePtr c = Controller(0, AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
    CommandLayerTest::CountingDeviceIo io;
    const Core::OperationReturn result = Visit(c, 2);
    EXPECT_EQ("ATTR_VALUE_STATUS_SUCCESS", result.GetAttribute(QM::ATTR_NAME_STATUS));
    EXPECT_EQ((std::vector<int>{0x11, 0x61}), Opcodes(io));
    EXPECT_EQ(io.sent.size(), static_cast<std::size_t>(io.calls)); // no rescan
    EXPECT_EQ("1.50", Attr(*c, AC::ATTR_NAME_FIRMWARE_VERSION));
    EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_STATUS));

    // With bus scans off a top-down visit does not rescan either.
    Operations::SetBusScansAllowed(false, false);
    CommandLayerTest::CountingDeviceIo quiet;
    Visit(c);
    EXPECT_EQ(quiet.sent.size(), static_cast<std::size_t>(quiet.calls));
    Operations::SetBusScansAllowed(true, true);
}

// In the states file, port 5 fails identify and port 4 fails subsystem information 0x66.
TEST_F(ControllerInfoVisit, FailedReads) {
    Load("controller-info-states.json");
    // Identify fails: nothing else is sent, the failure is the result's.
    {
        DevicePtr c = Controller(5, AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
        CommandLayerTest::CountingDeviceIo io;
        const Core::OperationReturn result = Visit(c);
        // Only identify is sent. The controller gets a communication-error state with status
        // NOT_OK, and neither a firmware version nor a marketing name.
        EXPECT_EQ((std::vector<int>{0x11}), Opcodes(io));
        EXPECT_NE("ATTR_VALUE_STATUS_SUCCESS", result.GetAttribute(QM::ATTR_NAME_STATUS));
        EXPECT_EQ("ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR",
                  Attr(*c, AC::ATTR_NAME_CONTROLLER_STATE));
        EXPECT_EQ("ATTR_VALUE_STATUS_NOT_OK", Attr(*c, AC::ATTR_NAME_STATUS));
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_FIRMWARE_VERSION));
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_MARKETING_NAME));
    }
    // Subsystem information fails: the four reads after it are not sent.
    {
        DevicePtr c = Controller(4, AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
        CommandLayerTest::CountingDeviceIo io;
        const Core::OperationReturn result = Visit(c);
        // Port 4 sends only identify and 0x66. The marketing name from the name table is already
        // published by then, the cache-operations flag from later reads stays absent, and the
        // result is FAILURE.
        EXPECT_EQ((std::vector<int>{0x11, 0x66}), Opcodes(io));
        EXPECT_EQ("ATTR_VALUE_STATUS_FAILURE", result.GetAttribute(QM::ATTR_NAME_STATUS));
        EXPECT_EQ("ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR",
                  Attr(*c, AC::ATTR_NAME_CONTROLLER_STATE));
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_CACHE_OPERATIONS_SUPPORTED));
        EXPECT_EQ("QJ Ravelin K100 Controller", Attr(*c, AC::ATTR_NAME_MARKETING_NAME));
    }
}

TEST_F(ControllerInfoVisit, ControllerStates) {
    Load("controller-info-states.json");
    const std::string k100 = AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100;
    struct Row {
        const char* what;
        int port;
        std::string name;
        bool modeUnknown; // as the mode publisher reports a mode it does not know
        std::string state;
        bool mainReadsSent;
    };
    // Ports 0 to 2 give a K100 the ZMR, mode and version states. Port 3 gives no state to a K100
    // at 2.04 but does give states to GENERIC and TALVORK, so the same answers lead to different
    // states by name alone.
    const Row rows[] = {
        {"dirty cache, then ZMR", 0, k100, false,
         "ATTR_VALUE_CONTROLLER_STATE_UNSUPPORTED_ZMR_MODE", true},
        {"mode byte 5", 1, k100, true, "ATTR_VALUE_CONTROLLER_STATE_UNSUPPORTED_CONTROLLER_MODE",
         false},
        {"byte 82 is 21", 2, k100, false,
         "ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_ZIVOZUDIZO_VERSION", false},
        {"generic", 3, AC::ATTR_VALUE_CONTROLLER_NAME_GENERIC, false,
         "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_RECOGNIZED", false},
        // A known family: the state leaves the main reads to run.
        {"talvork at 2.04", 3, AC::ATTR_VALUE_CONTROLLER_NAME_TALVORK, false,
         "ATTR_VALUE_CONTROLLER_STATE_VOLSTANE_204_FIRMWARE_NEEDS_UPGRADE", true},
        {"k100 at 2.04", 3, k100, false, "-", true},
    };
    for (const Row& r : rows) {
        DevicePtr c = Controller(r.port, r.name);
        if (r.modeUnknown)
            Core::AttributeSubscriber::SetStringAttribute(*c, AC::ATTR_NAME_CONTROLLER_MODE,
                                                          AC::ATTR_VALUE_CONTROLLER_MODE_UNKNOWN);
        CommandLayerTest::CountingDeviceIo io;
        const Core::OperationReturn result = Visit(c);
        // Every row's result is SUCCESS: a controller state is reported through attributes, not
        // through the operation's status.
        EXPECT_EQ("ATTR_VALUE_STATUS_SUCCESS", result.GetAttribute(QM::ATTR_NAME_STATUS)) << r.what;
        EXPECT_EQ(r.state, Attr(*c, AC::ATTR_NAME_CONTROLLER_STATE)) << r.what;
        EXPECT_EQ(r.state == "-" ? "ATTR_VALUE_STATUS_OK" : "ATTR_VALUE_STATUS_NOT_OK",
                  Attr(*c, AC::ATTR_NAME_STATUS))
            << r.what;
        const std::vector<int> sent = Opcodes(io);
        // The presence of 0x66 in the sent list shows whether the visit went on to its main reads
        // after the state was set.
        EXPECT_EQ(r.mainReadsSent, std::find(sent.begin(), sent.end(), 0x66) != sent.end())
            << r.what;
    }
}

// LogDroppedRead writes exactly one line naming the opcode in hex, the request word as eight hex
// digits, and the failed status text.
TEST(ControllerInfoPublishers, ADroppedReadLeavesOneDebugLine) {
    CommandLayerTest::CapturedLog log;
    Core::OperationReturn failed(QM::ATTR_VALUE_STATUS_FAILURE);
    // Opcode 0xEE and request 3 appear as "0xEE" and "0x00000003" in the logged line.
    Operations::LogDroppedRead(0xEE, 3, failed);
    EXPECT_EQ(1, log.Count("Controller read 0xEE (request 0x00000003) dropped: "
                           "ATTR_VALUE_STATUS_FAILURE"));
}


} // namespace
