/*
 * Checks that each adapter counts the commands it receives by what they carry: controller reads
 * per opcode, controller writes, SCSI, ATA, CSMI, SMP, NVMe and other. The fixture loads
 * command-counts.json, SendCdb sends CISS pass-throughs through one shared MiniportContext, and
 * the counts are read back from the adapter that the machine's AdaptersSection finds by path.
 * resetCommandCounts brings the total back to zero, and later commands count again from there.
 */
#include "projects/SYSMOD/core/cisscommandhandler.h"
#include "projects/SYSMOD/core/csmicommandhandler.h"
#include "sim/devices/AdaptersSection.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;
using simdevicestest::AdapterLines;

const std::uint8_t kCountsControllerLun[8] = {};
const std::uint8_t kCountsSasDriveLun[8] = {0, 0, 0, 0, 0, 0, 0x00, 0x01};
const std::uint8_t kCountsSataDriveLun[8] = {0, 0, 0, 0, 0, 0, 0x01, 0x01};
const std::uint8_t kCountsMissingLun[8] = {0, 0, 0, 0, 0, 0, 0x30, 0x01};
const std::uint8_t kCountsExpanderSas[8] = {0x50, 0x00, 0xC7, 0xA2, 0, 0, 0, 0x03};

struct SimCommandCounts : simdevicestest::MachineTest {
    void SetUp() override { Load("command-counts.json"); }

    sim::devices::Adapter& adapter(const std::string& path) {
        // Looks the adapter up by its path in the loaded machine and dereferences the result.
        return *sim::Machine::instance().model<sim::devices::AdaptersSection>().find(path);
    }

    // A CISS pass-through of the CDB to the LUN address, data in.
    void SendCdb(const std::uint8_t* lun, std::vector<std::uint8_t> cdb,
                 const std::string& path = "\\\\.\\Scsi0:") {
        // The ASSERT below returns from this helper only, not from the test, so later sends still
        // run after a failed one.
        DeviceNode node(AdapterLines(path, "0"), false);
        std::vector<std::uint8_t> data(512, 0);
        std::uint8_t sense[64] = {};
        std::uint8_t scsiStatus = 0;
        std::uint16_t commandStatus = 0;
        ASSERT_TRUE(SendCISSPassThrough(context, node, lun, kTransferIn, cdb.data(),
                                        static_cast<std::uint8_t>(cdb.size()), data.data(),
                                        static_cast<std::uint32_t>(data.size()), sense,
                                        sizeof sense, scsiStatus, commandStatus));
    }

    MiniportContext context;
};

TEST_F(SimCommandCounts, EachCommandIsCountedByWhatItCarries) {
    const std::uint8_t identifyController = 0x11;
    const std::uint8_t senseBus = 0x65;
    SendCdb(kCountsControllerLun, {0x26, 0, 0, 0, 0, 0, identifyController, 0x02, 0x00, 0});
    SendCdb(kCountsControllerLun, {0x26, 0, 0, 0, 0, 0, identifyController, 0x02, 0x00, 0});
    SendCdb(kCountsControllerLun, {0x26, 0, 0, 0, 0, 0, senseBus, 0x02, 0x00, 0});
    // The twelve-byte 0xC3 CDB to the controller counts as SCSI, not as a controller read.
    SendCdb(kCountsControllerLun, {0xC3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0});
    SendCdb(kCountsSasDriveLun, {0x12, 0, 0, 0, 96, 0});
    // IDENTIFY DEVICE through ATA PASS-THROUGH (16), then (12).
    SendCdb(kCountsSataDriveLun, {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0});
    // Both the 16- and 12-byte ATA PASS-THROUGH forms count as ATA.
    SendCdb(kCountsSataDriveLun, {0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0});

    DeviceNode node(AdapterLines("\\\\.\\Scsi0:", ""), false);
    ASSERT_TRUE(GetCSMIDriverInfo(context, node));
    std::uint8_t request[8] = {0x40, 0x00};
    std::uint8_t response[64] = {};
    std::uint8_t frameType = 0x40, function = 0, result = 0, byte3 = 0, connection = 0;
    ASSERT_TRUE(SendCSMISMPPassThrough(context, node, 0, 0, kCountsExpanderSas, frameType, function,
                                       request, sizeof request, response, sizeof response, result,
                                       byte3, connection));

    const sim::devices::CommandCounts counts = adapter("\\\\.\\Scsi0:").commandCounts();
    EXPECT_EQ(2u, counts.controllerReads[identifyController]);
    EXPECT_EQ(1u, counts.controllerReads[senseBus]);
    // 2 reads of IDENTIFY CONTROLLER plus 1 of opcode 0x65 make 3.
    EXPECT_EQ(3u, counts.controllerReadTotal());
    EXPECT_EQ(0u, counts.controllerWrites);
    EXPECT_EQ(2u, counts.scsi) << "the report to the controller and the drive's INQUIRY";
    EXPECT_EQ(2u, counts.ata);
    EXPECT_EQ(1u, counts.csmi);
    EXPECT_EQ(1u, counts.smp);
    EXPECT_EQ(0u, counts.nvme);
    EXPECT_EQ(0u, counts.other);
    // 3 controller reads + 2 SCSI + 2 ATA + 1 CSMI + 1 SMP is 9.
    EXPECT_EQ(9u, counts.total());
    // Each adapter counts its own commands only.
    EXPECT_EQ(0u, adapter("\\\\.\\Scsi1:").commandCounts().total());
}

TEST_F(SimCommandCounts, AddressesWithoutADeviceCountAsOtherAndAResetStartsAgain) {
    // An INQUIRY to an address with no device counts as other, not as SCSI.
    SendCdb(kCountsMissingLun, {0x12, 0, 0, 0, 96, 0});
    // The 0x27 CDB to the controller counts as a controller write.
    SendCdb(kCountsControllerLun, {0x27, 0, 0, 0, 0, 0, 0x98, 0, 0, 0});
    sim::devices::Adapter& scsi0 = adapter("\\\\.\\Scsi0:");
    EXPECT_EQ(1u, scsi0.commandCounts().other);
    EXPECT_EQ(0u, scsi0.commandCounts().scsi);
    EXPECT_EQ(1u, scsi0.commandCounts().controllerWrites);

    // After the reset, one more read gives a total of 1.
    scsi0.resetCommandCounts();
    EXPECT_EQ(0u, scsi0.commandCounts().total());
    SendCdb(kCountsControllerLun, {0x26, 0, 0, 0, 0, 0, 0x11, 0x02, 0x00, 0});
    EXPECT_EQ(1u, scsi0.commandCounts().total());
}

} // namespace
