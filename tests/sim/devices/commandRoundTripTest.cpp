/*
 * Sends SCSI, ATA, BMIC, SMP, NVMe and rescan requests through the Send*Command functions against
 * machines loaded from JSON files and checks what comes back on each route. Address joins the
 * address lines those functions take: node path, protocol, protocol address, device kind, parent
 * and OS bus type. Commands loads commands.json, SmpReportFromTheFile loads an expander whose
 * answer is given as hex, and DiskAnswers loads an OS disk that its Send reaches through a direct
 * SCSI pass-through on the platform device layer.
 */
#include "platform/DeviceIo.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/scsicommandhandler.h"
#include "projects/SYSMOD/core/windowsnvme.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <cstring>
#include <vector>

namespace {

using namespace Interface::SysMod;
using simdevicestest::Text;

const std::uint8_t kInquiry[6] = {0x12, 0, 0, 0, 36, 0};

// An empty parent falls back to the target, so only devices behind a separate controller address,
// such as SCSI:1:5:0, need to pass one.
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
    // Held as a member so it lasts for the whole of each test.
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
        // Zeroed on each pass, so a route that returns no data fails the product check.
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
        // lowLevelStatus 0 means the transport took the request; the product is the INQUIRY's 16
        // bytes from byte 16.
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
    // A CISS LUN address the SIS controller does not have; both this request and the next end with
    // lowLevelStatus 31.
    EXPECT_FALSE(SendSCSICommand(
        Address("\\\\.\\Scsi7:", "2", "CISS:0000000900000001", "PHYSICAL_DRIVE", "SCSI:1:5:0"),
        &r));
    EXPECT_EQ(31u, r.lowLevelStatus);

    // The CISS controller answers a LUN address with no device behind it by
    // its "invalid" command status and a GOOD SCSI status: no data came back.
    r.lowLevelStatus = 0;
    EXPECT_FALSE(SendSCSICommand(Address("\\\\.\\Scsi0:", "0", "CISS:0900004000000000"), &r));
    EXPECT_EQ(31u, r.lowLevelStatus);
    EXPECT_EQ(4u, r.commandStatus);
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
        {"OS SCSI pass-through", Address("\\\\.\\PhysicalDrive1", "5", "", "", "", "SCSI"),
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
        // 0xEC, IDENTIFY DEVICE, goes into slot 6 of the task file and 0xA0 into slot 5.
        r.currentTaskFile[5] = 0xA0;
        r.currentTaskFile[6] = 0xEC;
        r.data = data;
        r.dataLength = sizeof data;
        r.result = result;
        r.resultLength = sizeof result;
        EXPECT_EQ(c.ok, SendATACommand(c.address, &r)) << c.name;
        // lowLevelStatus is 0 even where ok is false: the transport worked and the drive's answer
        // decides the result.
        EXPECT_EQ(0u, r.lowLevelStatus) << c.name;
        const std::string model = c.model;
        if (!model.empty()) {
            // The model is words 27 to 46 of IDENTIFY data, bytes 54 to 93; only as many
            // characters as the case names are compared.
            EXPECT_EQ(model, AtaText(data + 54, 40).substr(0, model.size())) << c.name;
        }
        // The status register: the returned task file of the OS ATA way, the
        // descriptor sense of the OS SCSI way, else the filled registers.
        const std::string name = c.name;
        // The choice keys on the exact case names, so renaming either OS case makes it read
        // returnedTaskFile[10] instead.
        const std::uint8_t status = name == "OS ATA pass-through"    ? result[6]
                                    : name == "OS SCSI pass-through" ? result[21]
                                                                     : r.returnedTaskFile[10];
        // 0x50 is the status of a good answer; 0x51 adds bit 0, ERR.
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
    // Preset so the check below fails unless the call writes the command status.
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
        // Each case copies its own expander's SAS address; the second loop below does not.
        std::memcpy(r.sasAddress, c.sas, 8);
        r.frameType = 0x40;
        r.function = 0x00;
        r.request = request;
        r.requestLength = sizeof request;
        r.response = response;
        r.responseCapacity = sizeof response;
        EXPECT_TRUE(SendSMPCommand(c.address, &r)) << c.name;
        EXPECT_EQ(0u, r.lowLevelStatus) << c.name;
        // The answer's frame type is 0x41 for the 0x40 request.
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
        // Same request, but r.sasAddress is never set from c.sas.
        Command::SmpRequest r{};
        r.frameType = 0x40;
        r.request = request;
        r.requestLength = 4;
        r.response = response;
        r.responseCapacity = sizeof response;
        EXPECT_FALSE(SendSMPCommand(c.address, &r)) << c.name;
        // Each of the three routes refuses with lowLevelStatus 31.
        EXPECT_EQ(31u, r.lowLevelStatus) << c.name;
    }
}

