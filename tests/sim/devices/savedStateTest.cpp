#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;
using simdevicestest::InquiryRevision;
using simdevicestest::Text;

DeviceAddress Address(const std::string& path, const std::string& target,
                      const std::string& kind = "PHYSICAL_DRIVE") {
    DeviceAddressLines lines;
    lines[kLineNodePath] = path;
    lines[kLineProtocol] = target.empty() ? "" : "0";
    lines[kLineProtocolAddress] = target;
    lines[kLineDeviceKind] = kind;
    lines[kLineParentProtocolAddress] = target;
    return JoinAddress(lines);
}

const DeviceAddress kDisk = Address("\\\\.\\Scsi0:", "CISS:0100004000000000");
const DeviceAddress kSata = Address("\\\\.\\Scsi0:", "CISS:0200004000000000");
const DeviceAddress kController =
    Address("\\\\.\\Scsi0:", "CISS:0000000000000000", "ARRAY_CONTROLLER");
const DeviceAddress kNvme = Address("\\\\.\\Scsi4:", "", "NVME_DEVICE");

// What a command met: "good", "check condition, key N", or "status N".
std::string Outcome(std::uint8_t status, const std::uint8_t* sense) {
    if (status == 0)
        return "good";
    if (status == 2)
        return "check condition, key " + std::to_string(sense[2] & 0x0F);
    return "status " + std::to_string(status);
}

// A WRITE BUFFER of the whole 512-byte image (mode 5).
std::string WriteBuffer(const DeviceAddress& address) {
    const std::uint8_t cdb[10] = {0x3B, 0x05, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0};
    std::vector<std::uint8_t> image(512, 0x5A);
    std::uint8_t sense[32] = {};
    Command::ScsiRequest r{};
    r.transferKind = kTransferOut;
    r.timeout = 10;
    r.cdb = cdb;
    r.cdbLength = sizeof cdb;
    r.data = image.data();
    r.dataLength = 512;
    r.sense = sense;
    r.senseLength = sizeof sense;
    SendSCSICommand(address, &r);
    return Outcome(r.scsiStatus, sense);
}

// IDENTIFY DEVICE (0xEC) when `subCommand` is 0, else DOWNLOAD MICROCODE
// (0x92) of one 512-byte block with this sub-command.
bool Ata(const DeviceAddress& address, std::uint8_t subCommand, std::vector<std::uint8_t>& data) {
    std::uint8_t result[64] = {};
    Command::ATARequest r{};
    r.transferKind = subCommand ? kTransferOut : kTransferIn;
    r.timeout = 10;
    r.currentTaskFile[0] = subCommand;
    r.currentTaskFile[1] = subCommand ? 1 : 0;
    r.currentTaskFile[5] = 0xA0;
    r.currentTaskFile[6] = subCommand ? 0x92 : 0xEC;
    r.data = data.data();
    r.dataLength = static_cast<std::uint32_t>(data.size());
    r.result = result;
    r.resultLength = sizeof result;
    return SendATACommand(address, &r);
}

// The firmware IDENTIFY DEVICE shows (words 23 to 26, the first character
// of each word in its high byte).
std::string AtaFirmware(const DeviceAddress& address) {
    std::vector<std::uint8_t> data(512, 0);
    EXPECT_TRUE(Ata(address, 0, data));
    std::string firmware;
    for (int i = 46; i < 54; i += 2)
        firmware += {static_cast<char>(data[i + 1]), static_cast<char>(data[i])};
    return firmware;
}

std::uint16_t Nvme(std::uint8_t opcode, std::uint32_t cdw10, std::vector<std::uint8_t>& data,
                   std::uint32_t transferKind) {
    Command::NvmeRequest r{};
    r.transferKind = transferKind;
    r.timeout = 10;
    r.submissionEntry[0] = opcode;
    std::memcpy(r.submissionEntry + 40, &cdw10, 4);
    r.data = data.data();
    r.dataLength = static_cast<std::uint32_t>(data.size());
    SendNVMECommand(kNvme, &r);
    return r.nvmeStatus;
}

std::string NvmeFirmware() {
    std::vector<std::uint8_t> identify(4096, 0);
    EXPECT_EQ(0, Nvme(0x06, 1, identify, kTransferIn));
    return Text(&identify[64], 4);
}

