/*
 * Tests the box-related controller commands and the readers of their answers. The bus-parameters
 * command runs against a scripted controller, which shows how it learns the answer size for opcode
 * 0x65, remembers it, and reuses it on the next send. The special-inquiry command addresses one
 * device under opcode 0x92 with a fixed 802-byte length and no sizing round. The answer classes
 * are checked on hand-built byte records: counts that run to the record's end, a short answer
 * whose outer fields read as absent, and a device type with its high bit stripped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/ZIVOZUDIZO/operations/boxanswers.h"
#include "tests/fixtures/scriptedController.h"

namespace {

using ScriptedBmic::Completion;
using ScriptedBmic::ScriptedController;

// Builds a completion that reports `size` as the answer length, with the size field set to 412,
// the offset where the box record keeps its length.
Completion BaSize(std::uint32_t size) {
    Completion c;
    c.reportedSize = size;
    c.sizeField = 412;
    return c;
}

// Collects the data length of every request the scripted controller saw, in send order, so a row
// can state the whole sequence.
std::vector<std::uint32_t> BaLengths(const ScriptedController& bmic) {
    std::vector<std::uint32_t> out;
    for (const auto& r : bmic.requests)
        out.push_back(r.dataLength);
    return out;
}

// Each row gives the first send's completion and expects four things: success, the lengths sent,
// the size remembered for 0x65, and the lengths a later command sends. 1537 is the first length in
// every row. A larger reported size causes exactly one resend at that size, and 0x70000 is cut to
// 0xFFFF, the largest 16-bit length.
TEST(BusParametersCommand, LearnsTheAnswersSizeOnce) {
    struct Row {
        const char* what;
        std::vector<Completion> script;
        bool ok;
        std::vector<std::uint32_t> firstSends;
        std::uint32_t remembered;
        std::vector<std::uint32_t> nextSends;
    };
    // A nonzero low-level status makes the first send fail, so the scripted 1600-size completion
    // after it is never used.
    Completion failed;
    failed.lowLevelStatus = 31;
    const std::vector<Row> rows = {
        {"1600 reported: a second, larger send", {BaSize(1600)}, true, {1537, 1600}, 1600, {1600}},
        {"0 reported keeps 1537", {BaSize(0)}, true, {1537}, 1537, {1537}},
        // A smaller size is remembered, but the 1537-byte buffer stays.
        {"1200 reported", {BaSize(1200)}, true, {1537}, 1200, {1537}},
        // The command layer never allocates beyond what the CDB can carry.
        {"a size beyond 16 bits is capped",
         {BaSize(0x70000)},
         true,
         {1537, 0xFFFF},
         0xFFFF,
         {0xFFFF}},
        {"a failed first send: 1537 and no second send",
         {failed, BaSize(1600)},
         false,
         {1537},
         1537,
         {1537}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedController bmic;
        bmic.script = row.script;
        Operations::SenseBusParameters first(Operations::BoxRequestIndex(1, 2), 0);
        EXPECT_EQ(first.Execute(bmic), row.ok);
        EXPECT_EQ(BaLengths(bmic), row.firstSends);
        // sizes is the controller's per-opcode memory of answer lengths; the next command with the
        // same opcode starts from it.
        EXPECT_EQ(bmic.sizes[0x65], row.remembered);
        EXPECT_EQ(bmic.requests[0].requestWord, 0x0102u);
        EXPECT_EQ(bmic.requests[0].opcode, 0x65);

        // Only the second command's requests are compared, so the first command's sends are
        // skipped by index.
        const std::size_t before = bmic.requests.size();
        bmic.script = {Completion()};
        // A new command shows what was remembered. For 1200 it still sends 1537, because a smaller
        // remembered size does not shrink the buffer.
        Operations::SenseBusParameters next(3, 0);
        EXPECT_TRUE(next.Execute(bmic));
        const std::vector<std::uint32_t> lengths = BaLengths(bmic);
        EXPECT_EQ(std::vector<std::uint32_t>(lengths.begin() + before, lengths.end()),
                  row.nextSends);
    }
}

TEST(SpecialInquiryCommand, AddressesTheDeviceNumberWithoutSizing) {
    ScriptedController bmic;
    Operations::SenseSpecialInquiry command(0x0105);
    // The device number 0x0105 is split: its low byte 0x05 goes into the top byte of the request
    // word and its high byte 0x01 into requestByte2. The fixed length 802 is sent once and also
    // recorded for 0x92.
    EXPECT_TRUE(command.Execute(bmic));
    ASSERT_EQ(bmic.requests.size(), 1u);
    EXPECT_EQ(bmic.requests[0].opcode, 0x92);
    EXPECT_EQ(bmic.requests[0].requestWord, 0x05000000u);
    EXPECT_EQ(bmic.requests[0].requestByte2, 0x01);
    EXPECT_EQ(bmic.requests[0].dataLength, 802u);
    EXPECT_EQ(bmic.sizes[0x92], 802u);
}

TEST(BoxAnswers, NamedFieldsOfTheBusParametersRecord) {
    // A 1537-byte record is built by hand: vendor at 8, product at 16, serial at 268, box number
    // at 105, and the two list counts at 267 and 324.
    std::vector<std::uint8_t> r(1537, 0);
    std::memcpy(&r[8], "QJENCL\0\0", 8);
    std::memcpy(&r[16], "TARN-X41-B      ", 16);
    std::memcpy(&r[268], "SN-BOX-0001", 11);
    r[105] = 4;
    r[128] = 0x01;
    r[129] = 0x20; // cabling not recommended
    r[266] = 12;
    // Counts of 255: both lists still end inside the record.
    r[267] = 255;
    r[324] = 255;
    // Expander entry 254 is the last of 255 two-byte little-endian entries starting at 373. It
    // occupies bytes 881 and 882 and reads as 0x1234; entry 255 lies past the count.
    r[373 + 2 * 254] = 0x34;
    r[373 + 2 * 254 + 1] = 0x12;
    r[341] = 0x07;
    r[442 + 7] = 9;
    // Long connector name 1 is the 8 bytes at 1210 + 8, and it keeps its trailing space.
    std::memcpy(&r[1210 + 8], "PORT 2E ", 8);
    r[1274] = 0x0F;
    // The answer reads the caller's bytes through the view, so the later writes to r below are
    // seen by box.
    const Operations::BusParametersAnswer box{Operations::AnswerView(r.data(), r.size())};
    EXPECT_EQ(box.VendorId(), "QJENCL");
    EXPECT_EQ(box.ProductId(), "TARN-X41-B      ");
    EXPECT_EQ(box.SerialNumber(), "SN-BOX-0001");
    EXPECT_EQ(box.BoxNumber(), 4);
    EXPECT_TRUE(box.IsExternal());
    EXPECT_TRUE(box.CablingNotRecommended());
    EXPECT_TRUE(box.HoldsBox());
    std::uint16_t number = 0;
    EXPECT_TRUE(box.ExpanderDeviceNumber(254, number));
    EXPECT_EQ(number, 0x1234);
    EXPECT_FALSE(box.ExpanderDeviceNumber(255, number));
    EXPECT_TRUE(box.SepDeviceNumber(0, number));
    EXPECT_EQ(number, 7);
    EXPECT_EQ(box.PathBoxNumber(7), 9);
    EXPECT_EQ(box.PathBoxNumber(8), 0);
    EXPECT_EQ(box.LongConnectorName(1), "PORT 2E ");
    // The further path masks count only when the extended data reaches them.
    EXPECT_EQ(box.MoreActivePathMask(), 0);
    // The little-endian length 0x04FC = 1276 at 482 and 483 now covers byte 1274, so the mask
    // written there counts.
    r[482] = 0xFC;
    r[483] = 0x04; // 1276
    EXPECT_EQ(box.MoreActivePathMask(), 0x0F);

    // A short answer: fields outside it read as absent.
    const Operations::BusParametersAnswer shortBox{Operations::AnswerView(r.data(), 300)};
    EXPECT_EQ(shortBox.SepCount(), 0);
    EXPECT_FALSE(shortBox.ExpanderDeviceNumber(0, number));
    EXPECT_EQ(shortBox.SerialNumber(), "SN-BOX-0001");
    // An all-zero record holds no box.
    const std::vector<std::uint8_t> empty(1537, 0);
    EXPECT_FALSE(Operations::BusParametersAnswer(Operations::AnswerView(empty.data(), empty.size()))
                     .HoldsBox());
}

TEST(BoxAnswers, SpecialInquiryOfADeviceInKwovMode) {
    // The 802-byte answer has the length the special-inquiry command sends.
    std::vector<std::uint8_t> r(802, 0);
    r[14] = 0x05;
    std::memcpy(&r[22], "SIMTAPE ", 8);
    std::memcpy(&r[58], "KV-", 3);
    r[280] = 0x81; // the high bit is not part of the type
    std::memcpy(&r[284], "TAPE0004", 8);
    std::memcpy(&r[554], "ZTAPE", 5);
    const Operations::SpecialInquiryAnswer device{Operations::AnswerView(r.data(), r.size())};
    EXPECT_EQ(device.PresentedType(), 5);
    EXPECT_EQ(device.DeviceType(), 1);
    // The signature is read from the three bytes at 58; changing the third byte to '+' below makes
    // it fail.
    EXPECT_TRUE(device.HasKwovSignature());
    EXPECT_EQ(device.VendorId(), "SIMTAPE ");
    EXPECT_EQ(device.SerialNumber(), "TAPE0004");
    EXPECT_EQ(device.ZelkonVendorId(), "ZTAPE");
    r[60] = '+';
    EXPECT_FALSE(device.HasKwovSignature());
}

} // namespace
