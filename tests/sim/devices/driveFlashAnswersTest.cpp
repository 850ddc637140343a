// Firmware downloads of the drives of flash-drives.json: the WRITE BUFFER
// modes a tape takes, images that wait for an activation across a save and
// a reload, and the NVMe Firmware Commit's actions and slots.

#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "projects/SYSMOD/core/windowsnvme.h"
#include "sim/devices/DeviceIoHost.h"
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

DeviceAddress FlashDrivesAddress(const std::string& path, const std::string& protocol,
                                 const std::string& target, const std::string& kind) {
    DeviceAddressLines lines;
    lines[kLineNodePath] = path;
    lines[kLineProtocol] = protocol;
    lines[kLineProtocolAddress] = target;
    lines[kLineDeviceKind] = kind;
    lines[kLineParentProtocolAddress] = target;
    return JoinAddress(lines);
}

const DeviceAddress kFlashTape =
    FlashDrivesAddress("\\\\.\\Scsi0:", "0", "CISS:0100004000000000", "TAPE_DRIVE");
const DeviceAddress kFlashSas =
    FlashDrivesAddress("\\\\.\\Scsi1:", "3", "CSMI:0:5000C7A100000002", "PHYSICAL_DRIVE");
const DeviceAddress kFlashSata =
    FlashDrivesAddress("\\\\.\\Scsi1:", "3", "CSMI:0:5000C7A100000003", "PHYSICAL_DRIVE");

// One WRITE BUFFER: its status, and the sense key after CHECK CONDITION
// (status * 100 + key: 0 good, 205 ILLEGAL REQUEST).
int FlashWriteBuffer(const DeviceAddress& address, std::uint8_t mode, std::uint32_t offset,
                     std::vector<std::uint8_t> data) {
    const std::uint32_t length = static_cast<std::uint32_t>(data.size());
    const std::uint8_t cdb[10] = {0x3B,
                                  mode,
                                  0,
                                  static_cast<std::uint8_t>(offset >> 16),
                                  static_cast<std::uint8_t>(offset >> 8),
                                  static_cast<std::uint8_t>(offset),
                                  static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length),
                                  0};
    std::uint8_t sense[32] = {};
    Command::ScsiRequest r{};
    r.transferKind = data.empty() ? kTransferNone : kTransferOut;
    r.timeout = 10;
    r.cdb = cdb;
    r.cdbLength = sizeof cdb;
    r.data = data.empty() ? nullptr : data.data();
    r.dataLength = length;
    r.sense = sense;
    r.senseLength = sizeof sense;
    EXPECT_TRUE(SendSCSICommand(address, &r));
    return r.scsiStatus * 100 + (r.scsiStatus ? (sense[2] & 0x0F) : 0);
}

// DOWNLOAD MICROCODE with this sub-command and `blocks` 512-byte blocks at
// block offset 0; false when the drive aborts it.
bool FlashAtaDownload(std::uint8_t subCommand, std::uint16_t blocks) {
    std::vector<std::uint8_t> data(blocks * 512u, 0x3C);
    std::uint8_t result[64] = {};
    Command::ATARequest r{};
    r.transferKind = blocks ? kTransferOut : kTransferNone;
    r.timeout = 10;
    r.currentTaskFile[0] = subCommand;
    r.currentTaskFile[1] = static_cast<std::uint8_t>(blocks);
    r.currentTaskFile[2] = static_cast<std::uint8_t>(blocks >> 8);
    r.currentTaskFile[5] = 0xA0;
    r.currentTaskFile[6] = 0x92;
    r.data = data.empty() ? nullptr : data.data();
    r.dataLength = static_cast<std::uint32_t>(data.size());
    r.result = result;
    r.resultLength = sizeof result;
    return SendATACommand(kFlashSata, &r) && (result[6] & 0x01) == 0;
}

std::string FlashAtaFirmware() {
    std::vector<std::uint8_t> data(512, 0);
    std::uint8_t result[64] = {};
    Command::ATARequest r{};
    r.transferKind = kTransferIn;
    r.timeout = 10;
    r.currentTaskFile[5] = 0xA0;
    r.currentTaskFile[6] = 0xEC;
    r.data = data.data();
    r.dataLength = 512;
    r.result = result;
    r.resultLength = sizeof result;
    EXPECT_TRUE(SendATACommand(kFlashSata, &r));
    std::string firmware;
    for (int i = 46; i < 54; i += 2)
        firmware += {static_cast<char>(data[i + 1]), static_cast<char>(data[i])};
    return firmware;
}

