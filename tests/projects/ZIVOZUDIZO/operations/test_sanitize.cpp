// The sanitize capabilities and erase progress of a drive, read from the
// controller's answers or straight from a stub drive that answers SCSI and
// ATA commands from tables and records what reached it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/operations/sanitize.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/server.h"
#include "tests/fixtures/senseForms.h"
#include "tests/projects/ZIVOZUDIZO/operations/sanitizetestsupport.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
using Bytes = std::vector<std::uint8_t>;

using SanitizeTest::SanitizeMasks;
using SanitizeTest::SanitizeStubController;
using SanitizeTest::SanitizeStubDrive;
using SanitizeTest::SanitizeTree;

// A sanitize page (VPD D0h / ATA log D0h) of 38h bytes after the header.
Bytes SanitizePage(std::uint8_t methods, std::uint8_t length = 0x38) {
    // The page is 60 bytes, so the default length 38h plus the four header bytes fills it exactly
    // (4 + 56 = 60). Passing another length leaves the buffer size alone, and the wrong-length
    // rows expect such a page to read as absent. The three times are written high byte first at 28
    // to 33 and the method bits at byte 42.
    Bytes page(60, 0);
    page[1] = 0xD0;
    page[3] = length;
    page[28] = 0x01; // overwrite time 0x0102
    page[29] = 0x02;
    page[30] = 0x03; // block erase time 0x0304
    page[31] = 0x04;
    page[32] = 0x05; // crypto scramble time 0x0506
    page[33] = 0x06;
    page[42] = methods;
    return page;
}

// Byte 3 holds the count of codes and the codes follow from byte 4. A caller can lower byte 3
// afterwards to push trailing codes outside the list, as the beyond-the-length row does.
Bytes SupportedPages(std::initializer_list<std::uint8_t> codes) {
    Bytes page = {0x00, 0x00, 0x00, static_cast<std::uint8_t>(codes.size())};
    page.insert(page.end(), codes.begin(), codes.end());
    return page;
}

// The REPORT SUPPORTED OPERATION CODES answer, reporting option 2.
Bytes OneCommand(std::uint8_t support, std::uint8_t cdbByte1Usage) {
    // Byte 1 carries the SUPPORT value the rows vary: going by the expectations, 3 counts while 1
    // and 5 do not. Byte 4 holds the SANITIZE operation code 48h, and byte 5 the usage bits for
    // CDB byte 1, where 20h is the bit the rows expect to turn on unrestricted exit.
    Bytes answer(16, 0);
    answer[1] = support;
    answer[3] = 16;
    answer[4] = 0x48;
    answer[5] = cdbByte1Usage;
    return answer;
}

// One expected value per capability getter, in the order ExpectSanitize checks them. time is what
// GetEraseTime must return and cryptoTime what GetCryptoEraseTime must return.
struct SanitizeResult {
    bool supported, crypto, block, overwrite, page, unrestricted;
    std::uint16_t time, cryptoTime;
};

// Each check is tagged with the row's label, so a failure inside a table loop names its case
// rather than an index.
void ExpectSanitize(const Operations::Sanitize& s, const SanitizeResult& e, const char* what) {
    EXPECT_EQ(e.supported, s.IsSanitizeSupported()) << what;
    EXPECT_EQ(e.crypto, s.IsCryptoScrambleSupported()) << what;
    EXPECT_EQ(e.block, s.IsBlockEraseSupported()) << what;
    EXPECT_EQ(e.overwrite, s.IsOverwriteSupported()) << what;
    EXPECT_EQ(e.page, s.IsSanitizePagePresent()) << what;
    EXPECT_EQ(e.unrestricted, s.IsUnrestrictedExitSupported()) << what;
    EXPECT_EQ(e.time, s.GetEraseTime()) << what;
    EXPECT_EQ(e.cryptoTime, s.GetCryptoEraseTime()) << what;
}

// Builds a zeroed 3072-byte record with the method bits at 1866 and the lock bits at 2552. Each
// given word is stored low byte first at its offset; for example {1942, 120} puts 78h at 1942 and
// 00h at 1943.
Bytes IdentifyRecord(std::initializer_list<std::pair<std::size_t, std::uint16_t>> words,
                     std::uint8_t methods, std::uint8_t locks) {
    Bytes record(3072, 0);
    record[1866] = methods;
    record[2552] = locks;
    for (const auto& w : words) {
        record[w.first] = static_cast<std::uint8_t>(w.second);
        record[w.first + 1] = static_cast<std::uint8_t>(w.second >> 8);
    }
    return record;
}