struct SmpReportFromTheFile : simdevicestest::MachineTest {
    void SetUp() override { Load("wF-smp-report.json"); }
};

// An expander whose REPORT GENERAL answer the file gives as hex: the bytes
// come back after the header, padded to whole dwords; other functions are
// unknown to it.
TEST_F(SmpReportFromTheFile, ReportGeneralAnswersTheFilesBytes) {
    const DeviceAddress address =
        Address("\\\\.\\Scsi1:", "4", "CISS:5000000000000E05", "EXPANDER");
    const struct {
        std::uint8_t function;
        std::uint8_t result;
        std::vector<std::uint8_t> body;
    } cases[] = {
        {0x00, 0x00, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x9A, 0, 0}},
        {0x01, 0x01, {}},
    };
    // The file's ten bytes 00 to 9A come back padded with two zero bytes to 12, three dwords,
    // which responseByte3 reports; function 0x01 gets result 0x01 and no body is compared.
    for (const auto& c : cases) {
        const std::uint8_t request[4] = {0x40, c.function, 0, 0};
        std::uint8_t response[64];
        // The 0xCC fill makes the two padding bytes show they were written as zeros.
        std::memset(response, 0xCC, sizeof response);
        Command::SmpRequest r{};
        const std::uint8_t sas[8] = {0x50, 0, 0, 0, 0, 0, 0x0E, 0x05};
        std::memcpy(r.sasAddress, sas, 8);
        r.frameType = 0x40;
        r.function = c.function;
        r.request = request;
        r.requestLength = sizeof request;
        r.response = response;
        r.responseCapacity = sizeof response;
        // The return value is not checked; the fields below carry the result for both cases.
        SendSMPCommand(address, &r);
        EXPECT_EQ(0u, r.lowLevelStatus);
        EXPECT_EQ(0x41, r.frameType);
        EXPECT_EQ(c.result, r.functionResult);
        if (!c.body.empty()) {
            EXPECT_EQ(c.body.size() / 4, r.responseByte3);
            EXPECT_EQ(c.body, std::vector<std::uint8_t>(response, response + c.body.size()));
        }
    }
}

struct DiskAnswers : simdevicestest::MachineTest {
    void SetUp() override { Load("wF-disk-answers.json"); }

    // One SCSI pass-through straight to the disk, as the OS disk code sends it.
    SCSI_PASS_THROUGH_DIRECT_WITH_SENSE Send(std::vector<std::uint8_t> cdb, std::uint8_t* data,
                                             std::uint32_t length) {
        SCSI_PASS_THROUGH_DIRECT_WITH_SENSE request = {};
        request.Sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
        request.Sptd.CdbLength = static_cast<std::uint8_t>(cdb.size());
        // The sense goes to SenseInfoOffset, set just past the SPTD, into the wrapper's Sense
        // array that the tests read as r.Sense.
        request.Sptd.SenseInfoLength = kSptdSenseSize;
        request.Sptd.DataIn = kScsiIoctlDataIn;
        request.Sptd.DataTransferLength = length;
        request.Sptd.TimeOutValue = 1;
        request.Sptd.DataBuffer = reinterpret_cast<std::uintptr_t>(data);
        request.Sptd.SenseInfoOffset = sizeof(SCSI_PASS_THROUGH_DIRECT);
        std::memcpy(request.Sptd.Cdb, cdb.data(), cdb.size());
        std::uint32_t error = 0, returned = 0;
        const platform::DeviceHandle h =
            platform::createFileA("\\\\.\\PhysicalDrive4", 0xC0000000, 3, 3, 0x80, error);
        EXPECT_NE(platform::kInvalidDeviceHandle, h);
        // The same struct is input and output, so the returned copy carries status, transfer
        // length, sense and the unit's path, target and LUN.
        EXPECT_TRUE(platform::deviceIoControl(h, kIoctlScsiPassThroughDirect, &request,
                                              sizeof request, &request, sizeof request, returned,
                                              error));
        platform::closeHandle(h);
        return request;
    }
};