// One NVMe admin command to the adapter's drive; its completion status (and
// the Windows error of the control call, where asked).
std::uint16_t FlashNvmeAdmin(const std::string& path, std::uint8_t opcode, std::uint32_t cdw10,
                             std::uint32_t cdw11, std::vector<std::uint8_t>& data,
                             std::uint32_t* lowLevel = nullptr) {
    Command::NvmeRequest r{};
    r.transferKind = data.empty() ? kTransferNone : (opcode == 0x11 ? kTransferOut : kTransferIn);
    r.timeout = 10;
    r.submissionEntry[0] = opcode;
    std::memcpy(r.submissionEntry + 40, &cdw10, 4);
    std::memcpy(r.submissionEntry + 44, &cdw11, 4);
    r.data = data.empty() ? nullptr : data.data();
    r.dataLength = static_cast<std::uint32_t>(data.size());
    SendNVMECommand(FlashDrivesAddress(path, "", "", "NVME_DEVICE"), &r);
    if (lowLevel != nullptr) {
        *lowLevel = r.lowLevelStatus;
    }
    return r.nvmeStatus;
}

// The whole 10000-byte image of the fixture's NVMe drives in one piece.
std::uint16_t FlashNvmeDownload(const std::string& path) {
    std::vector<std::uint8_t> image(10000, 0x4E);
    return FlashNvmeAdmin(path, 0x11, 10000 / 4 - 1, 0, image);
}

std::uint16_t FlashNvmeCommit(const std::string& path, std::uint32_t action, std::uint32_t slot) {
    std::vector<std::uint8_t> none;
    return FlashNvmeAdmin(path, 0x10, action << 3 | slot, 0, none);
}

// Identify controller: the firmware revision and byte 260.
std::pair<std::string, int> FlashNvmeIdentify(const std::string& path) {
    std::vector<std::uint8_t> identify(4096, 0);
    EXPECT_EQ(0, FlashNvmeAdmin(path, 0x06, 1, 0, identify));
    return {Text(&identify[64], 4), identify[260]};
}