// Every row runs twice: once with the record handed in, once with the class fetching it through
// the controller. Both runs must give the same capabilities and lock results.
TEST(SanitizeCapabilities, FromTheIdentifyRecord) {
    struct Row {
        const char* what;
        std::uint8_t methods, locks;
        std::uint16_t overwriteTime, blockTime, cryptoTime;
        SanitizeResult expected;
        int lockState;
        bool freeze, antifreeze, freezeError, antifreezeError;
    };
    // Method byte 03h with overwrite time 7 expects an erase time of 7. Method 02h with overwrite
    // time 0 expects the block erase time 120, so a zero overwrite time falls through to the block
    // time. 80h alone is expected to mean nothing is supported.
    const Row rows[] = {
        {"80h: not supported though nonzero",
         0x80,
         0,
         0,
         0,
         0,
         {false, false, false, false, false, false, 0, 0},
         0,
         false,
         false,
         false,
         false},
        {"21h: overwrite and a sanitize page",
         0x21,
         0,
         0,
         0,
         0,
         {true, false, false, true, true, false, 0, 0},
         0,
         false,
         false,
         false,
         false},
        {"all methods, unrestricted",
         0x17,
         0,
         0,
         0,
         0,
         {true, true, true, true, false, true, 0, 0},
         0,
         false,
         false,
         false,
         false},
        {"overwrite time 0 falls to block erase time",
         0x02,
         0,
         0,
         120,
         0xFFFF,
         {true, false, true, false, false, false, 120, 0xFFFF},
         0,
         false,
         false,
         false,
         false},
        {"overwrite time wins",
         0x03,
         0,
         7,
         120,
         9,
         {true, false, true, true, false, false, 7, 9},
         0,
         false,
         false,
         false,
         false},
        {"freeze lock held, both supported",
         0x01,
         0x07,
         0,
         0,
         0,
         {true, false, false, true, false, false, 0, 0},
         1,
         true,
         true,
         false,
         false},
        {"anti-freeze lock, both errors",
         0x01,
         0x38,
         0,
         0,
         0,
         {true, false, false, true, false, false, 0, 0},
         2,
         false,
         false,
         true,
         true},
        {"lock bits 3: unknown",
         0x01,
         0x0C,
         0,
         0,
         0,
         {true, false, false, true, false, false, 0, 0},
         3,
         false,
         false,
         false,
         false},
    };
    for (const Row& row : rows) {
        const Bytes record = IdentifyRecord(
            {{1940, row.overwriteTime}, {1942, row.blockTime}, {1944, row.cryptoTime}}, row.methods,
            row.locks);
        // Once from the caller's record, once sent by the class itself.
        for (int sends = 0; sends < 2; ++sends) {
            // A fresh tree per pass keeps the sent counts of the two passes apart.
            SanitizeTree t;
            t.ControllerSanitize();
            // The identify answer is registered even for the pass that hands the record in. That
            // way the sent count, not a missing answer, shows that pass issued no 15h command.
            t.controller->answers[0x15] = record;
            // With sends 0 the record is given along with the flag true and must be used as is.
            // With sends 1 the class fetches the record itself through the controller.
            std::unique_ptr<Operations::Sanitize> s(
                sends ? new Operations::Sanitize(*t.drive)
                      : new Operations::Sanitize(
                            *t.drive, Operations::AnswerView(record.data(), record.size()), true));
            ExpectSanitize(*s, row.expected, row.what);
            EXPECT_EQ(row.lockState, s->GetLockState()) << row.what;
            EXPECT_EQ(row.freeze, s->IsLockFreezeSupported()) << row.what;
            EXPECT_EQ(row.antifreeze, s->IsLockAntifreezeSupported()) << row.what;
            EXPECT_EQ(row.freezeError, s->HasFreezeError()) << row.what;
            EXPECT_EQ(row.antifreezeError, s->HasAntifreezeError()) << row.what;
            // sent[0x15] counts identify requests reaching the controller: 0 when the record is
            // supplied, 1 when the class fetches it.
            EXPECT_EQ(sends, t.controller->sent[0x15]) << row.what;
            // In controller mode no SCSI or ATA command may go to the drive directly, in either
            // pass.
            EXPECT_TRUE(t.drive->scsiOps.empty() && t.drive->ataOps.empty()) << row.what;
            // A page present makes the drive whitelisted without the list.
            EXPECT_EQ(row.expected.page, s->IsWhitelistedDrive(std::string(40, ' '))) << row.what;
        }
    }
}

TEST(SanitizeCapabilities, FailedIdentifyReadsAsZeroRecord) {
    // This record sets methods, locks and an overwrite time. The all-false expectations therefore
    // show that the false flag makes the class ignore the record entirely rather than read part of
    // it.
    const Bytes record = IdentifyRecord({{1940, 5}}, 0x17, 0x0B);
    SanitizeTree t;
    t.ControllerSanitize();
    Operations::Sanitize fromVisit(*t.drive, Operations::AnswerView(record.data(), record.size()),
                                   false);
    ExpectSanitize(fromVisit, {false, false, false, false, false, false, 0, 0}, "visit's record");
    EXPECT_EQ(0, fromVisit.GetLockState());
    // No identify answer: the command fails.
    Operations::Sanitize sent(*t.drive);
    ExpectSanitize(sent, {false, false, false, false, false, false, 0, 0}, "own command");
    EXPECT_EQ(0, sent.GetLockState());
}

