#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/windowsnvme.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <cstring>

namespace {

using namespace Interface::SysMod;
using simdevicestest::Text;

const std::uint8_t kInquiry[6] = {0x12, 0, 0, 0, 36, 0};

DeviceAddress Address(const std::string& path, const std::string& protocol,
                      const std::string& target, const std::string& kind = "PHYSICAL_DRIVE",
                      const std::string& parent = "", const std::string& busType = "") {
    DeviceAddressLines lines;
    lines[kLineNodePath] = path;
    lines[kLineProtocol] = protocol;
    lines[kLineProtocolAddress] = target;
    lines[kLineOsBusType] = busType;
    lines[kLineDeviceKind] = kind;
    lines[kLineParentProtocolAddress] = parent.empty() ? target : parent;
    return JoinAddress(lines);
}

// ATA text fields hold two characters per word, the first in the high byte.
std::string AtaText(const std::uint8_t* p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; i += 2) {
        s.push_back(static_cast<char>(p[i + 1]));
        s.push_back(static_cast<char>(p[i]));
    }
    return s;
}

struct Commands : simdevicestest::MachineTest {
    void SetUp() override { Load("commands.json"); }
    simdevicestest::RecordedSleeps sleeps;
};

TEST_F(Commands, InquiryReachesDevicesByEveryScsiRoute) {
    const struct {
        const char* name;
        DeviceAddress address;
        const char* product;
    } cases[] = {
        {"OS disk by SCSI pass-through", Address("\\\\.\\PhysicalDrive2", "5", ""),
         "SD-200 USB      "},
        {"CISS device by its LUN address", Address("\\\\.\\Scsi0:", "0", "CISS:0100004000000000"),
         "SIMSATA 2000    "},
        {"CSMI device", Address("\\\\.\\Scsi1:", "3", "CSMI:0:5000000000000A03"),
         "SD-900 SAS      "},
        {"SIS device behind the controller, in a BMIC payload",
         Address("\\\\.\\Scsi7:", "2", "CISS:0000000300000001", "PHYSICAL_DRIVE", "SCSI:1:5:0"),
         "SD-700 SAS      "},
    };
    for (const auto& c : cases) {
        std::uint8_t data[36] = {};
        std::uint8_t sense[32] = {};
        Command::ScsiRequest r{};
        r.transferKind = 0;
        r.timeout = 10;
        r.cdb = kInquiry;
        r.cdbLength = 6;
        r.data = data;
        r.dataLength = sizeof data;
        r.sense = sense;
        r.senseLength = sizeof sense;
        EXPECT_TRUE(SendSCSICommand(c.address, &r)) << c.name;
        EXPECT_EQ(0u, r.lowLevelStatus) << c.name;
        EXPECT_EQ(c.product, Text(data + 16, 16)) << c.name;
    }
}

TEST_F(Commands, InquiryToADeviceTheControllerDoesNotHaveFails) {
    std::uint8_t data[36] = {};
    Command::ScsiRequest r{};
    r.cdb = kInquiry;
    r.cdbLength = 6;
    r.data = data;
    r.dataLength = sizeof data;
    EXPECT_FALSE(SendSCSICommand(
        Address("\\\\.\\Scsi7:", "2", "CISS:0000000900000001", "PHYSICAL_DRIVE", "SCSI:1:5:0"),
        &r));
    EXPECT_EQ(31u, r.lowLevelStatus);
}