class DriveFlashAnswers : public simdevicestest::MachineTest {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::temp_directory_path() /
                 ("sim-flash-drives-" + std::string(info->name()) + "-" +
                  std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder);
        path = folder / "machine.json";
        std::filesystem::copy_file(std::string(CP_TEST_FIXTURES) + "/machines/flash-drives.json",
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
    nlohmann::json Saved() const {
        nlohmann::json j;
        std::ifstream(path) >> j;
        return j;
    }
    std::filesystem::path folder, path;
};

TEST_F(DriveFlashAnswers, TapeModesFourAndSixActivateAtOnce) {
    // Mode 4: the whole image at offset 0.
    EXPECT_EQ(205, FlashWriteBuffer(kFlashTape, 4, 512, std::vector<std::uint8_t>(65536, 1)));
    EXPECT_EQ(0, FlashWriteBuffer(kFlashTape, 4, 0, std::vector<std::uint8_t>(65536, 1)));
    EXPECT_EQ("QJT2", InquiryRevision(kFlashTape));

    sim::Machine::load(path.string());
    ASSERT_EQ("QJT1", InquiryRevision(kFlashTape));
    // Mode 6: pieces in offset order; one out of order starts over.
    EXPECT_EQ(0, FlashWriteBuffer(kFlashTape, 6, 0, std::vector<std::uint8_t>(32768, 2)));
    EXPECT_EQ(205, FlashWriteBuffer(kFlashTape, 6, 40000, std::vector<std::uint8_t>(16, 2)));
    EXPECT_EQ(0, FlashWriteBuffer(kFlashTape, 6, 0, std::vector<std::uint8_t>(32768, 2)));
    EXPECT_EQ("QJT1", InquiryRevision(kFlashTape));
    EXPECT_EQ(0, FlashWriteBuffer(kFlashTape, 6, 32768, std::vector<std::uint8_t>(32768, 2)));
    EXPECT_EQ("QJT2", InquiryRevision(kFlashTape));
}

TEST_F(DriveFlashAnswers, WaitingImagesSurviveASaveAndARestartMakesThemCurrent) {
    EXPECT_EQ(0, FlashWriteBuffer(kFlashSas, 14, 0, std::vector<std::uint8_t>(100000, 3)));
    ASSERT_TRUE(FlashAtaDownload(14, 128));
    EXPECT_EQ("QJ01", InquiryRevision(kFlashSas));
    EXPECT_EQ("QJA1    ", FlashAtaFirmware());

    SaveAndReload();
    nlohmann::json saved = Saved();
    EXPECT_EQ(true, saved["adapters"][1]["devices"][1]["download"]["pending"]);
    EXPECT_EQ(true, saved["adapters"][1]["devices"][2]["ata"]["download"]["pending"]);
    EXPECT_FALSE(saved["adapters"][1]["devices"][0]["download"].contains("pending"));
    // Loaded back, the images still wait: an activation takes them.
    EXPECT_EQ(0, FlashWriteBuffer(kFlashSas, 0x0F, 0, {}));
    EXPECT_EQ("QJ02", InquiryRevision(kFlashSas));
    EXPECT_TRUE(FlashAtaDownload(15, 0));
    EXPECT_EQ("QJA2    ", FlashAtaFirmware());

    // Or the restart, and a save after it records nothing waiting.
    sim::Machine::load(path.string());
    sim::Machine::instance().restart();
    EXPECT_EQ("QJ02", InquiryRevision(kFlashSas));
    EXPECT_EQ("QJA2    ", FlashAtaFirmware());
    EXPECT_EQ(200 + 5, FlashWriteBuffer(kFlashSas, 0x0F, 0, {})) << "nothing left to activate";
    SaveAndReload();
    saved = Saved();
    EXPECT_EQ(false, saved["adapters"][1]["devices"][1]["download"]["pending"]);
    EXPECT_EQ(false, saved["adapters"][1]["devices"][2]["ata"]["download"]["pending"]);
    EXPECT_EQ("QJ02", saved["adapters"][1]["devices"][1]["inquiry"]["revision"]);
    EXPECT_EQ("QJA2", saved["adapters"][1]["devices"][2]["ata"]["firmware"]);
}

TEST_F(DriveFlashAnswers, NvmeCommitActionsAndSlots) {
    // Scsi2: 4 slots, slot 1 read-only, activation without reset. Scsi5: one
    // writable slot, no activation without reset. Scsi6: commits answer
    // type 1 code 0x10.
    struct Row {
        const char* path;
        bool download;
        std::uint32_t action, slot;
        std::uint16_t status;
        const char* firmware; // right after the commit
        bool pending;         // current after a restart
    };
    const Row rows[] = {
        {"\\\\.\\Scsi2:", true, 0, 2, 0, "QJN1", true},
        {"\\\\.\\Scsi2:", true, 1, 0, 0, "QJN1", true},
        {"\\\\.\\Scsi2:", true, 3, 2, 0, "QJN2", false},
        {"\\\\.\\Scsi2:", true, 0, 1, 0x106, "QJN1", false},  // slot 1 read-only
        {"\\\\.\\Scsi2:", true, 0, 5, 0x106, "QJN1", false},  // beyond 4 slots
        {"\\\\.\\Scsi2:", false, 0, 2, 0x107, "QJN1", false}, // no image
        {"\\\\.\\Scsi2:", false, 2, 1, 0, "QJN1", false},     // a read-only slot activates
        {"\\\\.\\Scsi5:", true, 3, 1, 0x10B, "QJN1", true},
        {"\\\\.\\Scsi5:", true, 0, 2, 0x106, "QJN1", false},
        {"\\\\.\\Scsi5:", true, 1, 1, 0, "QJN1", true},
        {"\\\\.\\Scsi5:", true, 4, 1, 0x002, "QJN1", false}, // no such action
        {"\\\\.\\Scsi6:", true, 0, 1, 0x110, "QJN1", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " action " + std::to_string(row.action) + " slot " +
                     std::to_string(row.slot));
        sim::Machine::load(path.string());
        if (row.download) {
            ASSERT_EQ(0, FlashNvmeDownload(row.path));
        }
        EXPECT_EQ(row.status, FlashNvmeCommit(row.path, row.action, row.slot));
        EXPECT_EQ(row.firmware, FlashNvmeIdentify(row.path).first);
        sim::Machine::instance().restart();
        EXPECT_EQ(row.pending ? "QJN2" : row.firmware, FlashNvmeIdentify(row.path).first);
    }
    // A waiting image, activated with action 3 (no new download), or kept
    // waiting by action 2.
    sim::Machine::load(path.string());
    ASSERT_EQ(0, FlashNvmeDownload("\\\\.\\Scsi2:"));
    ASSERT_EQ(0, FlashNvmeCommit("\\\\.\\Scsi2:", 0, 2));
    EXPECT_EQ(0, FlashNvmeCommit("\\\\.\\Scsi2:", 2, 2));
    EXPECT_EQ("QJN1", FlashNvmeIdentify("\\\\.\\Scsi2:").first);
    EXPECT_EQ(0, FlashNvmeCommit("\\\\.\\Scsi2:", 3, 2));
    EXPECT_EQ("QJN2", FlashNvmeIdentify("\\\\.\\Scsi2:").first);
}

TEST_F(DriveFlashAnswers, NvmeFirmwareUpdatesByteAndSavedPendingImage) {
    EXPECT_EQ(0x19, FlashNvmeIdentify("\\\\.\\Scsi2:").second); // read-only, 4 slots, no reset
    EXPECT_EQ(0x02, FlashNvmeIdentify("\\\\.\\Scsi5:").second); // one writable slot

    ASSERT_EQ(0, FlashNvmeDownload("\\\\.\\Scsi5:"));
    ASSERT_EQ(0, FlashNvmeCommit("\\\\.\\Scsi5:", 1, 1));
    SaveAndReload();
    nlohmann::json saved = Saved();
    EXPECT_EQ(true, saved["adapters"][5]["nvme"]["download"]["pending"]);
    EXPECT_EQ("QJN1", saved["adapters"][5]["nvme"]["firmware"]);
    EXPECT_FALSE(saved["adapters"][2]["nvme"]["download"].contains("pending"));
    EXPECT_EQ("QJN1", FlashNvmeIdentify("\\\\.\\Scsi5:").first);
    sim::Machine::instance().restart();
    EXPECT_EQ("QJN2", FlashNvmeIdentify("\\\\.\\Scsi5:").first);
    SaveAndReload();
    saved = Saved();
    EXPECT_EQ(false, saved["adapters"][5]["nvme"]["download"]["pending"]);
    EXPECT_EQ("QJN2", saved["adapters"][5]["nvme"]["firmware"]);
    EXPECT_EQ("QJN2", FlashNvmeIdentify("\\\\.\\Scsi5:").first);
}

// A download cut short: the device hangs, is pulled, or the power goes after
// the segments it took. Nothing half sent ever runs.
class DownloadInterruptions : public DriveFlashAnswers {
protected:
    // Reloads the fixture with `faults` merged into the tape's (behind the
    // CISS controller) or the SAS drive's (behind CSMI) faults.
    void LoadWith(bool tape, const nlohmann::json& faults) {
        nlohmann::json machine = Saved();
        nlohmann::json& device = tape ? machine["adapters"][0]["devices"][0]
                                      : machine["adapters"][1]["devices"][1];
        device["faults"].update(faults);
        std::ofstream(path) << machine.dump(2);
        sim::Machine::load(path.string());
    }
    // One mode 6 (tape) or mode 7 (SAS) piece of 32 KiB at `offset`.
    Command::ScsiRequest Piece(bool tape, std::uint32_t offset) {
        const std::uint8_t cdb[10] = {0x3B,
                                      static_cast<std::uint8_t>(tape ? 6 : 7),
                                      0,
                                      static_cast<std::uint8_t>(offset >> 16),
                                      static_cast<std::uint8_t>(offset >> 8),
                                      static_cast<std::uint8_t>(offset),
                                      0,
                                      0x80,
                                      0,
                                      0};
        std::vector<std::uint8_t> data(32768, 7);
        Command::ScsiRequest r{};
        r.transferKind = kTransferOut;
        r.timeout = 10;
        r.cdb = cdb;
        r.cdbLength = sizeof cdb;
        r.data = data.data();
        r.dataLength = 32768;
        sent = SendSCSICommand(tape ? kFlashTape : kFlashSas, &r);
        return r;
    }
    // INQUIRY: whether it came back, and the revision.
    std::string Revision(const DeviceAddress& address, bool& answered) {
        return InquiryRevision(address, &answered, &lowLevel);
    }
    bool sent = false;
    std::uint32_t lowLevel = 0;
};

TEST_F(DownloadInterruptions, AHungDeviceTimesOutUntilTheRestart) {
    LoadWith(true, {{"stopAnsweringAfter", 1}});
    EXPECT_EQ(0, Piece(true, 0).scsiStatus);
    EXPECT_TRUE(sent);
    const Command::ScsiRequest hung = Piece(true, 32768);
    EXPECT_FALSE(sent);
    EXPECT_EQ(11, hung.commandStatus) << "the controller's time-out";
    bool answered = true;
    Revision(kFlashTape, answered);
    EXPECT_FALSE(answered) << "nothing after the hang answers either";

    // The power cycle brings it back at its old firmware, the half image gone.
    sim::Machine::instance().restart();
    EXPECT_EQ("QJT1", Revision(kFlashTape, answered));
    EXPECT_TRUE(answered);
    EXPECT_EQ(2, Piece(true, 32768).scsiStatus) << "the drive expects offset 0 again";
}

TEST_F(DownloadInterruptions, APulledDeviceIsNoLongerThere) {
    LoadWith(true, {{"goneAfter", 0}});
    const Command::ScsiRequest gone = Piece(true, 0);
    EXPECT_FALSE(sent);
    EXPECT_EQ(4, gone.commandStatus) << "no device at the address";
    bool answered = true;
    Revision(kFlashTape, answered);
    EXPECT_FALSE(answered);
    sim::Machine::instance().restart();
    Revision(kFlashTape, answered);
    EXPECT_FALSE(answered) << "still gone";

    // Behind CSMI the control call fails as for a device not connected.
    LoadWith(false, {{"goneAfter", 0}});
    Piece(false, 0);
    EXPECT_FALSE(sent);
    Revision(kFlashSas, answered);
    EXPECT_FALSE(answered);
    EXPECT_EQ(1167u, lowLevel);
}

TEST_F(DownloadInterruptions, LostPowerStopsTheMachineAndTheHalfImageIsDiscarded) {
    LoadWith(false, {{"powerLossAfter", 1}});
    EXPECT_EQ(0, Piece(false, 0).scsiStatus);
    Piece(false, 32768);
    EXPECT_FALSE(sent);
    EXPECT_FALSE(sim::Machine::instance().powered());
    bool answered = true;
    Revision(kFlashTape, answered);
    EXPECT_FALSE(answered) << "every device of the machine is off";
    EXPECT_EQ(21u, lowLevel);

    // What the machine kept, restarted: the old firmware, and the fault is
    // spent, so that a second download goes through.
    SaveAndReload();
    EXPECT_FALSE(Saved()["adapters"][1]["devices"][1]["faults"].contains("powerLossAfter"));
    sim::Machine::instance().restart();
    EXPECT_EQ("QJ01", Revision(kFlashSas, answered));
    EXPECT_TRUE(answered);
    for (std::uint32_t offset = 0; offset < 98304; offset += 32768)
        EXPECT_EQ(0, Piece(false, offset).scsiStatus);
    EXPECT_EQ("QJ01", Revision(kFlashSas, answered));
    EXPECT_EQ(0, FlashWriteBuffer(kFlashSas, 7, 98304, std::vector<std::uint8_t>(1696, 7)));
    EXPECT_EQ("QJ02", Revision(kFlashSas, answered));
}

// The countdowns count download segments only, and what is left of one that
// has not fired is saved.
TEST_F(DownloadInterruptions, OnlyDownloadSegmentsCount) {
    LoadWith(false, {{"stopAnsweringAfter", 2}});
    bool answered = false;
    for (int k = 0; k < 5; ++k)
        Revision(kFlashSas, answered);
    EXPECT_TRUE(answered);
    EXPECT_EQ(0, Piece(false, 0).scsiStatus);
    SaveAndReload();
    EXPECT_EQ(1, Saved()["adapters"][1]["devices"][1]["faults"]["stopAnsweringAfter"]);
}

// The NVMe drive counts Firmware Image Download commands: with the key at 1
// its second piece of 4 KiB meets the interruption. The restart discards the
// half image, and once the fault is spent a whole download and commit go
// through.
TEST_F(DownloadInterruptions, NvmeDriveCutInItsSecondImagePiece) {
    const std::string drive = "\\\\.\\Scsi5:";
    struct Row {
        const char* key;
        // The Windows error of every call after the cut: a time-out, a
        // device not connected, a machine without power.
        std::uint32_t error;
        // Whether the drive answers after Machine::restart().
        bool back;
    };
    const Row rows[] = {
        {"stopAnsweringAfter", 121, true},
        {"goneAfter", 1167, false},
        {"powerLossAfter", 21, true},
    };
    const auto piece = [&drive](std::uint32_t offsetDwords, std::uint32_t* lowLevel) {
        std::vector<std::uint8_t> bytes(4096, 0x4E);
        return FlashNvmeAdmin(drive, 0x11, 1024 - 1, offsetDwords, bytes, lowLevel);
    };
    const auto identify = [&drive](std::uint32_t* lowLevel) {
        std::vector<std::uint8_t> data(4096, 0);
        FlashNvmeAdmin(drive, 0x06, 1, 0, data, lowLevel);
        return Text(&data[64], 4);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        nlohmann::json machine;
        std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/flash-drives.json") >> machine;
        machine["adapters"][5]["nvme"]["faults"][row.key] = 1;
        std::ofstream(path) << machine.dump(2);
        sim::Machine::load(path.string());

        std::uint32_t lowLevel = 99;
        EXPECT_EQ(0, piece(0, &lowLevel));
        EXPECT_EQ(0u, lowLevel);
        EXPECT_EQ("QJN1", identify(&lowLevel)) << "other commands do not count";
        piece(1024, &lowLevel);
        EXPECT_EQ(row.error, lowLevel);
        identify(&lowLevel);
        EXPECT_EQ(row.error, lowLevel) << "nothing after the cut answers";
        EXPECT_FALSE(NvmeDataBuffer(4096).ReadIdentifyController(drive))
            << "nor the storage query";

        sim::Machine::instance().restart();
        lowLevel = 99;
        if (row.back) {
            EXPECT_EQ("QJN1", identify(&lowLevel));
            EXPECT_EQ(0u, lowLevel);
            EXPECT_EQ(0x114, piece(1024, &lowLevel)) << "the drive expects offset 0 again";
        } else {
            identify(&lowLevel);
            EXPECT_EQ(1167u, lowLevel) << "a pulled drive stays gone for this load";
        }

        // The spent fault is dropped on save: the next load flashes the
        // drive, which still runs its old firmware.
        SaveAndReload();
        const nlohmann::json saved = Saved()["adapters"][5]["nvme"];
        EXPECT_FALSE(saved.contains("faults") && saved["faults"].contains(row.key));
        EXPECT_EQ("QJN1", saved["firmware"]);
        EXPECT_EQ(0, FlashNvmeDownload(drive));
        EXPECT_EQ(0, FlashNvmeCommit(drive, 1, 1));
        sim::Machine::instance().restart();
        EXPECT_EQ("QJN2", identify(&lowLevel));
    }
}

// The system's firmware interface hands the drive the same commands: its
// download pieces count too.
TEST_F(DownloadInterruptions, NvmeDrivePulledThroughTheFirmwareInterface) {
    nlohmann::json machine = Saved();
    machine["adapters"][3]["nvme"]["faults"]["goneAfter"] = 1;
    std::ofstream(path) << machine.dump(2);
    sim::Machine::load(path.string());
    // One download piece of 4 KiB at `offset` (request block at 28,
    // function 2; offset and size at 64 and 72, the image from 80): the
    // control call's error, and the interface's return code.
    const auto piece = [](std::uint64_t offset, std::uint32_t& returnCode) {
        std::vector<std::uint8_t> request(80 + 4096, 0x4E);
        SRB_IO_CONTROL header{};
        header.HeaderLength = sizeof header;
        std::memcpy(header.Signature, "FIRMWARE", 8);
        header.ControlCode = 0x1B0780;
        header.Length = static_cast<std::uint32_t>(request.size() - sizeof header);
        std::memcpy(request.data(), &header, sizeof header);
        const std::uint32_t function = 2, flags = 0;
        const std::uint64_t size = 4096;
        std::memcpy(&request[28 + 8], &function, 4);
        std::memcpy(&request[28 + 12], &flags, 4);
        std::memcpy(&request[64], &offset, 8);
        std::memcpy(&request[72], &size, 8);
        const std::uint32_t length = static_cast<std::uint32_t>(request.size());
        std::uint32_t returned = 0;
        const std::uint32_t error =
            sim::devices::controlDevice("\\\\.\\Scsi3:", kIoctlScsiMiniport, request.data(),
                                        length, request.data(), length, returned);
        std::memcpy(&header, request.data(), sizeof header);
        returnCode = header.ReturnCode;
        return error;
    };
    std::uint32_t returnCode = 99;
    EXPECT_EQ(0u, piece(0, returnCode));
    EXPECT_EQ(0u, returnCode);
    EXPECT_EQ(1167u, piece(4096, returnCode));
    std::uint32_t lowLevel = 0;
    std::vector<std::uint8_t> identify(4096, 0);
    FlashNvmeAdmin("\\\\.\\Scsi3:", 0x06, 1, 0, identify, &lowLevel);
    EXPECT_EQ(1167u, lowLevel) << "the pass-through finds the drive gone too";
}

} // namespace
