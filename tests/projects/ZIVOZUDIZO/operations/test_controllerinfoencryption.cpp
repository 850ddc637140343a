// Encryption, key management and managed self-encrypting drive status of a
// controller, against small simulated controllers written per case.

#include <gtest/gtest.h>


#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfoencryption.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/readarraycontrollerinfo.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"
#include "tests/fixtures/answerRecord.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;
using Operations::AnswerView;

// A little-endian record under construction.
using KeyRecord = answertest::Record<>;

// Feature-page buffer holding the given entries (page, subpage, length, data).
KeyRecord KeyPages(const std::vector<std::vector<std::uint8_t>>& entries) {
    // Entries are copied back to back from offset 4, and byte 2 gets the offset just past the last
    // one, so the 4-byte header is counted. For example, one 5-byte entry such as {7, 1, 1, 0,
    // 0x41} gives byte 2 = 9.
    KeyRecord r;
    std::size_t at = 4;
    for (const auto& e : entries) {
        std::memcpy(&r.bytes.at(at), e.data(), e.size());
        at += e.size();
    }
    r.bytes[2] = static_cast<std::uint8_t>(at);
    return r;
}

// Each byte becomes two uppercase digits, high nibble first, so a byte 0x1E gives "1E" and the
// text doubles in length: std::string(512, 'Q') becomes 1024 digits, filling one 512-byte reply.
std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

using answertest::Attr;

// Drops the first 10 characters of the attribute name, the length of "ATTR_NAME_", so a name
// ATTR_NAME_X yields ATTR_VALUE_X_TRUE or ATTR_VALUE_X_FALSE. The expected values throughout the
// tests are built this way. A name shorter than 10 characters makes substr throw
// std::out_of_range.
std::string Yes(const std::string& name, bool on) {
    return "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE");
}

// One controller read answer: opcode, sub-page, reply bytes (hex).
struct Reply {
    // Written as the "opcode" of the simulated read, and matched by SubPages against CDB byte 6.
    int opcode;
    // Sent as "requestWord"; the same number sits in CDB bytes 2 to 5 of the read.
    int subpage;
    // Empty text leaves out the "data" field, so the simulated reply carries only its declared
    // size.
    std::string hex;
};

// Opcode of the encryption reads; Machine declares every reply of this opcode as 512 bytes.
constexpr int kEnc = 0x1E;
// Opcode of the managed self-encrypting drive reads; Machine declares its sub-page 8 reply as 640
// bytes and the others as 64.
constexpr int kSed = 0xE8;

// Every encryption sub-page answered with zeros unless a reply is given.
std::vector<Reply> ZeroEncryption(std::vector<Reply> replies = {}) {
    // The default sub-pages go after the caller's replies. Because Machine keeps the first reply
    // of an opcode and sub-page, a caller reply such as {kEnc, 3, ...} overrides the empty one
    // listed here.
    for (int n : {1, 3, 6, 7, 8, 9, 10, 13})
        replies.push_back({kEnc, n, ""});
    return replies;
}

class ControllerEncryption : public ::testing::Test {
protected:
    // Resetting the command cache before and after each test keeps replies cached by one case from
    // answering another.
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override {
        CommandCache::ResetForTesting();
        // The simulated machine is unloaded so each test runs against the machine it loads itself.
        sim::Machine::unload();
    }

    // A one-controller machine answering the given reads (the first reply of
    // an opcode and sub-page wins); the sub-pages in `failing` get CHECK
    // CONDITION.
    void Machine(const std::vector<Reply>& replies,
                 const std::vector<std::pair<int, int>>& failing = {}) {
        // Builds the JSON list of reads. For example, {kEnc, 3, "51"} becomes
        // {"opcode":30,"requestWord":3,"size":512,"data":"51"}, and a kSed sub-page 8 entry gets
        // size 640.
        std::string bmic;
        for (const Reply& r : replies) {
            if (!bmic.empty())
                bmic += ",";
            bmic += "{\"opcode\":" + std::to_string(r.opcode) +
                    ",\"requestWord\":" + std::to_string(r.subpage) + ",\"size\":" +
                    (r.opcode == kEnc ? "512"
                     : r.subpage == 8 ? "640"
                                      : "64") +
                    (r.hex.empty() ? "" : ",\"data\":\"" + r.hex + "\"") + "}";
        }
        // Each failing (opcode, sub-page) pair becomes a CDB hex string: 26, two zero bytes, the
        // sub-page in three bytes, then the opcode. So {kEnc, 10} gives "26000000000A1E", the same
        // layout SubPages decodes, with byte 2 zero.
        std::string faults;
        for (const auto& f : failing) {
            char cdb[32];
            std::snprintf(cdb, sizeof cdb, "260000%06X%02X", f.second, f.first);
            faults += std::string(faults.empty() ? "" : ",") + "{\"cdb\":\"" + cdb +
                      "\",\"senseKey\":5,\"asc\":36}";
        }
        // The case file goes to TMPDIR, or to the current directory when TMPDIR is unset, and each
        // call overwrites it, so only the latest description exists on disk.
        const char* tmp = std::getenv("TMPDIR");
        const std::string path = std::string(tmp ? tmp : ".") + "/encryption-case.json";
        // The C++ escapes leave the JSON text "\\\\.\\Scsi0:", which JSON decodes to \\.\Scsi0:,
        // the same address that Controller passes.
        std::ofstream(path) << "{\"name\":\"encryption-case\",\"adapters\":[{\"path\":"
                               "\"\\\\\\\\.\\\\Scsi0:\",\"interfaces\":[\"ciss\"],"
                               "\"controller\":{\"identify\":{\"firmwareVersion\":\"1.50\"},"
                               "\"faults\":{\"checkCondition\":["
                            << faults << "]},\"bmic\":[" << bmic << "]}}]}";
        // The old machine is unloaded before the new one loads, and the cache is reset afterwards,
        // so a Machine call in the middle of a test, as in the recovery-question case, starts its
        // reads afresh.
        sim::Machine::unload();
        sim::Machine::load(path);
        CommandCache::ResetForTesting();
    }