TEST(SanitizeCapabilities, WhitelistTable) {
    SanitizeTree t;
    Operations::Sanitize s(*t.drive);
    std::string padded = "ZVD0960S1";
    padded.resize(40, ' ');
    std::string prefixed = "QJ ZVD0960S1";
    prefixed.resize(40, ' ');
    // The padded prefixed form and the bare form must match, while the bare form padded to 40 must
    // not. Any change to how whitespace is handled in the table lookup shows up here.
    EXPECT_TRUE(s.IsWhitelistedDrive(prefixed));
    EXPECT_FALSE(s.IsWhitelistedDrive(padded)); // compared whole, untrimmed
    EXPECT_FALSE(s.IsWhitelistedDrive("QJ ZVD0960S2"));
    EXPECT_TRUE(s.IsWhitelistedDrive("ZVD0960S1"));
}

TEST(SanitizeCapabilities, ScsiTable) {
    struct Row {
        const char* what;
        std::string interfaceText;
        std::function<void(SanitizeStubDrive&)> setUp;
        SanitizeResult expected;
    };
    // Method byte 0Eh is read differently per interface. SSD expects crypto and block erase with
    // the block time 0304h, HDD expects crypto and overwrite with the overwrite time 0102h, and an
    // unknown interface expects crypto alone with an erase time of 0.
    const Row rows[] = {
        {"SAS SSD, byte 42 = 0Eh: crypto and block erase",
         PD::ATTR_VALUE_INTERFACE_SAS_SSD,
         [](SanitizeStubDrive& d) {
             d.vpd[0x00] = SupportedPages({0x00, 0x80, 0xD0});
             d.vpd[0xD0] = SanitizePage(0x0E);
         },
         {true, true, true, false, true, false, 0x0304, 0x0506}},
        {"SAS HDD, byte 42 = 0Eh: crypto and overwrite",
         PD::ATTR_VALUE_INTERFACE_SAS_4K,
         [](SanitizeStubDrive& d) {
             d.vpd[0x00] = SupportedPages({0xD0});
             Bytes page = SanitizePage(0x0E);
             // Byte 46 is expected to turn on unrestricted exit for this HDD row, where overwrite
             // is one of the counted methods.
             page[46] = 1; // unrestricted with overwrite
             d.vpd[0xD0] = page;
         },
         {true, true, false, true, true, true, 0x0102, 0x0506}},
        {"unknown interface: crypto only",
         PD::ATTR_VALUE_INTERFACE_UNKNOWN,
         [](SanitizeStubDrive& d) {
             d.vpd[0x00] = SupportedPages({0xD0});
             Bytes page = SanitizePage(0x0E);
             // Byte 47 is set, but block erase is not a method for this interface, so unrestricted
             // exit stays off.
             page[47] = 1; // block erase unrestricted, not counted
             d.vpd[0xD0] = page;
         },
         {true, true, false, false, true, false, 0, 0x0506}},
        {"page present without methods",
         PD::ATTR_VALUE_INTERFACE_SAS,
         [](SanitizeStubDrive& d) {
             d.vpd[0x00] = SupportedPages({0xD0});
             // A listed, well-formed page with method byte 0 still counts as present, yet no
             // method is supported.
             d.vpd[0xD0] = SanitizePage(0x00);
         },
         {false, false, false, false, true, false, 0, 0}},
        {"no D0h listed: service action 2 only",
         PD::ATTR_VALUE_INTERFACE_SAS,
         [](SanitizeStubDrive& d) {
             // D0h is left out of the list, so the stored page must never be requested and the
             // operation codes decide.
             d.vpd[0x00] = SupportedPages({0x00, 0x80});
             d.vpd[0xD0] = SanitizePage(0x0E); // not asked for
             // Here the entry for 3 reports SUPPORT 1 and is not counted, so only block erase from
             // service action 2 is expected. The usage byte 0 on that entry leaves unrestricted
             // exit off.
             d.opCodes[3] = OneCommand(1, 0x20);
             d.opCodes[2] = OneCommand(3, 0x00);
         },
         {true, false, true, false, false, false, 0, 0}},
        {"D0h of the wrong length: operation codes, AUSE usage",
         PD::ATTR_VALUE_INTERFACE_SAS,
         [](SanitizeStubDrive& d) {
             d.vpd[0x00] = SupportedPages({0xD0});
             // Length 34h instead of 38h makes the page unusable, so the class is expected to fall
             // back to the operation codes even though D0h is listed.
             d.vpd[0xD0] = SanitizePage(0x0E, 0x34);
             d.opCodes[3] = OneCommand(3, 0x20);
             d.opCodes[1] = OneCommand(5, 0x20); // SUPPORT 5 does not count
         },
         {true, true, false, false, false, true, 0, 0}},
        {"D0h beyond the listed length",
         PD::ATTR_VALUE_INTERFACE_SAS,
         [](SanitizeStubDrive& d) {
             Bytes list = SupportedPages({0x00, 0x80, 0xD0});
             // With the count cut to 2, only 00h and 80h lie inside the list, so D0h in the third
             // slot must be ignored. No operation codes are set either, so nothing is supported.
             list[3] = 2;
             d.vpd[0x00] = list;
             d.vpd[0xD0] = SanitizePage(0x0E);
         },
         {false, false, false, false, false, false, 0, 0}},
    };
    for (const Row& row : rows) {
        SanitizeTree t;
        t.Direct(PD::ATTR_VALUE_PROTOCOL_SAS, row.interfaceText);
        row.setUp(*t.drive);
        Operations::Sanitize s(*t.drive);
        ExpectSanitize(s, row.expected, row.what);
        // Every SCSI row expects lock state 3, the same value the unknown-lock row of the identify
        // table gets.
        EXPECT_EQ(3, s.GetLockState()) << row.what;
        // On the direct path no identify request goes through the controller.
        EXPECT_EQ(0, t.controller->sent[0x15]) << row.what;
    }
}