std::string BmicIdentify() {
    std::vector<std::uint8_t> data(1024, 0);
    std::uint8_t sense[32] = {};
    Command::BmicRequest r{};
    r.transferKind = kTransferIn;
    r.timeout = 10;
    r.opcode = 0x11;
    r.data = data.data();
    r.dataLength = 1024;
    r.sense = sense;
    r.senseLength = sizeof sense;
    SendBMICCommand(kController, &r);
    return Outcome(r.scsiStatus, sense);
}

nlohmann::json ReadSaved(const std::filesystem::path& path) {
    nlohmann::json j;
    std::ifstream(path) >> j;
    return j;
}

struct SavedState : simdevicestest::MachineTest {
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A name of its own: another build on the same machine may run the
        // same test at the same time.
        folder = std::filesystem::temp_directory_path() /
                 ("sim-saved-state-" + std::string(info->name()) + "-" +
                  std::to_string(std::random_device()()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        path = folder / "machine.json";
        std::filesystem::copy_file(std::string(CP_TEST_FIXTURES) + "/machines/saved-state.json",
                                   path);
        sim::Machine::load(path.string());
    }
    void TearDown() override {
        simdevicestest::MachineTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    void SaveAndReload() {
        sim::Machine::instance().save();
        sim::Machine::load(path.string());
    }
    std::filesystem::path folder, path;
};

// The countdowns the commands used up and the revisions the downloads made
// current are written back by a save: the next load goes on from there, as
// the devices would after a restart.
TEST_F(SavedState, UsedUpCountdownsAndFlashedRevisionsSurviveAReload) {
    EXPECT_EQ("check condition, key 6", WriteBuffer(kDisk));
    EXPECT_EQ("status 40", WriteBuffer(kDisk));          // task set full, one of two
    EXPECT_EQ("check condition, key 6", BmicIdentify()); // one of two unit attentions
    std::vector<std::uint8_t> block(512, 0x22);
    ASSERT_TRUE(Ata(kSata, 7, block));
    ASSERT_EQ("A2.0    ", AtaFirmware(kSata));
    std::vector<std::uint8_t> image(40, 0x11);
    EXPECT_EQ(0, Nvme(0x11, 9, image, kTransferOut));
    std::vector<std::uint8_t> none;
    EXPECT_EQ(0, Nvme(0x10, 1, none, kTransferNone));
    // Committed with action 0, the image waits for the restart.
    EXPECT_EQ("N1.2", NvmeFirmware());
    sim::Machine::instance().restart();
    ASSERT_EQ("N1.3", NvmeFirmware());

    SaveAndReload();
    EXPECT_EQ("A2.0    ", AtaFirmware(kSata));
    EXPECT_EQ("N1.3", NvmeFirmware());
    EXPECT_EQ("C3  ", InquiryRevision(kDisk));
    EXPECT_EQ("status 40", WriteBuffer(kDisk)) << "the task set full left";
    EXPECT_EQ("good", WriteBuffer(kDisk));
    EXPECT_EQ("C4  ", InquiryRevision(kDisk));
    EXPECT_EQ("check condition, key 6", BmicIdentify());
    EXPECT_EQ("check condition, key 2", BmicIdentify()) << "the unused not-ready count stays";
    EXPECT_EQ("good", BmicIdentify());

    // Saved again: the new revision, and used-up keys the file had kept at 0.
    SaveAndReload();
    EXPECT_EQ("C4  ", InquiryRevision(kDisk));
    EXPECT_EQ("good", WriteBuffer(kDisk));
    const nlohmann::json saved = ReadSaved(path);
    const nlohmann::json& disk = saved["adapters"][0]["devices"][0];
    EXPECT_EQ(nlohmann::json("C4"), disk["inquiry"]["revision"]);
    EXPECT_EQ((nlohmann::json{{"unitAttention", 0}, {"taskSetFull", 0}}), disk["faults"]);
    EXPECT_EQ((nlohmann::json{{"unitAttention", 0}, {"notReady", 0}}),
              saved["adapters"][0]["controller"]["faults"]);
}

// A save after calls that changed nothing leaves every entry as the file had
// it: no count the file never had, no revision rewritten ("C3 " is "C3  ").
TEST_F(SavedState, NothingUsedWritesNothingNew) {
    const nlohmann::json original = ReadSaved(path);
    EXPECT_EQ("A1.0    ", AtaFirmware(kSata));
    EXPECT_EQ("C3  ", InquiryRevision(Address("\\\\.\\Scsi0:", "CISS:0300004000000000")));
    EXPECT_EQ("N1.2", NvmeFirmware());
    sim::Machine::instance().save();
    EXPECT_EQ(original, ReadSaved(path));
}

} // namespace