    // Each call makes a new controller object, so attributes stored for one row do not carry into
    // the next. The arguments 32, 128 and "K" are the same in every test.
    static DevicePtr Controller() {
        return DevicePtr(new Schema::ArrayController(
            CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0"), 32, 128, "K"));
    }
    // The static_cast holds only because Controller, and K100 through it, always build a
    // Schema::ArrayController.
    static Schema::ArrayController& Ac(const DevicePtr& c) {
        return static_cast<Schema::ArrayController&>(*c);
    }

    // The sub-pages of the given opcode sent, in order.
    static std::vector<int> SubPages(const CommandLayerTest::CountingDeviceIo& io, int opcode) {
        std::vector<int> out;
        for (const auto& s : io.sent)
            if (s.cdb.size() >= 10 && s.cdb[0] == 0x26 && s.cdb[6] == opcode)
                out.push_back(s.cdb[2] << 24 | s.cdb[3] << 16 | s.cdb[4] << 8 | s.cdb[5]);
        return out;
    }

    // Calls the encryption publisher directly with the given identify and feature-page records,
    // without a full visit, and returns the kEnc sub-pages that io recorded. With hasPages false,
    // support comes from identify byte 126; with it true, from feature page 7/1.
    std::vector<int> Encryption(const DevicePtr& c, const KeyRecord& identify,
                                const KeyRecord& pages, bool hasPages) {
        CommandLayerTest::CountingDeviceIo io;
        Operations::PublishEncryptionInfo(Ac(c), identify.view(), pages.view(), hasPages);
        return SubPages(io, kEnc);
    }
    // Same as Encryption for the managed drive publisher, returning kSed sub-pages. hasPages
    // defaults to true because most rows pass page 17/1.
    std::vector<int> ManagedSED(const DevicePtr& c, const KeyRecord& identify,
                                const KeyRecord& pages, bool hasPages = true) {
        CommandLayerTest::CountingDeviceIo io;
        Operations::PublishManagedSEDInfo(Ac(c), identify.view(), pages.view(), hasPages);
        return SubPages(io, kSed);
    }
};

// Encryption status flags of the identify dword at 282.
constexpr std::uint32_t kEncryptionEnabled = 1u << 0;
// The one-button test treats bits 0, 2, 16 and 17 as its sound set-up and adds bit 14 to cause a
// set-up error. The key-management test uses bit 2 to tell standalone rows from remote ones.
constexpr std::uint32_t kStandalone = 1u << 2;
constexpr std::uint32_t kFwLocked = 1u << 14;
constexpr std::uint32_t kRecoveryParams = 1u << 16;
constexpr std::uint32_t kLocalKek = 1u << 17;

// An empty record, passed only together with hasPages false.
const KeyRecord kNoPages;
// Encryption supported with feature breakout (d0 bits 0 and 6).
const std::vector<std::uint8_t> kEncryptionPage = {7, 1, 1, 0, 0x41};

// Each row starts with encryption mode NO_BYPASS over one machine whose encryption sub-pages all
// reply zeros. A feature buffer without page 7/1, a page 7/1 of length 0, or a d0 of 0x80 reads
// unsupported, whatever byte 126 holds. Without pages, byte 126 0x01 gives support. Supported rows
// read 1, 6, 9, 10, 8 and 3, with 13 before 3 when the page sets breakout.
TEST_F(ControllerEncryption, EncryptionInfoSupportTable) {
    struct Row {
        const char* what;
        bool hasPages;
        KeyRecord pages;
        std::uint8_t byte126;
        std::string supported, uefi, kolbrix, breakout;
        std::vector<int> sent;
    };
    const std::string F = "ATTR_VALUE_ENCRYPTION_SUPPORTED_FALSE";
    const Row rows[] = {
        {"page absent, byte 126 ignored",
         true,
         KeyPages({{1, 1, 1, 0, 4}}),
         0x01,
         F,
         "-",
         "-",
         "-",
         {}},
        {"page of length 0",
         true,
         KeyPages({{7, 1, 0, 0}, {9, 9, 1, 0, 0xFF}}),
         0x01,
         F,
         Yes(AC::ATTR_NAME_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED, false),
         "-",
         "-",
         {}},
        {"d0 0x80",
         true,
         KeyPages({{7, 1, 1, 0, 0x80}}),
         0,
         F,
         Yes(AC::ATTR_NAME_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED, true),
         "-",
         "-",
         {}},
        {"no pages, byte 126 0x01",
         false,
         kNoPages,
         0x01,
         Yes(AC::ATTR_NAME_ENCRYPTION_SUPPORTED, true),
         "-",
         Yes(AC::ATTR_NAME_ENCRYPTION_KOLBRIX_MIXING_SUPPORTED, false),
         "-",
         {1, 6, 9, 10, 8, 3}},
        {"page with breakout",
         true,
         KeyPages({kEncryptionPage}),
         0,
         Yes(AC::ATTR_NAME_ENCRYPTION_SUPPORTED, true),
         Yes(AC::ATTR_NAME_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED, false),
         Yes(AC::ATTR_NAME_ENCRYPTION_KOLBRIX_MIXING_SUPPORTED, false),
         Yes(AC::ATTR_NAME_ENCRYPTION_FEATURE_BREAKOUT_SUPPORTED, true),
         {1, 6, 9, 10, 8, 13, 3}},
    };
    Machine(ZeroEncryption());
    for (const Row& r : rows) {
        DevicePtr c = Controller();
        // The preset lets the test tell a stored mode from one left alone. Supported rows
        // overwrite it with BYPASS, since dword 286 reads zero here, while unsupported rows keep
        // NO_BYPASS.
        Core::AttributeSubscriber::SetStringAttribute(*c, AC::ATTR_NAME_ENCRYPTION_MODE,
                                                      AC::ATTR_VALUE_ENCRYPTION_MODE_NO_BYPASS);
        const std::vector<int> sent =
            Encryption(c, KeyRecord().u8(126, r.byte126), r.pages, r.hasPages);
        EXPECT_EQ(r.sent, sent) << r.what;
        EXPECT_EQ(r.supported, Attr(*c, AC::ATTR_NAME_ENCRYPTION_SUPPORTED)) << r.what;
        EXPECT_EQ(r.uefi, Attr(*c, AC::ATTR_NAME_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED)) << r.what;
        EXPECT_EQ(r.kolbrix, Attr(*c, AC::ATTR_NAME_ENCRYPTION_KOLBRIX_MIXING_SUPPORTED)) << r.what;
        EXPECT_EQ(r.breakout, Attr(*c, AC::ATTR_NAME_ENCRYPTION_FEATURE_BREAKOUT_SUPPORTED))
            << r.what;
        // The breakout row reads sub-page 13 as zeros, so its crypto-erase bit is clear and the
        // flag reads FALSE. The no-pages row, with hasPages false, reads TRUE.
        const bool on = r.supported != F;
        // Not supported: nothing else stored or removed.
        EXPECT_EQ(on ? "ATTR_VALUE_ENCRYPTION_MODE_BYPASS" : "ATTR_VALUE_ENCRYPTION_MODE_NO_BYPASS",
                  Attr(*c, AC::ATTR_NAME_ENCRYPTION_MODE))
            << r.what;
        EXPECT_EQ(on ? Yes(AC::ATTR_NAME_HBA_ENCRYPTION_SUPPORTED, false) : "-",
                  Attr(*c, AC::ATTR_NAME_HBA_ENCRYPTION_SUPPORTED))
            << r.what;
        // Without breakout every enabled feature is TRUE; with it, bit by bit.
        EXPECT_EQ(!on ? "-"
                      : Yes(AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_CRYPTO_ERASE, !r.hasPages),
                  Attr(*c, AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_CRYPTO_ERASE))
            << r.what;
    }
}

// All reads reply zeros here, so only identify byte 126, dword 282 and dword 286 change what is
// published.
TEST_F(ControllerEncryption, EncryptionInfoStatusDwordTable) {
    Machine(ZeroEncryption());
    {
        // Bit 24 alone: volume creation off, every other flag FALSE, tests passed.
        DevicePtr c = Controller();
        // Bit 24 set turns volume creation off. With bits 20 to 23 zero the reason code is 0, and
        // with dword 286 zero the mode is BYPASS.
        Encryption(c, KeyRecord().u8(126, 1).u32(282, 1u << 24), kNoPages, false);
        EXPECT_EQ(Yes(AC::ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED, false),
                  Attr(*c, AC::ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED));
        for (const char* name :
             {AC::ATTR_NAME_ENCRYPTION_ENABLED, AC::ATTR_NAME_ENCRYPTION_FW_LOCKED,
              AC::ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED,
              AC::ATTR_NAME_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_ENABLED})
            EXPECT_EQ(Yes(name, false), Attr(*c, name)) << name;
        EXPECT_EQ("ATTR_VALUE_ENCRYPTION_SELFTEST_STATUS_PASSED",
                  Attr(*c, AC::ATTR_NAME_ENCRYPTION_SELFTEST_STATUS));
        EXPECT_EQ("ATTR_VALUE_ENCRYPTION_CSP_NVRAM_STATUS_PASSED",
                  Attr(*c, AC::ATTR_NAME_ENCRYPTION_CSP_NVRAM_STATUS));
        EXPECT_EQ("ATTR_VALUE_ENCRYPTION_RTC_SRAM_STATUS_PASSED",
                  Attr(*c, AC::ATTR_NAME_ENCRYPTION_RTC_SRAM_STATUS));
        EXPECT_EQ("ATTR_VALUE_ENCRYPTION_MODE_BYPASS", Attr(*c, AC::ATTR_NAME_ENCRYPTION_MODE));
    }
    {
        // Set bits read TRUE or FAILED, bit 24 clear reads TRUE.
        DevicePtr c = Controller();
        // 0x1E004038 sets bits 3, 4, 5, 14 and 25 to 28 and clears bit 24. So volume creation
        // reads TRUE, firmware-locked (kFwLocked, bit 14) reads TRUE, and the reason bits 20 to 23
        // are zero. Dword 286 = 2 gives NO_BYPASS, against BYPASS for 0.
        Encryption(c, KeyRecord().u8(126, 1).u32(282, 0x1E004038u).u32(286, 2), kNoPages, false);
        EXPECT_EQ(Yes(AC::ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED, true),
                  Attr(*c, AC::ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED));
        for (const char* name : {AC::ATTR_NAME_ENCRYPTION_FW_LOCKED,
                                 AC::ATTR_NAME_ENCRYPTION_CONTROLLER_PASSWORD_ENABLED,
                                 AC::ATTR_NAME_ENCRYPTION_REMOTE_MODE_KEY_MISMATCH,
                                 AC::ATTR_NAME_ENCRYPTION_REMOTE_KEK_SET,
                                 AC::ATTR_NAME_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_ENABLED})
            EXPECT_EQ(Yes(name, true), Attr(*c, name)) << name;
        EXPECT_EQ("ATTR_VALUE_ENCRYPTION_SELFTEST_STATUS_FAILED",
                  Attr(*c, AC::ATTR_NAME_ENCRYPTION_SELFTEST_STATUS));
        EXPECT_EQ("ATTR_VALUE_ENCRYPTION_RTC_SRAM_STATUS_FAILED",
                  Attr(*c, AC::ATTR_NAME_ENCRYPTION_RTC_SRAM_STATUS));
        EXPECT_EQ("ATTR_VALUE_ENCRYPTION_MODE_NO_BYPASS", Attr(*c, AC::ATTR_NAME_ENCRYPTION_MODE));
        // Bypass 3 removes the mode an earlier pass stored.
        Encryption(c, KeyRecord().u8(126, 1).u32(286, 3), kNoPages, false);
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_ENCRYPTION_MODE));
    }
    // Bits 20 to 23 of dword 282 carry the code and codes 0 to 4 index this list. Code 2 is
    // 0x00200000 and reads SRAM_POWER_LOST; codes 5 to 15 read UNKNOWN.
    const char* reasons[] = {"NOT_ME", "CORRUPT_CSP_NVRAM", "SRAM_POWER_LOST",
                             "CACHE_MODULE_CHANGED", "ZMR_MODE"};
    for (std::uint32_t code = 0; code < 16; ++code) {
        DevicePtr c = Controller();
        Encryption(c, KeyRecord().u32(282, code << 20).u8(126, 1), kNoPages, false);
        EXPECT_EQ(std::string("ATTR_VALUE_ENCRYPTION_REASON_RTF_") +
                      (code < 5 ? reasons[code] : "UNKNOWN"),
                  Attr(*c, AC::ATTR_NAME_ENCRYPTION_REASON_RTF))
            << code;
    }
}