TEST_F(Commands, AtaIdentifyByEveryAtaRoute) {
    const struct {
        const char* name;
        DeviceAddress address;
        const char* model;
        bool ok;
        std::uint8_t status;
    } cases[] = {
        {"CSMI", Address("\\\\.\\Scsi1:", "3", "CSMI:0:5000000000000A01"), "SIMSATA 3000", true,
         0x50},
        {"CISS", Address("\\\\.\\Scsi0:", "0", "CISS:0100004000000000"), "SIMSATA 2000 SSD", true,
         0x50},
        {"OS ATA pass-through", Address("\\\\.\\PhysicalDrive1", "5", "", "", "", "ATA"),
         "SIMSATA 500 BOOT", true, 0x50},
        {"drive that sets ERR", Address("\\\\.\\Scsi0:", "0", "CISS:0200004000000000"), "", false,
         0x51},
        {"GOOD status to the pass-through",
         Address("\\\\.\\Scsi1:", "3", "CSMI:0:5000000000000A02"), "SIMSATA 3000", false, 0},
        {"device without ATA translation", Address("\\\\.\\Scsi1:", "3", "CSMI:0:5000000000000A03"),
         "", false, 0},
    };
    for (const auto& c : cases) {
        std::uint8_t data[512] = {};
        std::uint8_t result[64] = {};
        Command::ATARequest r{};
        r.transferKind = 0;
        r.timeout = 10;
        r.currentTaskFile[5] = 0xA0;
        r.currentTaskFile[6] = 0xEC;
        r.data = data;
        r.dataLength = sizeof data;
        r.result = result;
        r.resultLength = sizeof result;
        EXPECT_EQ(c.ok, SendATACommand(c.address, &r)) << c.name;
        EXPECT_EQ(0u, r.lowLevelStatus) << c.name;
        const std::string model = c.model;
        if (!model.empty()) {
            EXPECT_EQ(model, AtaText(data + 54, 40).substr(0, model.size())) << c.name;
        }
        // The status register: from the sense data, or the returned task file.
        const std::uint8_t status =
            std::string(c.name) == "OS ATA pass-through" ? result[6] : r.returnedTaskFile[10];
        EXPECT_EQ(c.status, status) << c.name;
    }
}

TEST_F(Commands, BmicIdentifyOnTheSisController) {
    std::vector<std::uint8_t> data(1024, 0);
    std::uint8_t sense[32] = {};
    Command::BmicRequest r{};
    r.transferKind = 0;
    r.opcode = 0x11;
    r.data = data.data();
    r.dataLength = 1024;
    r.sense = sense;
    r.senseLength = sizeof sense;
    r.commandStatus = 0xEEEE;
    EXPECT_TRUE(
        SendBMICCommand(Address("\\\\.\\Scsi7:", "2", "SCSI:1:5:0", "ARRAY_CONTROLLER"), &r));
    EXPECT_EQ(0u, r.lowLevelStatus);
    EXPECT_EQ(0u, r.commandStatus);
    EXPECT_EQ("3.10", Text(&data[5], 4));
    EXPECT_EQ(1, data[157]); // 256 physical drives
}

TEST_F(Commands, ReportGeneralOnTheThreeSmpPaths) {
    const struct {
        const char* name;
        DeviceAddress address;
        std::uint8_t sas[8];
        std::uint8_t phys;
    } cases[] = {
        {"CSMI SMP pass-through",
         Address("\\\\.\\Scsi1:", "4", "CISS:5000000000000E02", "EXPANDER"),
         {0x50, 0, 0, 0, 0, 0, 0x0E, 0x02},
         36},
        {"CISS controller payload",
         Address("\\\\.\\Scsi0:", "1", "CISS:5000000000000E01", "EXPANDER",
                 "CISS:0000000000000000"),
         {0x50, 0, 0, 0, 0, 0, 0x0E, 0x01},
         28},
        {"SIS controller payload",
         Address("\\\\.\\Scsi7:", "2", "CISS:5000000000000E03", "EXPANDER", "SCSI:1:5:0"),
         {0x50, 0, 0, 0, 0, 0, 0x0E, 0x03},
         48},
    };
    for (const auto& c : cases) {
        const std::uint8_t request[4] = {0x40, 0x00, 0, 0};
        std::uint8_t response[64] = {};
        Command::SmpRequest r{};
        std::memcpy(r.sasAddress, c.sas, 8);
        r.frameType = 0x40;
        r.function = 0x00;
        r.request = request;
        r.requestLength = sizeof request;
        r.response = response;
        r.responseCapacity = sizeof response;
        EXPECT_TRUE(SendSMPCommand(c.address, &r)) << c.name;
        EXPECT_EQ(0u, r.lowLevelStatus) << c.name;
        EXPECT_EQ(0x41, r.frameType) << c.name;
        EXPECT_EQ(0x00, r.functionResult) << c.name;
        // Response byte 9 of the frame; the buffer starts after its 4-byte header.
        EXPECT_EQ(c.phys, response[9 - 4]) << c.name;
    }

    // An SAS address no expander has: the driver or the controller refuses
    // it, the status says so.
    for (const auto& c : cases) {
        const std::uint8_t request[4] = {0x40, 0x00, 0, 0};
        std::uint8_t response[64] = {};
        Command::SmpRequest r{};
        r.frameType = 0x40;
        r.request = request;
        r.requestLength = 4;
        r.response = response;
        r.responseCapacity = sizeof response;
        EXPECT_FALSE(SendSMPCommand(c.address, &r)) << c.name;
        EXPECT_EQ(31u, r.lowLevelStatus) << c.name;
    }
}

