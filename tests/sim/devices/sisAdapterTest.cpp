/*
 * Checks the SIS adapter calls against the simulated machine in adapters-sis.json: opening an
 * adapter, probing its SCSI address, sending SCSI requests to the controller and the devices
 * behind it, and a control request. Each test builds address lines with AdapterLines from a device
 * path and a second value, wraps them in a DeviceNode where a call needs one, and checks the
 * values and statuses the simulation gives back. The fixture's output fields are shared by every
 * request in a test.
 */
#include "projects/SYSMOD/core/windows_sis.h"
#include "tests/sim/devices/SimDevicesSupport.h"

namespace {

using namespace Interface::SysMod;
using simdevicestest::AdapterLines;
using simdevicestest::Text;

// A six-byte INQUIRY CDB whose allocation length, byte 4, is 96: the size of the fixture's data
// buffer.
const std::uint8_t kInquiry[6] = {0x12, 0, 0, 0, 96, 0};

struct SisAdapter : simdevicestest::MachineTest {
    void SetUp() override { Load("adapters-sis.json"); }
    std::uint32_t transferred = 0, senseLength = 0, lastError = 0;
    // Start at 0xEE rather than zero, so an expectation of a real status fails if a call leaves
    // the field unwritten.
    std::uint8_t scsiStatus = 0xEE, srbStatus = 0xEE;
    std::uint8_t data[96] = {};
    std::uint8_t sense[32] = {};
};

TEST_F(SisAdapter, OpenSequenceCompletesWithTheAdapterValues) {
    DeviceNode node(AdapterLines("\\\\.\\Scsi7:", "2"), false);
    std::uint32_t v1 = 0, v2 = 0;
    ASSERT_TRUE(OpenSISAdapter(node, v1, v2));
    EXPECT_EQ(305419896u, v1);
    EXPECT_EQ(2u, v2);
}

TEST_F(SisAdapter, AddressProbeGivesTheScsiAddress) {
    DeviceAddressLines lines = AdapterLines("\\\\.\\Scsi7:", "2");
    ASSERT_TRUE(ProbeSISAddress(lines));
    EXPECT_EQ("SCSI:1:5:0", lines[kLineProtocolAddress]);
    EXPECT_EQ("SCSI:1:5:0", lines[kLineParentProtocolAddress]);

    // An adapter whose firmware does not report an address.
    DeviceAddressLines other = AdapterLines("\\\\.\\Scsi9:", "2");
    EXPECT_FALSE(ProbeSISAddress(other));
    EXPECT_EQ("", other[kLineProtocolAddress]);
}

TEST_F(SisAdapter, ScsiRequestsReachTheControllerAndItsDevices) {
    DeviceNode node(AdapterLines("\\\\.\\Scsi7:", "2"), false);
    // Address 1:5:0 is the one the probe reports for this adapter; 36 bytes come back although the
    // CDB and buffer allow 96.
    ASSERT_TRUE(SendSISSCSIRequest(node, 1, 5, 0, 6, kInquiry, transferred, data, sizeof data,
                                   kTransferIn, senseLength, sense, sizeof sense, scsiStatus,
                                   srbStatus));
    EXPECT_EQ(0x01, srbStatus);
    EXPECT_EQ(36u, transferred);
    EXPECT_EQ(0x0C, data[0]);
    EXPECT_EQ("SV-800 SIS      ", Text(&data[16], 16));

    // Address 0:2:0 answers with a different product. The same data buffer is reused, so only the
    // product bytes are checked.
    ASSERT_TRUE(SendSISSCSIRequest(node, 0, 2, 0, 6, kInquiry, transferred, data, sizeof data,
                                   kTransferIn, senseLength, sense, sizeof sense, scsiStatus,
                                   srbStatus));
    EXPECT_EQ("SD-600 SATA     ", Text(&data[16], 16));

    // A SCSI status for the caller to judge, with its sense data.
    const std::uint8_t unknown[6] = {0xC9, 0, 0, 0, 0, 0};
    // The call itself succeeds: the failure shows only in the SCSI status and in 18 bytes of sense
    // data, whose byte 2 holds the sense key.
    ASSERT_TRUE(SendSISSCSIRequest(node, 0, 2, 0, 6, unknown, transferred, data, sizeof data,
                                   kTransferIn, senseLength, sense, sizeof sense, scsiStatus,
                                   srbStatus));
    EXPECT_EQ(2, scsiStatus);
    EXPECT_EQ(18u, senseLength);
    EXPECT_EQ(0x05, sense[2]);

    // Nobody at that address.
    EXPECT_FALSE(SendSISSCSIRequest(node, 3, 3, 3, 6, kInquiry, transferred, data, sizeof data,
                                    kTransferIn, senseLength, sense, sizeof sense, scsiStatus,
                                    srbStatus, &lastError));
    EXPECT_EQ(0x08, srbStatus);
    // No device at 3:3:3, so the call returns false and gives its own request status, and the
    // optional last-error argument stays zero.
    EXPECT_EQ(0u, lastError);
}

TEST_F(SisAdapter, AnAnswerThatOverrunsItsBufferFailsCleanly) {
    DeviceNode node(AdapterLines("\\\\.\\Scsi8:", "2"), false);
    // Preset so the check below shows that a failed overrunning answer leaves the transferred
    // count as it was.
    transferred = 77;
    EXPECT_FALSE(SendSISSCSIRequest(node, 0, 0, 0, 6, kInquiry, transferred, data, sizeof data,
                                    kTransferIn, senseLength, sense, sizeof sense, scsiStatus,
                                    srbStatus, &lastError));
    EXPECT_EQ(13u, lastError);
    EXPECT_EQ(77u, transferred);
}

TEST_F(SisAdapter, ControlRequest) {
    EXPECT_TRUE(SendSISControl(JoinAddress(AdapterLines("\\\\.\\Scsi7:", "2")), 1));
    // The same request on Scsi99 is refused.
    EXPECT_FALSE(SendSISControl(JoinAddress(AdapterLines("\\\\.\\Scsi99:", "2")), 1));
}

} // namespace