// A question equal to GetOneButtonRecoveryQuestion, with recovery parameters set, makes one-button
// mode TRUE. The set-up error is stored when kFwLocked is set, when kEncryptionEnabled,
// kStandalone or kLocalKek is clear, or when sub-page 6 byte 0 reports a boot password. A
// boot-password attribute left from an earlier pass does not count. A longer question disables
// one-button mode but still reports locked firmware.
TEST_F(ControllerEncryption, EncryptionInfoOneButtonTable) {
    const std::string question = Operations::GetOneButtonRecoveryQuestion();
    ASSERT_EQ(255u, question.size());
    // The sound set-up; each failing row changes one of its flags or the sub-page 6 byte.
    const std::uint32_t good = kEncryptionEnabled | kStandalone | kLocalKek | kRecoveryParams;
    const std::string E = AC::ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR_TRUE;
    struct Row {
        const char* what;
        std::string question;
        std::uint32_t status;
        std::string bootPassword; // sub-page 6 byte 0
        bool earlierBootPasswordSet;
        bool oneButton;
        std::string setupError;
    };
    const Row rows[] = {
        {"equal, sound set-up", question, good, "00", false, true, "-"},
        {"equal, firmware locked", question, good | kFwLocked, "00", false, true, E},
        {"equal, not enabled", question, good & ~kEncryptionEnabled, "00", false, true, E},
        {"equal, remote mode", question, good & ~kStandalone, "00", false, true, E},
        {"equal, no local KEK", question, good & ~kLocalKek, "00", false, true, E},
        {"equal, boot password set now", question, good, "01", false, true, E},
        {"equal, boot password only set before", question, good, "00", true, true, "-"},
        {"one character longer", question + "x", good, "00", false, false, "-"},
        {"longer, firmware locked", question + "x", good | kFwLocked, "00", false, false, E},
        {"recovery parameters not set", question, good & ~kRecoveryParams, "00", false, false, "-"},
    };
    for (const Row& r : rows) {
        // Each row gets its own machine, so sub-page 3 carries the row's question text and
        // sub-page 6 its boot-password byte, both ahead of the zero replies.
        Machine(ZeroEncryption({{kEnc, 3, Hex(r.question)}, {kEnc, 6, r.bootPassword}}));
        DevicePtr c = Controller();
        // This preset shows that only the sub-page 6 reply, not a value stored earlier, leads to a
        // set-up error.
        if (r.earlierBootPasswordSet)
            Core::AttributeSubscriber::SetStringAttribute(
                *c, AC::ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET,
                Yes(AC::ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET, true));
        const std::vector<int> sent =
            Encryption(c, KeyRecord().u8(126, 1).u32(282, r.status), kNoPages, false);
        EXPECT_EQ(Yes(AC::ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE, r.oneButton),
                  Attr(*c, AC::ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE))
            << r.what;
        EXPECT_EQ(r.setupError, Attr(*c, AC::ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR))
            << r.what;
        // The question is read again at the end and kept as it is.
        EXPECT_EQ(r.question, Attr(*c, AC::ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION)) << r.what;
        // With kRecoveryParams set, the question is read before anything else, so the first
        // sub-page is 3; otherwise reads start at 1. Every row ends with 3. The empty check keeps
        // front() from running on an empty vector.
        const bool asked = (r.status & kRecoveryParams) != 0;
        EXPECT_EQ(asked ? 3 : 1, sent.empty() ? 0 : sent.front()) << r.what;
        EXPECT_EQ(3, sent.back()) << r.what;
    }
}

