// Encryption, key management and managed self-encrypting drive status of a
// controller, against small simulated controllers written per case.

#include <gtest/gtest.h>

#if defined(CP_OPERATIONS_SIM)

#include <cstdint>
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

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;
using Operations::AnswerView;

// A little-endian record under construction.
struct Record {
    explicit Record(std::size_t size = 1024) : bytes(size, 0) {}
    Record& u8(std::size_t at, std::uint8_t v) {
        bytes.at(at) = v;
        return *this;
    }
    Record& u32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
        return *this;
    }
    AnswerView view() const { return AnswerView(bytes.data(), bytes.size()); }
    std::vector<std::uint8_t> bytes;
};

// Feature-page buffer holding the given entries (page, subpage, length, data).
Record Pages(const std::vector<std::vector<std::uint8_t>>& entries) {
    Record r;
    std::size_t at = 4;
    for (const auto& e : entries) {
        std::memcpy(&r.bytes.at(at), e.data(), e.size());
        at += e.size();
    }
    r.bytes[2] = static_cast<std::uint8_t>(at);
    return r;
}

std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

std::string Attr(const Core::Device& d, const std::string& name) {
    return d.HasAttribute(name) ? d.GetAttribute(name) : "-";
}

std::string Yes(const std::string& name, bool on) {
    return "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE");
}

// One controller read answer: opcode, sub-page, reply bytes (hex).
struct Reply {
    int opcode;
    int subpage;
    std::string hex;
};

constexpr int kEnc = 0x1E;
constexpr int kSed = 0xE8;

// Every encryption sub-page answered with zeros unless a reply is given.
std::vector<Reply> ZeroEncryption(std::vector<Reply> replies = {}) {
    for (int n : {1, 3, 6, 7, 8, 9, 10, 13})
        replies.push_back({kEnc, n, ""});
    return replies;
}

