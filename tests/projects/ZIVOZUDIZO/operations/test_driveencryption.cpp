// Controller encryption and self-encrypting drive state of a drive, from
// hand-built identify records and foreign key identifier answers.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/physicaldrivevisit.h"
#include "tests/projects/ZIVOZUDIZO/operations/drivestepstubs.h"

namespace {

using StepBytes = DriveStepTest::Bytes;
using DriveStepTest::StepTree;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

using EncryptionExpected = std::map<std::string, std::string>; // "-" for absent

// Builds a visit over the tree's drive and lets PrepareVisit load it with the record bytes. It
// then runs three steps in this order: the controller-encryption flags, the self-encrypting drive
// read and the qualification. Every table below goes through all three, so each row sees their
// combined effect on the drive.
void RunEncryptionSteps(StepTree& t, const StepBytes& r) {
    Operations::PhysicalDriveVisit v(*t.drive);
    DriveStepTest::PrepareVisit(v, t, r);
    Operations::PublishDriveEncryptionFlags(v);
    Operations::ReadSelfEncryptingDriveInfo(v);
    Operations::PublishDriveSedQualification(v);
}

// Forms the expected value text from the attribute name: drops its first ten characters, puts
// ATTR_VALUE_ in front and _TRUE or _FALSE behind. The result matches the vocabulary only while
// each name's text opens with a ten-character prefix such as ATTR_NAME_.
std::string EncryptionYesNo(const char* name, bool on) {
    return std::string("ATTR_VALUE_") + (name + 10) + (on ? "_TRUE" : "_FALSE");
}

// Each row is one identify record plus the drive attributes it must leave. Byte 1867 holds the key
// flags and the 32-bit word at 1932 the drive's encryption state, where 2 gives ENCRYPTED_DRIVE
// TRUE and 1 gives FALSE. The key name text is at 1868.
TEST(DriveEncryption, ControllerEncryptionTable) {
    struct Row {
        const char* what;
        bool enabled;
        std::function<void(StepBytes&)> record;
        EncryptionExpected expected;
    };
    // Two leading spaces; the first row expects the published name without them, so the name is
    // trimmed.
    const std::string keyName = "  KEY-QJ-0007";
    // With state 2, flags 14h set the bad-key and save-pending flags and the name is published;
    // with state 1 the same flags and name are left out. Row three sets byte 1938 for the two
    // volatile-key flags and writes no name. Row four has controller encryption off: nothing is
    // published and the seeded STALE value survives.
    const Row rows[] = {
        {"key flags 14h on an encrypted drive",
         true,
         [keyName](StepBytes& r) { r.u8(1867, 0x14).u32(1932, 0x2).text(1868, keyName); },
         {{PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY,
           EncryptionYesNo(PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY, true)},
          {PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_KEY_SAVE_PENDING,
           EncryptionYesNo(PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_KEY_SAVE_PENDING, true)},
          {PD::ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND, "-"},
          {PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_KEY, "-"},
          {PD::ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE,
           EncryptionYesNo(PD::ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE, true)},
          {PD::ATTR_NAME_ENCRYPTION_DRIVE_KEY_NAME, "KEY-QJ-0007"}}},
        {"key flags 14h, drive not encrypted",
         true,
         [keyName](StepBytes& r) { r.u8(1867, 0x14).u32(1932, 0x1).text(1868, keyName); },
         {{PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY, "-"},
          {PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_KEY_SAVE_PENDING, "-"},
          {PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_NEEDS_KEY, "-"},
          {PD::ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE,
           EncryptionYesNo(PD::ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE, false)},
          {PD::ATTR_NAME_ENCRYPTION_DRIVE_KEY_NAME, "-"}}},
        {"key-encryption key flags, NUL key name, volatile keys",
         true,
         [](StepBytes& r) { r.u8(1867, 0xE0).u32(1932, 0x2).u8(1938, 0x18); },
         {{PD::ATTR_NAME_ENCRYPTION_UNABLE_TO_DECRYPT_KEK,
           EncryptionYesNo(PD::ATTR_NAME_ENCRYPTION_UNABLE_TO_DECRYPT_KEK, true)},
          {PD::ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND,
           EncryptionYesNo(PD::ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND, true)},
          {PD::ATTR_NAME_ENCRYPTION_KEK_NOT_RETRIEVED_FROM_TRUV_CONNECTION_ISSUE,
           EncryptionYesNo(PD::ATTR_NAME_ENCRYPTION_KEK_NOT_RETRIEVED_FROM_TRUV_CONNECTION_ISSUE,
                           true)},
          {PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY, "-"},
          {PD::ATTR_NAME_ENCRYPTION_DRIVE_KEY_NAME, "-"},
          {PD::ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE,
           EncryptionYesNo(PD::ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE, true)},
          {PD::ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE_BACKUP,
           EncryptionYesNo(PD::ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE_BACKUP, true)}}},
        {"encryption off leaves stale values",
         false,
         [](StepBytes& r) { r.u8(1867, 0x14).u32(1932, 0x2); },
         {{PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_KEY, "STALE"},
          {PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY, "-"},
          {PD::ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE, "-"}}},
    };
    for (const Row& row : rows) {
        StepTree t;
        // Only enabled rows turn controller encryption on; row four relies on its absence.
        if (row.enabled)
            StepTree::Set(*t.controller, AC::ATTR_NAME_ENCRYPTION_ENABLED,
                          AC::ATTR_VALUE_ENCRYPTION_ENABLED_TRUE);
        // A value from an earlier read: rows one and three expect HAS_KEY absent, so an enabled
        // run clears it, while row four expects it kept.
        StepTree::Set(*t.drive, PD::ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_KEY, "STALE");
        StepBytes r;
        row.record(r);
        RunEncryptionSteps(t, r);
        // Only the listed attributes are checked, and a '-' expects the attribute to be absent
        // after the run.
        for (const auto& e : row.expected)
            EXPECT_EQ(e.second, StepTree::Get(*t.drive, e.first)) << row.what << ": " << e.first;
    }
}

// The 640-byte answer with the two lengths and identifier bytes counting up.
std::vector<std::uint8_t> ExtendedKeyAnswer(std::uint32_t master, std::uint32_t reset) {
    // Bytes 0 and 4 take the master and reset lengths as 32-bit values. From byte 8 on, each byte
    // holds its distance from byte 8 modulo 256, so byte 8 is 00h, byte 263 is FFh and byte 264 is
    // 00h again.
    StepBytes a(640);
    a.u32(0, master).u32(4, reset);
    for (std::size_t i = 8; i < 640; ++i)
        a.u8(i, static_cast<std::uint8_t>(i - 8));
    return a.bytes;
}

// Gives the upper-case hex text of count bytes counting up from from. Each byte is cut to 8 bits,
// so the count wraps as ExtendedKeyAnswer's bytes do: from 254 with count 3 gives FEFF00.
std::string KeyCountingHex(std::size_t from, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = static_cast<std::uint8_t>(from + i);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

TEST(DriveEncryption, SelfEncryptingDriveTable) {
    // Bits of the word at record offset 2554. The rows show a command goes out only with bit 12
    // set, and bit 18 switches it to the 640-byte form. Without bit 16, no reset identifier is
    // published even when its length is nonzero.
    const std::uint32_t sed = 1u, foreign = 1u << 12, reset = 1u << 16, remote = 1u << 18;
    // The 64-byte form: 32 bytes of M for the master identifier, then RESET and zeros. The first
    // row expects back just the five characters RESET, so that field stops at the zeros.
    std::string shortAnswer(64, '\0');
    shortAnswer.replace(0, 32, std::string(32, 'M'));
    shortAnswer.replace(32, 5, "RESET");
    struct Row {
        const char* what;
        std::uint32_t flags;
        std::vector<std::uint8_t> answer; // BMIC 0xE8; empty: the command fails
        std::size_t answerSize;           // the size the command asked for, 0: none sent
        std::string master, resetId;      // "-" for absent
    };
    // In the 640-byte form the largest lengths, 256 and 376, fill the answer exactly (8 + 256 +
    // 376 = 640); 257 and 377 overrun and neither identifier is published. A failed command and an
    // overrun both clear the seeded OLD values. A drive that is not foreign owned gets no command
    // and keeps them.
    const Row rows[] = {
        {"foreign owned with a reset key", sed | foreign | reset,
         std::vector<std::uint8_t>(shortAnswer.begin(), shortAnswer.end()), 64,
         std::string(32, 'M'), "RESET"},
        {"used under remote: lengths 16 and 0", sed | foreign | reset | remote,
         ExtendedKeyAnswer(16, 0), 640, KeyCountingHex(0, 16), "-"},
        {"used under remote: the largest lengths", sed | foreign | reset | remote,
         ExtendedKeyAnswer(256, 376), 640, KeyCountingHex(0, 256), KeyCountingHex(256, 376)},
        {"used under remote: lengths beyond their fields", sed | foreign | reset | remote,
         ExtendedKeyAnswer(257, 377), 640, "-", "-"},
        {"no reset key asked for", sed | foreign | remote, ExtendedKeyAnswer(4, 4), 640,
         KeyCountingHex(0, 4), "-"},
        {"command fails", sed | foreign, {}, 64, "-", "-"},
        {"not foreign owned", sed, ExtendedKeyAnswer(4, 4), 0, "OLD", "OLD"},
    };
    for (const Row& row : rows) {
        StepTree t;
        StepTree::Set(*t.controller, AC::ATTR_NAME_SED_INFO_SUPPORTED,
                      AC::ATTR_VALUE_SED_INFO_SUPPORTED_TRUE);
        // An empty answer makes the stub fail opcode E8h, which gives the failing-command row.
        if (row.answer.empty())
            t.controller->failing.insert(0xE8);
        t.controller->answers[0xE8] = row.answer;
        // Seeded identifiers show whether a run clears, replaces or keeps earlier values.
        StepTree::Set(*t.drive, PD::ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_MASTER_KEY_IDENTIFIER,
                      "OLD");
        StepTree::Set(*t.drive, PD::ATTR_NAME_DRIVE_MANAGED_SED_RESET_FOREIGN_MASTER_KEY_IDENTIFIER,
                      "OLD");
        // Only the flags word goes into the record; SED support on the controller is set above for
        // every row.
        RunEncryptionSteps(t, StepBytes().u32(2554, row.flags));
        EXPECT_EQ(
            row.master,
            StepTree::Get(*t.drive, PD::ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_MASTER_KEY_IDENTIFIER))
            << row.what;
        EXPECT_EQ(
            row.resetId,
            StepTree::Get(*t.drive,
                          PD::ATTR_NAME_DRIVE_MANAGED_SED_RESET_FOREIGN_MASTER_KEY_IDENTIFIER))
            << row.what;
        // Size 0 marks the row where no command may go out at all.
        if (row.answerSize == 0) {
            EXPECT_TRUE(t.controller->sent.empty()) << row.what;
            continue;
        }
        // Exactly one E8h command per run, with its data length matching the answer form.
        ASSERT_EQ(1u, t.controller->sent.size()) << row.what;
        const auto& sent = t.controller->sent[0];
        EXPECT_EQ(0xE8, sent.opcode) << row.what;
        EXPECT_EQ(row.answerSize, sent.dataLength) << row.what;
        // The request word tells the forms apart: 7 for the 640-byte read, 3 for the 64-byte one.
        EXPECT_EQ(row.answerSize == 640 ? 7u : 3u, sent.requestWord) << row.what;
        EXPECT_EQ(3, sent.requestByte1) << row.what; // the drive's number
        EXPECT_EQ(0, sent.requestByte2) << row.what;
    }
}

// Checks the drive's SED attributes and qualification from the word at 2554. Each row starts from
// stale feature, status and qualification values, so it can show them cleared.
TEST(DriveEncryption, SelfEncryptingFlagsAndQualification) {
    struct Row {
        const char* what;
        bool supported;
        std::uint32_t flags;
        EncryptionExpected expected;
    };
    // Bit 6 with 7 gives FAILED_LOCKING_ENABLED, bit 7 with 8 gives FAILED_RANGE_LENGTH_SET, and
    // bit 8 alone gives IN_PROGRESS. With none of them, the stale qualification is removed. Row
    // four shows the qualification still published without controller SED information, while the
    // other SED attributes are then absent.
    const Row rows[] = {
        {"locked opal drive, needs-reset test off without bit 12",
         true,
         (1u << 0) | (1u << 5) | (1u << 13) | (1u << 16) | (1u << 17) | (1u << 19),
         {{PD::ATTR_NAME_DRIVE_FEATURE_SED, PD::ATTR_VALUE_DRIVE_FEATURE_SED_TRUE},
          {PD::ATTR_NAME_DRIVE_SED_SECURITY_STATUS,
           PD::ATTR_VALUE_DRIVE_SED_SECURITY_STATUS_LOCKED},
          {PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_OPAL,
           EncryptionYesNo(PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_OPAL, true)},
          {PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_ENTERPRISE,
           EncryptionYesNo(PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_ENTERPRISE, false)},
          {PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_LOCKED_OUT,
           EncryptionYesNo(PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_LOCKED_OUT, true)},
          {PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_DATA_LOCKED,
           EncryptionYesNo(PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_DATA_LOCKED, true)},
          {PD::ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_DRIVE_NEEDS_RESET_KEY,
           EncryptionYesNo(PD::ATTR_NAME_DRIVE_MANAGED_SED_FOREIGN_DRIVE_NEEDS_RESET_KEY, false)},
          {PD::ATTR_NAME_DRIVE_SED_QUAL, "-"}}},
        {"qualification bits 6 and 7",
         true,
         (1u << 0) | (1u << 6) | (1u << 7),
         {{PD::ATTR_NAME_DRIVE_SED_QUAL, PD::ATTR_VALUE_DRIVE_SED_QUAL_FAILED_LOCKING_ENABLED},
          {PD::ATTR_NAME_DRIVE_SED_SECURITY_STATUS, "-"}}},
        {"qualification bit 7",
         true,
         (1u << 7) | (1u << 8),
         {{PD::ATTR_NAME_DRIVE_SED_QUAL, PD::ATTR_VALUE_DRIVE_SED_QUAL_FAILED_RANGE_LENGTH_SET},
          {PD::ATTR_NAME_DRIVE_FEATURE_SED, "-"}}},
        {"qualification bit 8 without SED information",
         false,
         (1u << 0) | (1u << 5) | (1u << 8),
         {{PD::ATTR_NAME_DRIVE_SED_QUAL, PD::ATTR_VALUE_DRIVE_SED_QUAL_IN_PROGRESS},
          {PD::ATTR_NAME_DRIVE_FEATURE_SED, "-"},
          {PD::ATTR_NAME_DRIVE_SED_SECURITY_STATUS, "-"},
          {PD::ATTR_NAME_DRIVE_MANAGED_SED_IS_OPAL, "-"}}},
    };
    for (const Row& row : rows) {
        StepTree t;
        // Without this the SED attributes are not published, as row four checks.
        if (row.supported)
            StepTree::Set(*t.controller, AC::ATTR_NAME_SED_INFO_SUPPORTED,
                          AC::ATTR_VALUE_SED_INFO_SUPPORTED_TRUE);
        // Values of an earlier read that no longer hold.
        StepTree::Set(*t.drive, PD::ATTR_NAME_DRIVE_FEATURE_SED,
                      PD::ATTR_VALUE_DRIVE_FEATURE_SED_TRUE);
        StepTree::Set(*t.drive, PD::ATTR_NAME_DRIVE_SED_SECURITY_STATUS,
                      PD::ATTR_VALUE_DRIVE_SED_SECURITY_STATUS_LOCKED);
        StepTree::Set(*t.drive, PD::ATTR_NAME_DRIVE_SED_QUAL,
                      PD::ATTR_VALUE_DRIVE_SED_QUAL_IN_PROGRESS);
        // Each row starts from a fresh tree, so the stale values seeded above are its only earlier
        // state.
        RunEncryptionSteps(t, StepBytes().u32(2554, row.flags));
        for (const auto& e : row.expected)
            EXPECT_EQ(e.second, StepTree::Get(*t.drive, e.first)) << row.what << ": " << e.first;
    }
}

} // namespace