TEST_F(ControllerEncryption, EncryptionInfoRecoveryQuestionBounds) {
    // A reply without a NUL stops at its 512th byte; an empty one stores nothing.
    Machine(ZeroEncryption({{kEnc, 3, Hex(std::string(512, 'Q'))}}));
    DevicePtr c = Controller();
    Encryption(c, KeyRecord().u8(126, 1), kNoPages, false);
    EXPECT_EQ(std::string(512, 'Q'), Attr(*c, AC::ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION));
    // The same controller gets a fresh machine with an empty sub-page 3, so the question stored by
    // the first pass is removed rather than kept.
    Machine(ZeroEncryption());
    Encryption(c, KeyRecord().u8(126, 1), kNoPages, false);
    EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION));
}

// Eight attributes are preset to "old" to see what a failed read removes. When the early sub-page
// 3 read fails, the pass ends there: one-button mode reads FALSE and every listed attribute is
// removed. When sub-page 10 fails after 1, 6 and 9, the later reads are skipped and their
// attributes removed.
TEST_F(ControllerEncryption, EncryptionInfoOneSharedResult) {
    const char* removed[] = {
        AC::ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_PERSISTENT,
        AC::ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET,
        AC::ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_USER,
        AC::ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS,
        AC::ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_IKEK_MISMATCH,
        AC::ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK,
        AC::ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION,
        AC::ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR,
    };
    const auto preset = [&](const DevicePtr& c) {
        for (const char* name : removed)
            Core::AttributeSubscriber::SetStringAttribute(*c, name, "old");
    };
    {
        // The first sub-page 3 fails: nothing else is sent.
        Machine(ZeroEncryption(), {{kEnc, 3}});
        DevicePtr c = Controller();
        preset(c);
        const std::vector<int> sent =
            Encryption(c, KeyRecord().u8(126, 1).u32(282, kEncryptionEnabled | kRecoveryParams),
                       kNoPages, false);
        // Only sub-page 3 is sent, because kRecoveryParams moves it to the front and its failure
        // stops the pass.
        EXPECT_EQ(std::vector<int>{3}, sent);
        EXPECT_EQ(Yes(AC::ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE, false),
                  Attr(*c, AC::ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE));
        for (const char* name : removed)
            EXPECT_EQ("-", Attr(*c, name)) << name;
        // Without breakout the enabled features need no read.
        EXPECT_EQ(Yes(AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_USERS, true),
                  Attr(*c, AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_USERS));
    }
    {
        // Sub-page 10 fails: 8, 7, 13 and the last 3 are not sent.
        Machine(ZeroEncryption(), {{kEnc, 10}});
        DevicePtr c = Controller();
        preset(c);
        // Support here comes from the breakout page, with byte 126 left zero. Breakout makes
        // enabled users depend on sub-page 13, which is never reached, so that attribute is
        // removed rather than set TRUE.
        const std::vector<int> sent = Encryption(c, KeyRecord().u32(282, kEncryptionEnabled),
                                                 KeyPages({kEncryptionPage}), true);
        EXPECT_EQ((std::vector<int>{1, 6, 9, 10}), sent);
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS));
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_USERS));
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION));
    }
}

