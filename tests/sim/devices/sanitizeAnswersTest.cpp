// The simulated drives' answers around sanitize: READ LOG EXT by log and
// page, SANITIZE STATUS EXT with its 16-bit registers and failed state, and
// REPORT SUPPORTED OPERATION CODES for one command.

#include "sim/Machine.h"
#include "sim/devices/AtaDevice.h"
#include "sim/devices/DriveAnswers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using sim::devices::AtaDrive;
using SanitizeSimCommand = sim::devices::ScsiCommand;

// Parses the JSON text and reads it as one drive's ATA fields; a malformed entry throws
// sim::MachineError, which the log and sanitize tests below rely on.
AtaDrive SanitizeAnswersDrive(const char* ataJson) {
    const nlohmann::json node = nlohmann::json::parse(ataJson);
    return sim::devices::readAtaDrive(sim::Fields(node, "t.json", "ata"));
}

// ATA PASS-THROUGH(16) with CK_COND: the registers come back in the
// descriptor.
sim::devices::ScsiOutcome SanitizeAnswersPassThrough(const AtaDrive& drive, std::uint8_t command,
                                                     std::uint8_t features, std::uint8_t count,
                                                     std::uint8_t lbaLow, std::uint8_t lbaMid,
                                                     std::vector<std::uint8_t>& data) {
    std::uint8_t cdb[16] = {0x85,   0x09, 0x2E,   0,    features, 0x77, count,   0x66,
                            lbaLow, 0x55, lbaMid, 0x44, 0,        0,    command, 0};
    SanitizeSimCommand c{};
    c.cdb = cdb;
    c.cdbLength = 16;
    // An empty buffer sends no data pointer and no data-in direction, so SANITIZE STATUS (0xB4)
    // goes out as a non-data command.
    c.data = data.empty() ? nullptr : data.data();
    c.dataLength = static_cast<std::uint32_t>(data.size());
    c.dataIn = !data.empty();
    return sim::devices::answerAtaPassThrough(drive, c);
}

TEST(SimSanitizeAnswers, LogPagesByAddressAndPage) {
    const AtaDrive drive =
        SanitizeAnswersDrive(R"({"logs": {"D0": "11", "04/07": "4707", "4/0A": "040A"}})");
    struct Row {
        std::uint8_t log, page;
        int first; // -1: aborted
    };
    const Row rows[] = {
        {0xD0, 0, 0x11}, {0x04, 7, 0x47}, {0x04, 0x0A, 0x04}, {0xD0, 1, -1}, {0x04, 0, -1}};
    for (const Row& row : rows) {
        std::vector<std::uint8_t> data(512, 0xEE);
        // Command 0x2F (READ LOG EXT) with one block: the log number travels in LBA 7:0 and the
        // page in LBA 15:8. "D0" names page 0 only, so D0/1 aborts, and log 04 has no page 0.
        const auto o = SanitizeAnswersPassThrough(drive, 0x2F, 0, 1, row.log, row.page, data);
        // With descriptor sense, the ATA return descriptor starts at byte 8, so byte 11 is the
        // error register and 0x04 its ABRT bit.
        const bool aborted = o.status != 0 && o.sense.size() > 11 && (o.sense[11] & 0x04);
        EXPECT_EQ(row.first < 0, aborted) << int(row.log) << "/" << int(row.page);
        if (row.first >= 0) {
            EXPECT_EQ(row.first, data[0]);
        }
    }
    // Refused keys: an empty page, page 0x100 (past one byte), and "4/7" beside "04/07", which
    // name the same log and page.
    for (const char* bad : {R"({"logs": {"04/": "00"}})", R"({"logs": {"04/100": "00"}})",
                            R"({"logs": {"4/7": "00", "04/07": "00"}})"}) {
        EXPECT_THROW(SanitizeAnswersDrive(bad), sim::MachineError) << bad;
    }
}