TEST(SanitizeCapabilities, AtaTable) {
    auto directory = [](std::uint16_t d0Pages) {
        // The log directory keeps one word per log address, so the page count for log D0h sits at
        // byte D0h × 2 = 416. Only the low byte is set, which is enough for the 0 and 1 the rows
        // use.
        Bytes page(512, 0);
        page[416] = static_cast<std::uint8_t>(d0Pages);
        return page;
    };
    auto identifyWord59 = [](std::uint8_t high) {
        // Byte 119 is the high byte of word 59 (59 × 2 + 1 = 119), which the fallback rows fill.
        Bytes data(512, 0);
        data[119] = high;
        return data;
    };
    struct Row {
        const char* what;
        std::string interfaceText;
        std::function<void(SanitizeStubDrive&)> setUp;
        SanitizeResult expected;
    };
    const Row rows[] = {
        {"SATA log D0h: overwrite",
         PD::ATTR_VALUE_INTERFACE_SATA,
         [&](SanitizeStubDrive& d) {
             d.logs[{0x00, 0}] = directory(1);
             Bytes page = SanitizePage(0x02);
             page.resize(512, 0);
             d.logs[{0xD0, 0}] = page;
         },
         {true, false, false, true, true, false, 0x0102, 0}},
        {"SATA 4K log D0h with overwrite: no method",
         PD::ATTR_VALUE_INTERFACE_SATA_4K,
         [&](SanitizeStubDrive& d) {
             d.logs[{0x00, 0}] = directory(1);
             d.logs[{0xD0, 0}] = SanitizePage(0x02);
             // The identify data is set but not asked for, because D0h is listed with the right
             // length. The 4K interface still expects no method from the overwrite bit, while the
             // page counts as present.
             d.identify = identifyWord59(0xE0); // not asked
         },
         {false, false, false, false, true, false, 0, 0}},
        {"SATA SSD log D0h: block erase and crypto",
         PD::ATTR_VALUE_INTERFACE_SATA_SSD,
         [&](SanitizeStubDrive& d) {
             d.logs[{0x00, 0}] = directory(1);
             Bytes page = SanitizePage(0x0E);
             // Byte 48 is expected to turn on unrestricted exit for this SSD row, where block
             // erase and crypto are the methods.
             page[48] = 1;
             d.logs[{0xD0, 0}] = page;
         },
         {true, true, true, false, true, true, 0x0304, 0x0506}},
        {"no D0h in the directory: IDENTIFY DEVICE word 59",
         PD::ATTR_VALUE_INTERFACE_SATA,
         [&](SanitizeStubDrive& d) {
             d.logs[{0x00, 0}] = directory(0);
             d.logs[{0xD0, 0}] = SanitizePage(0x02);
             // With a directory count of 0 the log page is not read. The expectations then come
             // from word 59 alone, and page stays false.
             d.identify = identifyWord59(0xA0);
         },
         {true, true, true, false, false, true, 0, 0}},
        {"D0h of the wrong length: IDENTIFY DEVICE overwrite",
         PD::ATTR_VALUE_INTERFACE_SATA,
         [&](SanitizeStubDrive& d) {
             d.logs[{0x00, 0}] = directory(1);
             // Length 30h fails the length check, so word 59 supplies the methods, as in the row
             // above.
             d.logs[{0xD0, 0}] = SanitizePage(0x02, 0x30);
             d.identify = identifyWord59(0x40);
         },
         {true, false, false, true, false, true, 0, 0}},
        {"nothing answers",
         PD::ATTR_VALUE_INTERFACE_SATA,
         [](SanitizeStubDrive&) {},
         {false, false, false, false, false, false, 0, 0}},
    };
    for (const Row& row : rows) {
        SanitizeTree t;
        t.Direct(PD::ATTR_VALUE_PROTOCOL_SATA, row.interfaceText);
        row.setUp(*t.drive);
        // Each row builds a fresh tree and drive, so stub tables and recorded commands start
        // empty.
        Operations::Sanitize s(*t.drive);
        ExpectSanitize(s, row.expected, row.what);
    }
}