TEST_F(ControllerEncryption, EncryptionInfoKeyManagementTable) {
    using Expect = std::vector<std::pair<std::string, std::string>>;
    struct Row {
        const char* what;
        std::uint32_t status;
        std::vector<Reply> replies;
        Expect expect; // "-": absent
        bool ikekSent;
    };
    const std::string P = AC::ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_PERSISTENT;
    const std::string R = AC::ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS;
    const std::string C = AC::ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS;
    const std::string BAD = AC::ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_BAD_BOOT_PASSWORD;
    const std::string MIS = AC::ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_IKEK_MISMATCH;
    // Sub-page 1 with the cache supported and persistent (bit 1 at 16).
    const std::string persistent = "01" + std::string(30, '0') + "02";
    // In "0x05 and interval 30", bytes 14 and 15 are 1E 00, read little-endian as 30, and attempts
    // keeps "old". With byte 0 at 0x06 instead, the cache reads unsupported and the interval stays
    // "old". The standalone row stores no persistence although sub-page 1 reports it. Sub-page 10
    // "0309" gives retrieval VALID, "0101" gives NEEDED, "0301" gives connection REDUNDANT_OK, and
    // a first byte of 04 stores neither.
    const Row rows[] = {
        {"standalone: persistence absent",
         kEncryptionEnabled | kStandalone,
         {{kEnc, 1, persistent}},
         {{P, "-"},
          {AC::ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED,
           Yes(AC::ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED, true)}},
         false},
        {"remote: persistence stored",
         kEncryptionEnabled,
         {{kEnc, 1, persistent}},
         {{P, Yes(P, true)}},
         true},
        {"0x05 and interval 30",
         kEncryptionEnabled,
         {{kEnc, 1, "05000000000000000000000000001E00"}},
         {{AC::ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_INTERVAL, "30"},
          {AC::ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_ATTEMPTS, "old"}},
         true},
        {"cache not supported",
         kEncryptionEnabled,
         {{kEnc, 1, "06000000000000000300000000001E00"}},
         {{AC::ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED,
           Yes(AC::ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED, false)},
          {AC::ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_INTERVAL, "old"}},
         true},
        {"03 09",
         kEncryptionEnabled,
         {{kEnc, 10, "0309"}},
         {{R, "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_VALID"}, {C, "-"}},
         true},
        {"01 01",
         kEncryptionEnabled,
         {{kEnc, 10, "0101"}},
         {{R, "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_NEEDED"}, {C, "-"}},
         true},
        {"03 01",
         kEncryptionEnabled,
         {{kEnc, 10, "0301"}},
         {{C, "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_REDUNDANT_OK"}},
         true},
        {"04: no retrieval value",
         kEncryptionEnabled,
         {{kEnc, 10, "0401"}},
         {{R, "-"}, {C, "-"}},
         true},
        {"boot status word 2",
         kEncryptionEnabled,
         {{kEnc, 8, "020000001F"}},
         {{BAD, "-"}, {MIS, "-"}},
         true},
        {"boot status word 1",
         kEncryptionEnabled,
         {{kEnc, 8, "0100000008"}},
         {{BAD, Yes(BAD, true)}, {MIS, Yes(MIS, false)}},
         true},
        {"03 0E FF",
         kEncryptionEnabled,
         {{kEnc, 7, "030EFF"}},
         {{AC::ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK,
           "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_OBTAINED"},
          {AC::ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_RESET,
           "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_UNKNOWN"},
          {AC::ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_CONTROLLER_KEY,
           "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_UNKNOWN"}},
         true},
        {"disabled: no IKEK read",
         0,
         {{kEnc, 7, "030EFF"}},
         {{AC::ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK, "-"}},
         false},
    };
    // Each row gets its own machine, with the row's replies ahead of the zero ones.
    for (const Row& r : rows) {
        Machine(ZeroEncryption(r.replies));
        DevicePtr c = Controller();
        // The presets let rows show which values a reply replaces, which it keeps and which it
        // removes, such as the IKEK status that a disabled controller drops.
        for (const char* name : {AC::ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_ATTEMPTS,
                                 AC::ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_INTERVAL,
                                 AC::ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK})
            Core::AttributeSubscriber::SetStringAttribute(*c, name, "old");
        const std::vector<int> sent =
            Encryption(c, KeyRecord().u8(126, 1).u32(282, r.status), kNoPages, false);
        for (const auto& e : r.expect)
            EXPECT_EQ(e.second, Attr(*c, e.first)) << r.what << ": " << e.first;
        // Sub-page 7 must be read exactly when the row says so: not for the standalone row and not
        // when encryption is disabled.
        EXPECT_EQ(r.ikekSent, std::find(sent.begin(), sent.end(), 7) != sent.end()) << r.what;
    }
}