class ControllerEncryption : public ::testing::Test {
protected:
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }

    // A one-controller machine answering the given reads (the first reply of
    // an opcode and sub-page wins); the sub-pages in `failing` get CHECK
    // CONDITION.
    void Machine(const std::vector<Reply>& replies,
                 const std::vector<std::pair<int, int>>& failing = {}) {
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
        std::string faults;
        for (const auto& f : failing) {
            char cdb[32];
            std::snprintf(cdb, sizeof cdb, "260000%06X%02X", f.second, f.first);
            faults += std::string(faults.empty() ? "" : ",") + "{\"cdb\":\"" + cdb +
                      "\",\"senseKey\":5,\"asc\":36}";
        }
        const char* tmp = std::getenv("TMPDIR");
        const std::string path = std::string(tmp ? tmp : ".") + "/encryption-case.json";
        std::ofstream(path) << "{\"name\":\"encryption-case\",\"adapters\":[{\"path\":"
                               "\"\\\\\\\\.\\\\Scsi0:\",\"interfaces\":[\"ciss\"],"
                               "\"controller\":{\"identify\":{\"firmwareVersion\":\"1.50\"},"
                               "\"faults\":{\"checkCondition\":["
                            << faults << "]},\"bmic\":[" << bmic << "]}}]}";
        sim::Machine::unload();
        sim::Machine::load(path);
        CommandCache::ResetForTesting();
    }

    static DevicePtr Controller() {
        return DevicePtr(new Schema::ArrayController(
            CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0"), 32, 128, "K"));
    }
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

    std::vector<int> Encryption(const DevicePtr& c, const Record& identify, const Record& pages,
                                bool hasPages) {
        CommandLayerTest::CountingDeviceIo io;
        Operations::PublishEncryptionInfo(Ac(c), identify.view(), pages.view(), hasPages);
        return SubPages(io, kEnc);
    }
    std::vector<int> ManagedSED(const DevicePtr& c, const Record& identify, const Record& pages,
                                bool hasPages = true) {
        CommandLayerTest::CountingDeviceIo io;
        Operations::PublishManagedSEDInfo(Ac(c), identify.view(), pages.view(), hasPages);
        return SubPages(io, kSed);
    }
};

// Encryption status flags of the identify dword at 282.
constexpr std::uint32_t kEnabled = 1u << 0;
constexpr std::uint32_t kStandalone = 1u << 2;
constexpr std::uint32_t kFwLocked = 1u << 14;
constexpr std::uint32_t kRecoveryParams = 1u << 16;
constexpr std::uint32_t kLocalKek = 1u << 17;

const Record kNoPages;
// Encryption supported with feature breakout (d0 bits 0 and 6).
const std::vector<std::uint8_t> kEncryptionPage = {7, 1, 1, 0, 0x41};

TEST_F(ControllerEncryption, EncryptionInfoSupportTable) {
    struct Row {
        const char* what;
        bool hasPages;
        Record pages;
        std::uint8_t byte126;
        std::string supported, uefi, kolbrix, breakout;
        std::vector<int> sent;
    };
    const std::string F = "ATTR_VALUE_ENCRYPTION_SUPPORTED_FALSE";
    const Row rows[] = {
        {"page absent, byte 126 ignored",
         true,
         Pages({{1, 1, 1, 0, 4}}),
         0x01,
         F,
         "-",
         "-",
         "-",
         {}},
        {"page of length 0",
         true,
         Pages({{7, 1, 0, 0}, {9, 9, 1, 0, 0xFF}}),
         0x01,
         F,
         Yes(AC::ATTR_NAME_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED, false),
         "-",
         "-",
         {}},
        {"d0 0x80",
         true,
         Pages({{7, 1, 1, 0, 0x80}}),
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
         Pages({kEncryptionPage}),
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
        Core::AttributeSubscriber::SetStringAttribute(*c, AC::ATTR_NAME_ENCRYPTION_MODE,
                                                      AC::ATTR_VALUE_ENCRYPTION_MODE_NO_BYPASS);
        const std::vector<int> sent =
            Encryption(c, Record().u8(126, r.byte126), r.pages, r.hasPages);
        EXPECT_EQ(r.sent, sent) << r.what;
        EXPECT_EQ(r.supported, Attr(*c, AC::ATTR_NAME_ENCRYPTION_SUPPORTED)) << r.what;
        EXPECT_EQ(r.uefi, Attr(*c, AC::ATTR_NAME_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED)) << r.what;
        EXPECT_EQ(r.kolbrix, Attr(*c, AC::ATTR_NAME_ENCRYPTION_KOLBRIX_MIXING_SUPPORTED)) << r.what;
        EXPECT_EQ(r.breakout, Attr(*c, AC::ATTR_NAME_ENCRYPTION_FEATURE_BREAKOUT_SUPPORTED))
            << r.what;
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

TEST_F(ControllerEncryption, EncryptionInfoStatusDwordTable) {
    Machine(ZeroEncryption());
    {
        // Bit 24 alone: volume creation off, every other flag FALSE, tests passed.
        DevicePtr c = Controller();
        Encryption(c, Record().u8(126, 1).u32(282, 1u << 24), kNoPages, false);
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
        Encryption(c, Record().u8(126, 1).u32(282, 0x1E004038u).u32(286, 2), kNoPages, false);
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
        Encryption(c, Record().u8(126, 1).u32(286, 3), kNoPages, false);
        EXPECT_EQ("-", Attr(*c, AC::ATTR_NAME_ENCRYPTION_MODE));
    }
    const char* reasons[] = {"NOT_ME", "CORRUPT_CSP_NVRAM", "SRAM_POWER_LOST",
                             "CACHE_MODULE_CHANGED", "ZMR_MODE"};
    for (std::uint32_t code = 0; code < 16; ++code) {
        DevicePtr c = Controller();
        Encryption(c, Record().u32(282, code << 20).u8(126, 1), kNoPages, false);
        EXPECT_EQ(std::string("ATTR_VALUE_ENCRYPTION_REASON_RTF_") +
                      (code < 5 ? reasons[code] : "UNKNOWN"),
                  Attr(*c, AC::ATTR_NAME_ENCRYPTION_REASON_RTF))
            << code;
    }
}

} // namespace

#endif