TEST(SanitizeCapabilities, DirectAccessNeedsBothMasksAndTheFamily) {
    struct Row {
        const char* what;
        const char* family;
        bool sanitizeMask, directMask, allowed;
    };
    const Row rows[] = {
        {"BRIXELLA", AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA, true, true, true},
        {"PASKOVANE", AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE, true, true, true},
        {"other family", AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL, true, true, false},
        {"sanitize mask off", AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA, false, true,
         false},
        {"direct mask off", AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PASKOVANE, true, false,
         false},
    };
    // SetCapabilityMask changes settings shared across the process, so every row sets both masks
    // instead of relying on the previous row's values.
    for (const Row& row : rows) {
        SanitizeTree t;
        t.Direct(PD::ATTR_VALUE_PROTOCOL_SAS, PD::ATTR_VALUE_INTERFACE_SAS);
        // Only the firmware family varies between rows with both masks on. BRIXELLA and PASKOVANE
        // are expected to allow direct access, and any other family is not.
        t.Set(*t.controller, AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, row.family);
        Operations::SetCapabilityMask(Operations::CapabilityMask::SANITIZE_SUPPORT,
                                      row.sanitizeMask);
        Operations::SetCapabilityMask(Operations::CapabilityMask::DIRECT_ACCESS_SANITIZE_SUPPORT,
                                      row.directMask);
        // Operation code entry 1 with SUPPORT 3 is the only capability source, so expected
        // sanitize support equals whether direct access was allowed.
        t.drive->opCodes[1] = OneCommand(3, 0);
        Operations::Sanitize s(*t.drive);
        EXPECT_EQ(row.allowed, s.IsDirectAccessAllowed()) << row.what;
        EXPECT_EQ(row.allowed, s.IsSanitizeSupported()) << row.what;
        // Construction is expected to send SCSI commands only when direct access is allowed.
        EXPECT_EQ(row.allowed, !t.drive->scsiOps.empty()) << row.what;
        // The outputs are not checked here; only whether the status read reached the drive
        // matters.
        std::string status = "x";
        std::uint16_t percent = 7;
        std::string eraseStatus, pattern;
        // Clearing the record before GetEraseStatus separates the status read from what
        // construction sent.
        t.drive->scsiOps.clear();
        s.GetEraseStatus(status, eraseStatus, pattern, percent);
        EXPECT_EQ(row.allowed, !t.drive->scsiOps.empty()) << row.what;
    }
}

TEST(SanitizeCapabilities, DriveWithoutControllerReadsNothing) {
    // The drive is held by node and gets only its protocol attribute; it is never placed under a
    // controller.
    SanitizeMasks masks;
    SanitizeStubDrive* drive = new SanitizeStubDrive;
    DevicePtr node(drive);
    Core::AttributeSubscriber::SetStringAttribute(*drive, PD::ATTR_NAME_PROTOCOL,
                                                  PD::ATTR_VALUE_PROTOCOL_SAS);
    Operations::Sanitize s(*drive);
    // With no controller above the drive, neither the controller path nor the direct path is
    // available.
    EXPECT_FALSE(s.IsControllerSanitize());
    EXPECT_FALSE(s.IsDirectAccessAllowed());
    EXPECT_FALSE(s.IsSanitizeSupported());
    // With no controller the lock state is expected to be 3, as for the SCSI rows.
    EXPECT_EQ(3, s.GetLockState());
    std::string status, eraseStatus, pattern;
    std::uint16_t percent = 0;
    s.GetEraseStatus(status, eraseStatus, pattern, percent);
    // status starts empty and stays empty, and no command reaches the drive.
    EXPECT_EQ("", status);
    EXPECT_TRUE(drive->scsiOps.empty());
}

// ---- erase progress ---------------------------------------------------------

struct EraseOutputs {
    // The outputs start at sentinels, so a row expecting "-" or 999 means GetEraseStatus must
    // leave that output untouched.
    std::string status = "-", eraseStatus = "-", pattern = "-";
    std::uint16_t percent = 999;
};