// The disk's own keys for page 0x83 and READ CAPACITY(16) are answered by its
// device, like any other page: one answer per command, the unit's address
// reported with each.
TEST_F(DiskAnswers, PageCapacityAndReadsOfAnOsDisk) {
    std::uint8_t page[64] = {};
    // EVPD set, page 0x83, allocation 0x40, which is 64 bytes.
    auto r = Send({0x12, 0x01, 0x83, 0x00, 0x40, 0x00}, page, sizeof page);
    EXPECT_EQ(0, r.Sptd.ScsiStatus);
    // The length shrinks to what the page holds: 4 header bytes plus page length 12 is 16.
    EXPECT_EQ(16u, r.Sptd.DataTransferLength);
    EXPECT_EQ(
        (std::vector<std::uint8_t>{0, 0x83, 0, 12, 0x01, 0x03, 0, 8, 0x50, 0, 0, 0, 0, 0, 0, 0xAA}),
        std::vector<std::uint8_t>(page, page + 16));
    EXPECT_EQ(2, r.Sptd.PathId);
    EXPECT_EQ(7, r.Sptd.TargetId);
    EXPECT_EQ(1, r.Sptd.Lun);

    std::uint8_t capacity[32] = {};
    // 0x9E with service action 0x10 is READ CAPACITY(16); byte 13 asks for 32 bytes.
    r = Send({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, capacity, sizeof capacity);
    EXPECT_EQ(0, r.Sptd.ScsiStatus);
    // Bytes 0 to 7 give the last LBA, 0xFFFFFFFF, and bytes 8 to 11 the block length 0x1000, that
    // is 4096.
    EXPECT_EQ(
        (std::vector<std::uint8_t>{0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0, 0, 3}),
        std::vector<std::uint8_t>(capacity, capacity + 14));

    // A READ(16) asking for 2^32 - 1 blocks of 4096 bytes: the device fills
    // the data area it was given, block by block, and makes nothing more.
    std::vector<std::uint8_t> data(3 * 4096, 0xCC);
    // The LBA in bytes 2 to 9 is 0x41; bytes 10 to 13 ask for 0xFFFFFFFF blocks, but the 3 *
    // 4096-byte area takes only three.
    r = Send({0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, data.data(),
             static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(0, r.Sptd.ScsiStatus);
    EXPECT_EQ(data.size(), r.Sptd.DataTransferLength);
    // Blocks 0x41, 0x42 and 0x43 each show their LBA's value in the bytes checked.
    EXPECT_EQ(0x41, data[0]);
    EXPECT_EQ(0x42, data[4096]);
    EXPECT_EQ(0x43, data.back());

    // Past the last block: ILLEGAL REQUEST, LBA out of range.
    r = Send({0x88, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, data.data(), 4096);
    EXPECT_EQ(2, r.Sptd.ScsiStatus);
    EXPECT_EQ(0x21, r.Sense[12]);
}

TEST_F(Commands, NvmeIdentifyAndHealthLogByPassThroughAndQuery) {
    const DeviceAddress address = Address("\\\\.\\Scsi4:", "", "", "NVME_DEVICE");
    std::vector<std::uint8_t> identify(4096, 0);
    Command::NvmeRequest r{};
    r.transferKind = 0;
    r.submissionEntry[0] = 0x06;
    // Byte 0 of the 64-byte submission entry is the opcode, 0x06 Identify; byte 40 is the low byte
    // of CDW10, CNS 1 for the controller.
    r.submissionEntry[40] = 1;
    r.data = identify.data();
    r.dataLength = 4096;
    ASSERT_TRUE(SendNVMECommand(address, &r));
    // In Identify Controller data the model number starts at byte 24 and the firmware revision at
    // byte 64.
    EXPECT_EQ("SIMNVME 4000", Text(&identify[24], 12));
    EXPECT_EQ("N1.2", Text(&identify[64], 4));

    std::vector<std::uint8_t> health(512, 0);
    r.submissionEntry[0] = 0x02;
    // Opcode 0x02 is Get Log Page; log 2 is SMART / Health Information.
    r.submissionEntry[40] = 2;
    r.data = health.data();
    r.dataLength = 512;
    ASSERT_TRUE(SendNVMECommand(address, &r));
    // The composite temperature is bytes 1 and 2, low byte first, here 310.
    EXPECT_EQ(310, health[1] | (health[2] << 8));
    EXPECT_EQ(3, health[5]);

    NvmeDataBuffer controller(4096), ns(4096), log(512);
    EXPECT_TRUE(controller.ReadIdentifyController("\\\\.\\Scsi4:"));
    // The query path's answer must match the pass-through's first 72 bytes, which cover serial
    // number, model and firmware.
    EXPECT_EQ(Text(&identify[0], 72), Text(controller.Data(), 72));
    EXPECT_TRUE(ns.ReadIdentifyNamespace("\\\\.\\Scsi4:"));
    std::uint64_t blocks = 0;
    std::memcpy(&blocks, ns.Data(), 8);
    // The first eight bytes of Identify Namespace are the namespace size in blocks.
    EXPECT_EQ(1953525168u, blocks);
    EXPECT_TRUE(log.ReadHealthLog("\\\\.\\Scsi4:"));
    EXPECT_EQ(Text(health.data(), 512), Text(log.Data(), 512));
}

TEST_F(Commands, NvmeHealthLogCarriesCriticalWarningAndPowerOnHours) {
    NvmeDataBuffer log(512);
    ASSERT_TRUE(log.ReadHealthLog("\\\\.\\Scsi4:"));
    EXPECT_EQ(16, log.Data()[0]);
    std::uint64_t hours = 0;
    std::memcpy(&hours, log.Data() + 128, 8);
    // 4294967301 is 2^32 + 5, so a reader that kept only the low 32 bits would see 5.
    EXPECT_EQ(4294967301u, hours);
}

TEST_F(Commands, NvmeCommandsTheDriveDoesNotKnowCompleteWithTheirStatus) {
    // The status keeps the code type above the low byte and the code in it: 0x109 is type 1, code
    // 0x09, while 0x002 and 0x001 are generic codes; Identify with selector 5, log 9 and opcode
    // 0x99 get them.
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
        // int() makes the opcode print as a number rather than as a character.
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
    // Scsi5's completion fault gives the pass-through status 0x106.
    EXPECT_FALSE(SendNVMECommand(Address("\\\\.\\Scsi5:", "", "", "NVME_DEVICE"), &r));
    EXPECT_EQ(0x106, r.nvmeStatus);
    NvmeDataBuffer controller(4096);
    EXPECT_FALSE(controller.ReadIdentifyController("\\\\.\\Scsi5:"));
    // The failed read leaves the buffer's first byte zero.
    EXPECT_EQ(0, controller.Data()[0]);
}

TEST_F(Commands, RescanSucceedsUnlessTheAdapterFaultsIt) {
    EXPECT_TRUE(RescanBus(Address("\\\\.\\Scsi0:", "0", "")));
    // Scsi6 faults the rescan, and Scsi99 fails as well.
    EXPECT_FALSE(RescanBus(Address("\\\\.\\Scsi6:", "0", "")));
    EXPECT_FALSE(RescanBus(Address("\\\\.\\Scsi99:", "0", "")));
}

} // namespace
