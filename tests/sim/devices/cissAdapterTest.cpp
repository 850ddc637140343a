/*
 * Drives CISS pass-through and CSMI probes against adapters loaded from adapters-ciss.json and
 * checks the answers the machine file sets. Each test builds a DeviceNode from an adapter path,
 * sends through the fixture's shared MiniportContext and then reads the sense, SCSI status and
 * command status the fixture keeps as fields. The paths Scsi0 to Scsi4 give, in turn, an answering
 * controller, one busy three times, an open that fails, a CHECK CONDITION and one that stays busy.
 */
#include "projects/SYSMOD/core/cisscommandhandler.h"
#include "projects/SYSMOD/core/csmicommandhandler.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <cstring>

namespace {

using namespace Interface::SysMod;
using simdevicestest::AdapterLines;
using simdevicestest::Text;

const std::uint8_t kControllerLun[8] = {};
const std::uint8_t kIdentifyController[10] = {0x26, 0, 0, 0, 0, 0, 0x11, 0x04, 0x00, 0};
const std::uint8_t kInquiry[6] = {0x12, 0, 0, 0, 96, 0};

struct CissAdapter : simdevicestest::MachineTest {
    void SetUp() override { Load("adapters-ciss.json"); }

    // Sends the CDB to the controller of the adapter at `path`.
    bool Send(const std::string& path, const std::uint8_t* cdb, std::uint8_t cdbLength,
              std::vector<std::uint8_t>& data) {
        // A new node per call opens the adapter afresh, while the context, sense and both statuses
        // live in the fixture so tests read them after Send returns; the statuses start as 0xEE
        // and 0xEEEE so a value left unset fails.
        DeviceNode node(AdapterLines(path, "0"), false);
        return SendCISSPassThrough(context, node, kControllerLun, kTransferIn, cdb, cdbLength,
                                   data.data(), static_cast<std::uint32_t>(data.size()), sense,
                                   sizeof sense, scsiStatus, commandStatus);
    }