// A BMIC 0xE5 answer: the word table at `tableAt`, `count` words, present
// flag as given.
Bytes EraseProgressAnswer(std::uint32_t tableAt, std::uint16_t count, std::uint32_t present,
                          std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> words) {
    // The 1024-byte answer carries the table offset at 0 (4 bytes), the word count at 8 (2 bytes),
    // the value 1024 at 12 and the present flag at 16, all low byte first. Word n of the table
    // lands at tableAt + 2n.
    Bytes answer(1024, 0);
    // put writes through at(), so a word placed past byte 1023 throws instead of writing outside
    // the buffer. The outside-the-answer row passes no words.
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            answer.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, tableAt, 4);
    put(8, count, 2);
    put(12, 1024, 4);
    put(16, present, 4);
    for (const auto& w : words)
        put(tableAt + 2u * w.first, w.second, 2);
    return answer;
}

TEST(DriveEraseStatus, ControllerWords) {
    const std::string inProgress = PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS;
    struct Row {
        const char* what;
        bool answers;
        Bytes answer;
        const char *status, *eraseStatus, *pattern;
        std::uint16_t percent;
    };
    // Every row writes word 3, the entry the expected results come from. In 3A62h the high byte
    // 3Ah = 58 is the expected percent, just as 6403h gives 100 and 0A06h gives 10. The low byte
    // carries the state and pattern the labels name.
    const Row rows[] = {
        {"3A62h: erasing, pattern 4, 58 percent", true,
         EraseProgressAnswer(64, 8, 1, {{3, 0x3A62}}), PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS,
         PD::ATTR_VALUE_ERASE_STATUS_ERASING, PD::ATTR_VALUE_ERASE_PATTERN_4, 58},
        {"0094h: failed, pattern untouched", true, EraseProgressAnswer(64, 8, 1, {{3, 0x0094}}),
         PD::ATTR_VALUE_STATUS_ERASE_FAILED, PD::ATTR_VALUE_ERASE_STATUS_FAILED, "-", 0},
        {"queued, sanitize by block erase", true, EraseProgressAnswer(64, 8, 1, {{3, 0x0589}}),
         PD::ATTR_VALUE_STATUS_QUEUED_FOR_ERASE, PD::ATTR_VALUE_ERASE_STATUS_QUEUED_FOR_ERASE,
         PD::ATTR_VALUE_ERASE_PATTERN_BLOCK_ERASE, 5},
        {"erasing, sanitize method 3", true, EraseProgressAnswer(64, 8, 1, {{3, 0x00BA}}),
         PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, PD::ATTR_VALUE_ERASE_STATUS_ERASING,
         PD::ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN, 0},
        {"erasing, pattern 7 reads as 2", true, EraseProgressAnswer(64, 8, 1, {{3, 0x01E2}}),
         PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, PD::ATTR_VALUE_ERASE_STATUS_ERASING,
         PD::ATTR_VALUE_ERASE_PATTERN_2, 1},
        {"erasing, unmap", true, EraseProgressAnswer(64, 8, 1, {{3, 0x64C2}}),
         PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, PD::ATTR_VALUE_ERASE_STATUS_ERASING,
         PD::ATTR_VALUE_ERASE_PATTERN_UNMAP, 100},
        {"completed", true, EraseProgressAnswer(64, 8, 1, {{3, 0x6403}}),
         PD::ATTR_VALUE_STATUS_ERASE_COMPLETED, PD::ATTR_VALUE_ERASE_STATUS_COMPLETED, "-", 100},
        {"aborted", true, EraseProgressAnswer(64, 8, 1, {{3, 0x0005}}),
         PD::ATTR_VALUE_STATUS_ERASE_ABORTED, PD::ATTR_VALUE_ERASE_STATUS_ABORTED, "-", 0},
        {"state 6: still erasing", true, EraseProgressAnswer(64, 8, 1, {{3, 0x0A06}}),
         PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, PD::ATTR_VALUE_ERASE_STATUS_ERASING, "-", 10},
        {"drive number beyond the table", true, EraseProgressAnswer(64, 3, 1, {{3, 0x3A62}}),
         PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, "-", "-", 999},
        {"table not present", true, EraseProgressAnswer(64, 8, 0, {{3, 0x3A62}}),
         PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, "-", "-", 999},
        {"table outside the answer", true, EraseProgressAnswer(1016, 8, 1, {}),
         PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, "-", "-", 999},
        {"command fails", false, Bytes(), PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, "-", "-", 999},
    };
    for (const Row& row : rows) {
        SanitizeTree t;
        t.ControllerSanitize();
        // Without an answer the E5h command fails. As with the out-of-range rows, status still
        // reads as erase in progress while the other three outputs keep their sentinels. For the
        // outside row, the table would end at 1016 + 8 × 2 = 1032, past the answer's 1024 bytes.
        if (row.answers)
            t.controller->answers[0xE5] = row.answer;
        Operations::Sanitize s(*t.drive);
        EraseOutputs out;
        s.GetEraseStatus(out.status, out.eraseStatus, out.pattern, out.percent);
        EXPECT_EQ(row.status, out.status) << row.what;
        EXPECT_EQ(row.eraseStatus, out.eraseStatus) << row.what;
        EXPECT_EQ(row.pattern, out.pattern) << row.what;
        EXPECT_EQ(row.percent, out.percent) << row.what;
        // In controller mode the erase progress comes only from the E5h answer; the drive receives
        // no SCSI or ATA command.
        EXPECT_TRUE(t.drive->scsiOps.empty() && t.drive->ataOps.empty()) << row.what;
    }
}

