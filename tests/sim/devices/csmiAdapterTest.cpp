/*
 * Tests the CSMI path through the simulated adapters loaded from adapters-csmi.json. Each test
 * builds a DeviceNode from an adapter path and a target, then calls a library CSMI function with
 * the fixture's MiniportContext. Each test then checks one of three things: the structure the call
 * left in the context's buffer, the status and length the call wrote back, or the state of the
 * simulated disk read straight from the machine model. Failures are told apart by the return value
 * together with context.lowLevelStatus.
 */
#include "projects/SYSMOD/core/csmicommandhandler.h"
#include "sim/devices/AdaptersSection.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <cstring>

namespace {

using namespace Interface::SysMod;
using simdevicestest::AdapterLines;
using simdevicestest::Text;

const std::uint8_t kDisk[8] = {0x50, 0x00, 0xC5, 0x00, 0x00, 0xA1, 0xB2, 0xC3};
const std::uint8_t kInquiry[6] = {0x12, 0, 0, 0, 96, 0};

struct CsmiAdapter : simdevicestest::MachineTest {
    void SetUp() override { Load("adapters-csmi.json"); }
    // One context per test, reused across calls; each probe leaves its answer in context.buffer.
    MiniportContext context;
};

TEST_F(CsmiAdapter, DriverInfoProbeIdentifiesTheCsmiAdapter) {
    DeviceNode node(AdapterLines("\\\\.\\Scsi5:", ""), false);
    ASSERT_TRUE(GetCSMIDriverInfo(context, node));
    CSMI_SAS_DRIVER_INFO_BUFFER info;
    // The answer is copied out of the raw buffer into the CSMI structure before the fields are
    // read.
    std::memcpy(&info, context.buffer, sizeof info);
    EXPECT_EQ(0u, info.Header.ReturnCode);
    EXPECT_STREQ("simsas", info.Name);
    EXPECT_STREQ("Simulated SAS host bus adapter", info.Description);
    EXPECT_EQ(4, info.MajorRevision);
    EXPECT_EQ(1, info.MinorRevision);
    EXPECT_EQ(12, info.BuildRevision);
    EXPECT_EQ(0, info.ReleaseRevision);
    EXPECT_EQ(89, info.CsmiMinorRevision);

    // The vendor interface is not this adapter's.
    MiniportContext vendor(1);
    EXPECT_FALSE(GetCSMIDriverInfo(vendor, node));
}

TEST_F(CsmiAdapter, StatusAndConfigurationProbes) {
    DeviceNode node(AdapterLines("\\\\.\\Scsi5:", ""), false);
    ASSERT_TRUE(GetCSMIControllerStatus(context, node));
    CSMI_SAS_CNTLR_STATUS_BUFFER status;
    std::memcpy(&status, context.buffer, sizeof status);
    // The status probe succeeds even though the reported status carries a failure code.
    EXPECT_EQ(2u, status.Status);
    EXPECT_EQ(18, status.FailureCode);

    ASSERT_TRUE(GetCSMIControllerConfig(context, node));
    CSMI_SAS_CNTLR_CONFIG_BUFFER config;
    std::memcpy(&config, context.buffer, sizeof config);
    EXPECT_EQ(0u, config.Header.ReturnCode);
    EXPECT_EQ(33, config.BusNumber);
    EXPECT_EQ(2, config.DeviceNumber);
    EXPECT_EQ(1, config.FunctionNumber);
    EXPECT_EQ(1, config.PciSegment);
    EXPECT_STREQ("SIMHBA000042", config.SerialNumber);
    EXPECT_EQ(7, config.MajorRevision);
    EXPECT_EQ(1, config.ReleaseRevision);
    EXPECT_EQ(9, config.BiosReleaseRevision);
}

TEST_F(CsmiAdapter, SspInquiryReachesTheAttachedDisk) {
    // Target 3 on Scsi5; the disk itself is addressed by the SAS address kDisk.
    DeviceNode node(AdapterLines("\\\\.\\Scsi5:", "3"), false);
    std::uint8_t data[96] = {};
    std::uint32_t length = sizeof data;
    std::uint8_t status = 0xEE;
    ASSERT_TRUE(SendCSMISSPPassThrough(context, node, kTransferIn, 2, kDisk, kInquiry, 6, data,
                                       length, nullptr, 0, status));
    EXPECT_EQ(0, status);
    // The length is in and out: 96 goes in, and the 36 bytes actually answered come back.
    EXPECT_EQ(36u, length);
    EXPECT_EQ(0x00, data[0]);
    EXPECT_EQ("SIMDISK ", Text(&data[8], 8));
    EXPECT_EQ("SD-1200 SAS     ", Text(&data[16], 16));

    // No device at that address: the driver's return code fails the request.
    const std::uint8_t nobody[8] = {0x50, 0, 0, 0, 0, 0, 0, 1};
    length = sizeof data;
    EXPECT_FALSE(SendCSMISSPPassThrough(context, node, kTransferIn, 2, nobody, kInquiry, 6, data,
                                        length, nullptr, 0, status));
    // The failure comes from the driver's return code, so lowLevelStatus stays 0.
    EXPECT_EQ(0u, context.lowLevelStatus);
}

TEST_F(CsmiAdapter, AnAnswerThatOverrunsItsBufferFailsCleanly) {
    DeviceNode node(AdapterLines("\\\\.\\Scsi6:", "3"), false);
    const std::uint8_t disk[8] = {0x50, 0x00, 0xC5, 0x00, 0x00, 0xD4, 0xE5, 0xF6};
    std::uint8_t data[96] = {};
    std::uint32_t length = sizeof data;
    std::uint8_t sense[32] = {};
    std::uint8_t status = 0;
    // On Scsi6 the disk's answer overruns the buffer, so the call fails with lowLevelStatus 13.
    EXPECT_FALSE(SendCSMISSPPassThrough(context, node, kTransferIn, 0, disk, kInquiry, 6, data,
                                        length, sense, sizeof sense, status));
    EXPECT_EQ(13u, context.lowLevelStatus);
    // On that failure the length is left at the 96 that was passed in.
    EXPECT_EQ(96u, length);
}

TEST_F(CsmiAdapter, ActivityRequestToAnAttachedDisk) {
    DeviceNode node(AdapterLines("\\\\.\\Scsi5:", "3"), false);
    auto& adapters = sim::Machine::instance().model<sim::devices::AdaptersSection>();
    const sim::devices::ScsiDevice* disk =
        adapters.find("\\\\.\\Scsi5:")->deviceBySasAddress(kDisk);
    ASSERT_NE(nullptr, disk);
    EXPECT_FALSE(disk->backgroundActivity().paused);
    // Activity on (code 37) pauses the disk's background activity, off resumes it.
    EXPECT_TRUE(SendCSMIActivityRequest(context, node, kDisk, 1));
    EXPECT_TRUE(disk->backgroundActivity().paused);
    // The off request (0) must undo the pause set by the on request.
    EXPECT_TRUE(SendCSMIActivityRequest(context, node, kDisk, 0));
    EXPECT_FALSE(disk->backgroundActivity().paused);
}

} // namespace