TEST_F(Commands, NvmeIdentifyAndHealthLogByPassThroughAndQuery) {
    const DeviceAddress address = Address("\\\\.\\Scsi4:", "", "", "NVME_DEVICE");
    std::vector<std::uint8_t> identify(4096, 0);
    Command::NvmeRequest r{};
    r.transferKind = 0;
    r.submissionEntry[0] = 0x06;
    r.submissionEntry[40] = 1;
    r.data = identify.data();
    r.dataLength = 4096;
    ASSERT_TRUE(SendNVMECommand(address, &r));
    EXPECT_EQ("SIMNVME 4000", Text(&identify[24], 12));
    EXPECT_EQ("N1.2", Text(&identify[64], 4));

    std::vector<std::uint8_t> health(512, 0);
    r.submissionEntry[0] = 0x02;
    r.submissionEntry[40] = 2;
    r.data = health.data();
    r.dataLength = 512;
    ASSERT_TRUE(SendNVMECommand(address, &r));
    EXPECT_EQ(310, health[1] | (health[2] << 8));
    EXPECT_EQ(3, health[5]);

    NvmeDataBuffer controller(4096), ns(4096), log(512);
    EXPECT_TRUE(controller.ReadIdentifyController("\\\\.\\Scsi4:"));
    EXPECT_EQ(Text(&identify[0], 72), Text(controller.Data(), 72));
    EXPECT_TRUE(ns.ReadIdentifyNamespace("\\\\.\\Scsi4:"));
    std::uint64_t blocks = 0;
    std::memcpy(&blocks, ns.Data(), 8);
    EXPECT_EQ(1953525168u, blocks);
    EXPECT_TRUE(log.ReadHealthLog("\\\\.\\Scsi4:"));
    EXPECT_EQ(Text(health.data(), 512), Text(log.Data(), 512));
}

TEST_F(Commands, NvmeCommandsTheDriveDoesNotKnowCompleteWithTheirStatus) {
    const struct {
        std::uint8_t opcode, selector;
        std::uint16_t status;
    } cases[] = {{0x06, 5, 0x002}, {0x02, 9, 0x109}, {0x99, 0, 0x001}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> data(4096, 0);
        Command::NvmeRequest r{};
        r.transferKind = 0;
        r.submissionEntry[0] = c.opcode;
        r.submissionEntry[40] = c.selector;
        r.data = data.data();
        r.dataLength = 4096;
        EXPECT_FALSE(SendNVMECommand(Address("\\\\.\\Scsi4:", "", "", "NVME_DEVICE"), &r))
            << int(c.opcode);
        EXPECT_EQ(c.status, r.nvmeStatus) << int(c.opcode);
    }
}

TEST_F(Commands, NvmeCompletionStatusFaultFailsBothWays) {
    std::vector<std::uint8_t> identify(4096, 0);
    Command::NvmeRequest r{};
    r.transferKind = 0;
    r.submissionEntry[0] = 0x06;
    r.submissionEntry[40] = 1;
    r.data = identify.data();
    r.dataLength = 4096;
    EXPECT_FALSE(SendNVMECommand(Address("\\\\.\\Scsi5:", "", "", "NVME_DEVICE"), &r));
    EXPECT_EQ(0x106, r.nvmeStatus);
    NvmeDataBuffer controller(4096);
    EXPECT_FALSE(controller.ReadIdentifyController("\\\\.\\Scsi5:"));
    EXPECT_EQ(0, controller.Data()[0]);
}

TEST_F(Commands, RescanSucceedsUnlessTheAdapterFaultsIt) {
    EXPECT_TRUE(RescanBus(Address("\\\\.\\Scsi0:", "0", "")));
    EXPECT_FALSE(RescanBus(Address("\\\\.\\Scsi6:", "0", "")));
    EXPECT_FALSE(RescanBus(Address("\\\\.\\Scsi99:", "0", "")));
}

} // namespace