// The page is feature page 17/1 with d0 0x0F, bit 0 set. Identify byte 540 then picks the
// sub-pages: 0x08 reads 1; 0x01 reads 2 and 4; 0x05 reads 6, 2 and 8; 0x0D reads 1, 6, 2 and 8.
// 0x80 reads none but flags unsupported firmware.
TEST_F(ControllerEncryption, ManagedSEDTable) {
    const KeyRecord page = KeyPages({{17, 1, 1, 0, 0x0F}});
    const std::string ID = AC::ATTR_NAME_CONTROLLER_MANAGED_SED_MASTER_KEY_IDENTIFIER;
    const std::string W = AC::ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD;
    const std::string A = AC::ATTR_NAME_CONTROLLER_MANAGED_SED_KMS_ACTION;
    const std::string T = AC::ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_LOCKOUT_TIMER;
    const std::string N =
        AC::ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_UNLOCK_ATTEMPTS_LEFT;
    const std::string S = AC::ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_SUSPENDED;
    // Sub-page 1 holds 0x012C (300) little-endian in bytes 1 and 2, and 5 in byte 5. Sub-page 8
    // holds a little-endian count n = 3, four zero bytes, then n bytes published as the hex
    // identifier "0AFF10". Sub-page 4 holds the text "KEY-4", used as the local identifier.
    const std::vector<Reply> base = {
        {kSed, 1, "032C0100000500"},
        {kSed, 6, "03000000"},
        {kSed, 2, "01020000"},
        {kSed, 8,
         "03000000"
         "00000000"
         "0AFF10"},
        {kSed, 4, Hex("KEY-4")},
    };
    using Expect = std::vector<std::pair<std::string, std::string>>;
    struct Row {
        const char* what;
        std::uint8_t state;       // identify byte 540
        std::vector<Reply> first; // replies that win over the base ones
        std::vector<std::pair<int, int>> failing;
        std::vector<int> sent;
        Expect expect;
    };
    // n = 632 is 0x278 and fills the 640-byte reply after its 8-byte header, so the identifier is
    // 1264 zero digits. n = 1000 overruns the reply and no identifier is stored; n = 0 stores an
    // empty one. A failing sub-page 1 drops only its own values. A failing sub-page 2 stops before
    // 8 and removes W and ID, keeping the action already read from 6.
    const Row rows[] = {
        {"0x08: password only",
         0x08,
         {},
         {},
         {1},
         {{S, Yes(S, true)}, {T, "300"}, {N, "5"}, {W, "-"}, {ID, "-"}}},
        {"0x01: local", 0x01, {}, {}, {2, 4}, {{ID, "KEY-4"}, {W, Yes(W, true)}, {A, "old"}}},
        {"0x05: remote, n = 3",
         0x05,
         {},
         {},
         {6, 2, 8},
         {{ID, "0AFF10"},
          {A, "ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_WAITING_ON_MASTER_KEY_REKEY"}}},
        {"n = 0: empty identifier", 0x05, {{kSed, 8, "00000000"}}, {}, {6, 2, 8}, {{ID, ""}}},
        {"n = 1000: malformed", 0x05, {{kSed, 8, "E8030000FFFF"}}, {}, {6, 2, 8}, {{ID, "-"}}},
        {"n = 632: the whole reply",
         0x05,
         {{kSed, 8, "78020000"}},
         {},
         {6, 2, 8},
         {{ID, std::string(1264, '0')}}},
        {"action 9",
         0x05,
         {{kSed, 6, "09000000"}},
         {},
         {6, 2, 8},
         {{A, "ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_UNKNOWN"}}},
        {"sub-page 1 fails",
         0x0D,
         {},
         {{kSed, 1}},
         {1, 6, 2, 8},
         {{T, "-"}, {S, "-"}, {ID, "0AFF10"}}},
        {"sub-page 2 fails",
         0x0D,
         {},
         {{kSed, 2}},
         {1, 6, 2},
         {{T, "300"},
          {W, "-"},
          {ID, "-"},
          {A, "ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_WAITING_ON_MASTER_KEY_REKEY"}}},
        {"bit 7",
         0x80,
         {},
         {},
         {},
         {{AC::ATTR_NAME_CONTROLLER_MANAGED_SED_FLASHED_UNSUPPORTED_FW,
           Yes(AC::ATTR_NAME_CONTROLLER_MANAGED_SED_FLASHED_UNSUPPORTED_FW, true)}}},
    };
    for (const Row& r : rows) {
        // Row replies go first so they override base replies for the same sub-page.
        std::vector<Reply> replies = r.first;
        replies.insert(replies.end(), base.begin(), base.end());
        Machine(replies, r.failing);
        DevicePtr c = Controller();
        // These presets show which values a state removes and which it leaves: state 0x08 removes
        // the identifier and W without reading them, while 0x01 keeps the action "old".
        for (const std::string& name : {ID, W, A, T})
            Core::AttributeSubscriber::SetStringAttribute(*c, name, "old");
        EXPECT_EQ(r.sent, ManagedSED(c, KeyRecord().u8(540, r.state), page)) << r.what;
        // Managed drive support reads TRUE in every row, even 0x80, which sends nothing, because
        // page 17/1 has d0 bit 0 set.
        EXPECT_EQ(Yes(AC::ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED, true),
                  Attr(*c, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED))
            << r.what;
        for (const auto& e : r.expect)
            EXPECT_EQ(e.second, Attr(*c, e.first)) << r.what << ": " << e.first;
    }
    // No feature pages, or page 17/1 with d0 bit 0 clear: nothing sent, nothing else stored.
    for (const bool hasPages : {false, true}) {
        // 0x0E clears d0 bit 0. The false pass uses an empty record with hasPages false.
        const KeyRecord p = hasPages ? KeyPages({{17, 1, 1, 0, 0x0E}}) : KeyRecord();
        Machine(base);
        DevicePtr c = Controller();
        Core::AttributeSubscriber::SetStringAttribute(*c, ID, "old");
        // Byte 540 0xFF has every state bit set, yet nothing is sent, so the page check decides
        // before the state byte.
        EXPECT_TRUE(ManagedSED(c, KeyRecord().u8(540, 0xFF), p, hasPages).empty()) << hasPages;
        EXPECT_EQ(Yes(AC::ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED, false),
                  Attr(*c, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED));
        EXPECT_EQ("-", Attr(*c, ID));
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_REMOTE_MODE_SUPPORT));
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED));
    }
}