TEST(SimSanitizeAnswers, SanitizeStatusRegistersAndFailedState) {
    // count 16384 is 0x4000, so COUNT 15:8 is 0x40 and 7:0 is 0; progress 40000 is 0x9C40, so LBA
    // 7:0 is 0x40 and LBA 15:8 is 0x9C.
    AtaDrive drive = SanitizeAnswersDrive(R"({"sanitize": {"count": 16384, "progress": 40000}})");
    std::vector<std::uint8_t> none;
    auto o = SanitizeAnswersPassThrough(drive, 0xB4, 0, 0, 0, 0, none);
    ASSERT_EQ(22u, o.sense.size());
    EXPECT_EQ(0x00, o.sense[11]);         // error
    EXPECT_EQ(0x40, o.sense[12]);         // COUNT 15:8
    EXPECT_EQ(0x00, o.sense[13]);         // COUNT 7:0
    EXPECT_EQ(40000 & 0xFF, o.sense[15]); // LBA 7:0
    EXPECT_EQ(40000 >> 8, o.sense[17]);   // LBA 15:8
    EXPECT_EQ(0x00, o.sense[14]);         // the drive's own high bytes, not the CDB's
    // A status read with COUNT 0 does not clear the failed state, so nothing is counted.
    EXPECT_EQ(0u, drive.sanitizeClears);

    const AtaDrive failed = SanitizeAnswersDrive(R"({"sanitize": {"abort": true}})");
    // Reading the status twice still reports ABRT: a plain read does not end the failed state.
    for (int read = 0; read < 2; ++read) {
        o = SanitizeAnswersPassThrough(failed, 0xB4, 0, 0, 0, 0, none);
        EXPECT_EQ(0x04, o.sense[11] & 0x04) << "read " << read;
    }
    // COUNT 1 asks for the clear; the read succeeds, counts one clear, and later reads find no
    // failure.
    o = SanitizeAnswersPassThrough(failed, 0xB4, 0, 1, 0, 0, none);
    EXPECT_EQ(0x00, o.sense[11] & 0x04);
    EXPECT_EQ(1u, failed.sanitizeClears);
    o = SanitizeAnswersPassThrough(failed, 0xB4, 0, 0, 0, 0, none);
    EXPECT_EQ(0x00, o.sense[11] & 0x04);

    // The old key and the sanitize object together are refused.
    EXPECT_THROW(SanitizeAnswersDrive(R"({"sanitizeStatus": 1, "sanitize": {"count": 1}})"),
                 sim::MachineError);
    // The old key still answers the low COUNT byte.
    const AtaDrive old = SanitizeAnswersDrive(R"({"sanitizeStatus": 128})");
    o = SanitizeAnswersPassThrough(old, 0xB4, 0, 0, 0, 0, none);
    // 128 is 0x80, answered in COUNT 7:0.
    EXPECT_EQ(0x80, o.sense[13]);
}

// The CDB is taken by value so its bytes live for the whole call; every command here is treated as
// data-in.
sim::devices::ScsiOutcome SanitizeAnswersScsi(sim::devices::DriveAnswers& answers,
                                              std::vector<std::uint8_t> cdb,
                                              std::vector<std::uint8_t>& data) {
    SanitizeSimCommand c{};
    c.cdb = cdb.data();
    c.cdbLength = static_cast<std::uint32_t>(cdb.size());
    c.data = data.empty() ? nullptr : data.data();
    c.dataLength = static_cast<std::uint32_t>(data.size());
    c.dataIn = true;
    sim::devices::ScsiOutcome o;
    // A command these answers do not take: the device's ILLEGAL REQUEST.
    if (!answers.answer(c, o))
        o.status = 0xFF;
    return o;
}

TEST(SimSanitizeAnswers, OneCommandOperationCodesAndSanitizeExit) {
    // REQUEST SENSE: fixed format, MEDIUM ERROR, 31h/03h (sanitize failed).
    const nlohmann::json node = nlohmann::json::parse(R"({"pages": {
        "supportedOpCodes": {"48/2": "00030010"},
        "requestSense": "700003000000000A000000003103" }})");
    std::uint8_t inquiry[36] = {};
    sim::devices::DriveAnswers answers(sim::Fields(node, "t.json", "device"), inquiry);
    auto report = [&](std::uint8_t action, std::uint8_t option) {
        std::vector<std::uint8_t> data(512, 0);
        // REPORT SUPPORTED OPERATION CODES for opcode 0x48: the option is in byte 2, the service
        // action in byte 5, and bytes 6 to 9 hold the 512-byte allocation (0x00000200).
        auto o = SanitizeAnswersScsi(answers,
                                     {0xA3, 0x0C, option, 0x48, 0, action, 0, 0, 2, 0, 0, 0}, data);
        return std::make_pair(o.status, data[1]);
    };
    // The entry "48/2" answers option 2 for action 2; its second byte, 0x03, is what data[1]
    // returns.
    EXPECT_EQ(std::make_pair(std::uint8_t{0}, std::uint8_t{3}), report(2, 2));
    EXPECT_NE(0, report(3, 2).first);
    EXPECT_NE(0, report(2, 1).first); // only reporting option 2 is answered

    std::vector<std::uint8_t> sense(32, 0);
    SanitizeAnswersScsi(answers, {0x03, 0, 0, 0, 32, 0}, sense);
    // Fixed-format sense puts the ASC at byte 12; 0x31 comes straight from the configured
    // requestSense bytes.
    EXPECT_EQ(0x31, sense[12]);
    std::vector<std::uint8_t> none;
    // SANITIZE (0x48) with service action 0x1F in byte 1, which SBC names EXIT FAILURE MODE.
    SanitizeAnswersScsi(answers, {0x48, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0}, none);
    EXPECT_EQ(1u, answers.sanitizeCount());
    SanitizeAnswersScsi(answers, {0x03, 0, 0, 0, 32, 0}, sense);
    EXPECT_EQ(0x00, sense[12]); // the exit ended the failed state
}

} // namespace