// Builds fixed-format sense with response code 70h and additional length 10. The key goes at byte
// 2, ASC and ASCQ at 12 and 13, SKSV is set in byte 15, and the progress value is written high
// byte first in 16 and 17.
Bytes FixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::uint16_t progress) {
    Bytes sense(18, 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    sense[15] = 0x80;
    sense[16] = static_cast<std::uint8_t>(progress >> 8);
    sense[17] = static_cast<std::uint8_t>(progress);
    return sense;
}

TEST(DriveEraseStatus, ScsiSenseTable) {
    // The progress indication counts only with SKSV set.
    Bytes withoutSksv = FixedSense(2, 0x04, 0x1B, 0x8000);
    // Only the SKSV bit is cleared. The row expects in-progress with percent 0 rather than the
    // sentinel, so the percent is still written when the progress field is not marked valid.
    withoutSksv[15] = 0;
    using SenseForms::Form;
    struct Row {
        const char* what;
        Bytes sense;
        const char *status, *eraseStatus, *pattern;
        std::uint16_t percent;
    };
    // The percent rows fit progress × 100 / FFFFh truncated: 8000h gives 50, FFFFh gives 100, and
    // 0 gives 0. The descriptor rows expect the same results from the other sense form.
    const Row rows[] = {
        {"progress 8000h", FixedSense(2, 0x04, 0x1B, 0x8000),
         PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, PD::ATTR_VALUE_ERASE_STATUS_ERASING,
         PD::ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN, 50},
        {"progress FFFFh", FixedSense(2, 0x04, 0x1B, 0xFFFF),
         PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, PD::ATTR_VALUE_ERASE_STATUS_ERASING,
         PD::ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN, 100},
        {"progress 0", FixedSense(2, 0x04, 0x1B, 0), PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS,
         PD::ATTR_VALUE_ERASE_STATUS_ERASING, PD::ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN, 0},
        {"sanitize failed", FixedSense(3, 0x31, 0x03, 0), PD::ATTR_VALUE_STATUS_ERASE_FAILED,
         PD::ATTR_VALUE_ERASE_STATUS_SANITIZE_FAILED, "-", 999},
        {"other not ready", FixedSense(2, 0x04, 0x01, 0x8000), "-", "-", "-", 999},
        {"no sense", FixedSense(0, 0, 0, 0), "-", "-", "-", 999},
        {"command fails", Bytes(), "-", "-", "-", 999},
        {"progress without SKSV", withoutSksv, PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS,
         PD::ATTR_VALUE_ERASE_STATUS_ERASING, PD::ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN, 0},
        {"descriptor sense, progress 8000h",
         SenseForms::Make(Form::Descriptor, 2, 0x04, 0x1B, 0x8000),
         PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, PD::ATTR_VALUE_ERASE_STATUS_ERASING,
         PD::ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN, 50},
        {"descriptor sense, sanitize failed", SenseForms::Make(Form::Descriptor, 3, 0x31, 0x03),
         PD::ATTR_VALUE_STATUS_ERASE_FAILED, PD::ATTR_VALUE_ERASE_STATUS_SANITIZE_FAILED, "-", 999},
        {"descriptor sense, other not ready", SenseForms::Make(Form::Descriptor, 2, 0x04, 0x01),
         "-", "-", "-", 999},
    };
    for (const Row& row : rows) {
        SanitizeTree t;
        t.Direct(PD::ATTR_VALUE_PROTOCOL_SAS, PD::ATTR_VALUE_INTERFACE_SAS_SSD);
        Operations::Sanitize s(*t.drive);
        // Construction's commands are cleared so the check after the loop sees only the two status
        // reads.
        t.drive->scsiOps.clear();
        // The stub answers each sense request with this row's bytes; the empty vector is the row
        // labelled as a failing command.
        t.drive->sense = row.sense;
        // Read twice: the state a read sees stays, since no read sends a
        // SANITIZE.
        for (int pass = 0; pass < 2; ++pass) {
            EraseOutputs out;
            s.GetEraseStatus(out.status, out.eraseStatus, out.pattern, out.percent);
            EXPECT_EQ(row.status, out.status) << row.what;
            EXPECT_EQ(row.eraseStatus, out.eraseStatus) << row.what;
            EXPECT_EQ(row.pattern, out.pattern) << row.what;
            EXPECT_EQ(row.percent, out.percent) << row.what;
        }
        // 03h is REQUEST SENSE, sent once per pass and nothing else.
        EXPECT_EQ((std::vector<int>{0x03, 0x03}), t.drive->scsiOps) << row.what;
    }
}

TEST(DriveEraseStatus, AtaRegisterTable) {
    struct Row {
        const char* what;
        bool abort, countUpper;
        std::uint8_t senseCode;
        std::uint16_t flags, progress;
        const char *status, *eraseStatus, *pattern;
        std::uint16_t percent;
    };
    const char* const none = "-";
    // With both flags set (C000h), completed is expected. With neither, the erase status reads
    // unknown while status stays at its sentinel. An abort is expected as a sanitize failure.
    const Row rows[] = {
        {"ABORT, failure bits set", true, false, 0x72, 0, 0x0001,
         PD::ATTR_VALUE_STATUS_ERASE_FAILED, PD::ATTR_VALUE_ERASE_STATUS_SANITIZE_FAILED, none,
         999},
        {"count upper, fixed sense", false, true, 0x70, 0, 0x4000,
         PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, PD::ATTR_VALUE_ERASE_STATUS_ERASING,
         PD::ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN, 25},
        {"count upper, descriptor sense", false, true, 0x72, 0x4000, 0x4000, none, none, none, 999},
        {"count upper, progress FFFFh", false, true, 0x71, 0x4000, 0xFFFF, none, none, none, 999},
        {"completed", false, false, 0x72, 0x8000, 0x1234, PD::ATTR_VALUE_STATUS_OK,
         PD::ATTR_VALUE_ERASE_STATUS_COMPLETED, none, 999},
        {"completed wins over in progress", false, false, 0x72, 0xC000, 0x1234,
         PD::ATTR_VALUE_STATUS_OK, PD::ATTR_VALUE_ERASE_STATUS_COMPLETED, none, 999},
        {"in progress at 8000h", false, false, 0x72, 0x4000, 0x8000,
         PD::ATTR_VALUE_STATUS_ERASE_IN_PROGRESS, PD::ATTR_VALUE_ERASE_STATUS_ERASING,
         PD::ATTR_VALUE_ERASE_PATTERN_SANITIZE_UNKNOWN, 50},
        {"neither", false, false, 0x72, 0x0000, 0x8000, none, PD::ATTR_VALUE_ERASE_STATUS_UNKNOWN,
         none, 999},
    };
    for (const Row& row : rows) {
        SanitizeTree t;
        // A SATA protocol drive takes the ATA register path, and the status read is answered from
        // statusRegisters.
        t.Direct(PD::ATTR_VALUE_PROTOCOL_SATA, PD::ATTR_VALUE_INTERFACE_SATA_SSD_4K);
        Operations::Sanitize s(*t.drive);
        t.drive->ataOps.clear();
        std::uint8_t* r = t.drive->statusRegisters;
        // An abort sets ABRT (04h) in the error register and the ERR bit in status (51h);
        // otherwise status is 50h with no error.
        r[AtaReturned::kError] = row.abort ? 0x04 : 0x00;
        r[AtaReturned::kStatus] = row.abort ? 0x51 : 0x50;
        // COUNT carries the flags the rows vary, 8000h labelled completed and 4000h in progress.
        // LBA 15:0 carries the progress value, so 8000h gives 50 percent and 4000h gives 25.
        r[AtaReturned::kCountHigh] = static_cast<std::uint8_t>(row.flags >> 8);
        r[AtaReturned::kCountLow] = static_cast<std::uint8_t>(row.flags);
        r[AtaReturned::kLba15_8] = static_cast<std::uint8_t>(row.progress >> 8);
        r[AtaReturned::kLba7_0] = static_cast<std::uint8_t>(row.progress);
        // With 40h in LBA 47:40, in-progress is expected only with sense code 70h. With 72h or 71h
        // no output changes, even with the in-progress flag set.
        r[AtaReturned::kLba47_40] = row.countUpper ? 0x40 : 0x00;
        t.drive->senseCode = row.senseCode;
        for (int pass = 0; pass < 2; ++pass) {
            EraseOutputs out;
            s.GetEraseStatus(out.status, out.eraseStatus, out.pattern, out.percent);
            EXPECT_EQ(row.status, out.status) << row.what;
            EXPECT_EQ(row.eraseStatus, out.eraseStatus) << row.what;
            EXPECT_EQ(row.pattern, out.pattern) << row.what;
            EXPECT_EQ(row.percent, out.percent) << row.what;
        }
        // Two status reads, neither with the failure-clearing bit in COUNT.
        EXPECT_EQ((std::vector<int>{0xB400, 0xB400}), t.drive->ataOps) << row.what;
    }
}

} // namespace