    MiniportContext context;
    std::uint8_t sense[64] = {};
    std::uint8_t scsiStatus = 0xEE;
    std::uint16_t commandStatus = 0xEEEE;
};

TEST_F(CissAdapter, IdentifyControllerCarriesTheMachineFilesValues) {
    std::vector<std::uint8_t> data(1024, 0xEE);
    ASSERT_TRUE(Send("\\\\.\\Scsi0:", kIdentifyController, 10, data));
    EXPECT_EQ(0, scsiStatus);
    EXPECT_EQ(0, commandStatus);
    EXPECT_EQ(2, data[0]);                // logical drives
    EXPECT_EQ("1.50", Text(&data[5], 4)); // running firmware
    EXPECT_EQ("1.62", Text(&data[9], 4)); // pending firmware
    // 0xFF sets eight bits and 0x03 two more, ten in all, with byte 56 empty.
    EXPECT_EQ(0xFF, data[54]);            // ten drives present
    EXPECT_EQ(0x03, data[55]);
    EXPECT_EQ(0x00, data[56]);
    EXPECT_EQ(64, data[152]);
    EXPECT_EQ(128, data[156]);
    EXPECT_EQ(3, data[189]);
    // Building a std::string from the pointer reads up to the first NUL, so this also checks that
    // the text ends right there.
    EXPECT_EQ("SIMSTOR", std::string(reinterpret_cast<const char*>(&data[200])));
    EXPECT_EQ("SR-4410", std::string(reinterpret_cast<const char*>(&data[208])));
    EXPECT_EQ("1.50", std::string(reinterpret_cast<const char*>(&data[325])));
}

TEST_F(CissAdapter, IdentifyIsCutToTheTransferLength) {
    // Bytes 7 and 8 ask for 0x0008, that is 8 bytes, of the 16-byte buffer.
    const std::uint8_t cdb[10] = {0x26, 0, 0, 0, 0, 0, 0x11, 0x00, 0x08, 0};
    std::vector<std::uint8_t> data(16, 0xEE);
    ASSERT_TRUE(Send("\\\\.\\Scsi0:", cdb, 10, data));
    EXPECT_EQ('1', data[5]);
    // Byte 8 of the answer is the last character of "1.50"; the request's
    // area beyond the transfer length comes back as it was sent.
    EXPECT_EQ(0, data[8]) << "the controller wrote past the transfer length";
}

TEST_F(CissAdapter, StandardInquiry) {
    std::vector<std::uint8_t> data(96, 0);
    ASSERT_TRUE(Send("\\\\.\\Scsi0:", kInquiry, 6, data));
    EXPECT_EQ(0x0C, data[0]);
    // INQUIRY texts are space-padded to their widths: vendor 8 bytes from byte 8, product 16 from
    // 16, revision 4 from 32.
    EXPECT_EQ("SIMSTOR ", Text(&data[8], 8));
    EXPECT_EQ("SR-4410 RAID    ", Text(&data[16], 16));
    EXPECT_EQ("1.50", Text(&data[32], 4));
    EXPECT_EQ(0, data[36]);
}

TEST_F(CissAdapter, UnknownCommandsAndLunsAreRefusedByTheController) {
    std::vector<std::uint8_t> data(64, 0);
    // Opcode 0x7E in byte 6 is one the controller does not answer.
    const std::uint8_t unknownBmic[10] = {0x26, 0, 0, 0, 0, 0, 0x7E, 0, 64, 0};
    ASSERT_TRUE(Send("\\\\.\\Scsi0:", unknownBmic, 10, data));
    EXPECT_EQ(2, scsiStatus);
    EXPECT_EQ(1, commandStatus);
    // Status 2 is CHECK CONDITION; the fixed-format sense holds key 5, ILLEGAL REQUEST, in the low
    // nibble of byte 2 and ASC 0x20 in byte 12.
    EXPECT_EQ(0x05, sense[2] & 0x0F);
    EXPECT_EQ(0x20, sense[12]);

    DeviceNode node(AdapterLines("\\\\.\\Scsi0:", "0"), false);
    // A LUN address the controller does not have; the sense is passed as null with length 0, so
    // only the command status tells.
    const std::uint8_t drive[8] = {0, 0, 0, 0x40, 1, 0, 0, 0};
    ASSERT_TRUE(SendCISSPassThrough(context, node, drive, kTransferIn, kInquiry, 6, data.data(), 64,
                                    nullptr, 0, scsiStatus, commandStatus));
    EXPECT_EQ(4, commandStatus);
}

TEST_F(CissAdapter, CheckConditionFromTheMachineFile) {
    std::vector<std::uint8_t> data(96, 0);
    ASSERT_TRUE(Send("\\\\.\\Scsi3:", kInquiry, 6, data));
    EXPECT_EQ(2, scsiStatus);
    EXPECT_EQ(1, commandStatus);
    // 0x70 marks fixed-format current sense; key 4 and ASC 68 (0x44) come from the machine file.
    EXPECT_EQ(0x70, sense[0]);
    EXPECT_EQ(4, sense[2]);
    EXPECT_EQ(68, sense[12]);
    EXPECT_EQ(0, sense[13]);
    // The 64-byte sense buffer starts zeroed, so a nonzero byte 40 would mean more than 40 bytes
    // were copied.
    EXPECT_EQ(0, sense[40]) << "more than 40 sense bytes";
}

TEST_F(CissAdapter, BusyThreeTimesThenTheAnswerAfterOneTwoAndFourSeconds) {
    simdevicestest::RecordedSleeps sleeps;
    std::vector<std::uint8_t> data(1024, 0);
    ASSERT_TRUE(Send("\\\\.\\Scsi1:", kIdentifyController, 10, data));
    // Each busy answer waits twice as long as the one before, 1000, 2000 then 4000 ms, and the
    // fourth try gets the answer with lowLevelStatus 0.
    EXPECT_EQ((std::vector<std::uint32_t>{1000, 2000, 4000}),
              simdevicestest::RecordedSleeps::waits());
    EXPECT_EQ("2.10", Text(&data[5], 4));
    EXPECT_EQ(0u, context.lowLevelStatus);

    // The busy count is used up.
    simdevicestest::RecordedSleeps::waits().clear();
    ASSERT_TRUE(Send("\\\\.\\Scsi1:", kIdentifyController, 10, data));
    EXPECT_TRUE(simdevicestest::RecordedSleeps::waits().empty());
}

TEST_F(CissAdapter, AnAdapterThatStaysBusyFailsWithBusy) {
    simdevicestest::RecordedSleeps sleeps;
    std::vector<std::uint8_t> data(1024, 0);
    EXPECT_FALSE(Send("\\\\.\\Scsi4:", kIdentifyController, 10, data));
    EXPECT_EQ(170u, context.lowLevelStatus);
    // Nine recorded waits pass before the request gives up with 170.
    EXPECT_EQ(9u, simdevicestest::RecordedSleeps::waits().size());
}

TEST_F(CissAdapter, AnOpenThatFailsFailsTheRequestWithItsCode) {
    DeviceNode failing(AdapterLines("\\\\.\\Scsi2:", "0"), false);
    EXPECT_FALSE(failing.IsOpen());
    EXPECT_EQ(5u, failing.GetLastError());
    std::vector<std::uint8_t> data(1024, 0);
    EXPECT_FALSE(Send("\\\\.\\Scsi2:", kIdentifyController, 10, data));
    // The open's error code, 5 here, becomes the request's lowLevelStatus.
    EXPECT_EQ(5u, context.lowLevelStatus);

    DeviceNode missing(AdapterLines("\\\\.\\Scsi42:", "0"), false);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(2u, missing.GetLastError());
}

TEST_F(CissAdapter, VendorCsmiProbesAnswerAndStandardOnesDoNot) {
    DeviceNode node(AdapterLines("\\\\.\\Scsi0:", "0"), false);
    // The context built with 1 gets the vendor answers: a zero return code in the header and the
    // driver name at buffer offset 28.
    MiniportContext vendor(1);
    ASSERT_TRUE(GetCSMIDriverInfo(vendor, node));
    EXPECT_EQ(0u, ReadMiniportHeader(vendor.buffer).ReturnCode);
    EXPECT_EQ("simciss", std::string(reinterpret_cast<const char*>(vendor.buffer + 28)));
    ASSERT_TRUE(GetCSMIControllerConfigVendor(vendor, node));
    CSMI_VENDOR_CNTLR_CONFIG_BUFFER config;
    std::memcpy(&config, vendor.buffer, sizeof config);
    EXPECT_EQ(3, config.SlotNumber);
    EXPECT_EQ(4, config.BusNumber);
    EXPECT_EQ(1, config.SegmentValid);
    EXPECT_STREQ("SIM0000C0001", config.SerialNumber);

    MiniportContext standard(0);
    // The context built with 0 is refused, and its lowLevelStatus is 1.
    EXPECT_FALSE(GetCSMIDriverInfo(standard, node));
    EXPECT_EQ(1u, standard.lowLevelStatus);
}

} // namespace