// Whole visits: the publishers run in their places of the visit.
class ControllerEncryptionVisit : public ControllerEncryption {
protected:
    // Loads a prepared machine description from the fixtures directory instead of one written by
    // Machine.
    void Load(const std::string& file) {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/" + file);
    }
    // A controller built as in Controller, then given the K100 name before the visit.
    static DevicePtr K100() {
        DevicePtr c = Controller();
        Core::AttributeSubscriber::SetStringAttribute(*c, AC::ATTR_NAME_CONTROLLER_NAME,
                                                      AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100);
        return c;
    }
    // Runs a whole ReadArrayControllerInfo operation on the controller, with an operation context
    // made with 1, and returns its result, instead of calling the publishers directly.
    static Core::OperationReturn Visit(const DevicePtr& controller) {
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::ReadArrayControllerInfo>().Create();
        op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
        return controller->PerformOperation(op);
    }
};

// io is created before the visit so SubPages sees every read the visit makes. With this fixture
// the visit reads encryption sub-pages 1, 6, 9, 10, 8, 7 and 3, including the IKEK sub-page 7, and
// no managed drive sub-pages. It also stores the values checked below, such as the recovery
// question "Where".
TEST_F(ControllerEncryptionVisit, EncryptionInfoRemoteModeVisit) {
    Load("controller-encryption.json");
    DevicePtr c = K100();
    CommandLayerTest::CountingDeviceIo io;
    const Core::OperationReturn result = Visit(c);
    EXPECT_EQ("ATTR_VALUE_STATUS_SUCCESS", result.GetAttribute(QM::ATTR_NAME_STATUS));
    EXPECT_EQ("ATTR_VALUE_STATUS_OK", Attr(*c, AC::ATTR_NAME_STATUS));
    EXPECT_EQ((std::vector<int>{1, 6, 9, 10, 8, 7, 3}), SubPages(io, kEnc));
    EXPECT_TRUE(SubPages(io, kSed).empty());
    EXPECT_EQ(Yes(AC::ATTR_NAME_ENCRYPTION_ENABLED, true),
              Attr(*c, AC::ATTR_NAME_ENCRYPTION_ENABLED));
    EXPECT_EQ("ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_VALID",
              Attr(*c, AC::ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS));
    EXPECT_EQ("ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_NOT_REDUNDANT_OK",
              Attr(*c, AC::ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS));
    EXPECT_EQ("ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_OBTAINED",
              Attr(*c, AC::ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK));
    EXPECT_EQ("ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_NOT_APPLICABLE",
              Attr(*c, AC::ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_RESET));
    EXPECT_EQ("ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_NEEDED_BUT_NOT_REQUESTED",
              Attr(*c, AC::ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_CONTROLLER_KEY));
    EXPECT_EQ("Where", Attr(*c, AC::ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION));
    EXPECT_EQ(Yes(AC::ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED, false),
              Attr(*c, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED));
}

// With controller-info.json no encryption or managed drive read is sent and both read unsupported,
// while the visit still succeeds.
TEST_F(ControllerEncryptionVisit, ManagedSEDAndEncryptionInfoAbsentOnK100) {
    Load("controller-info.json");
    DevicePtr c = K100();
    CommandLayerTest::CountingDeviceIo io;
    const Core::OperationReturn result = Visit(c);
    EXPECT_EQ("ATTR_VALUE_STATUS_SUCCESS", result.GetAttribute(QM::ATTR_NAME_STATUS));
    EXPECT_TRUE(SubPages(io, kEnc).empty());
    EXPECT_TRUE(SubPages(io, kSed).empty());
    EXPECT_EQ(Yes(AC::ATTR_NAME_ENCRYPTION_SUPPORTED, false),
              Attr(*c, AC::ATTR_NAME_ENCRYPTION_SUPPORTED));
    EXPECT_EQ(Yes(AC::ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED, false),
              Attr(*c, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED));
}

} // namespace

