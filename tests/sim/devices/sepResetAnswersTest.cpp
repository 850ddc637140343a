// What the controller of flash-sep.json shows of an enclosure processor
// after its reset: missing from the next device reports, back with another
// WWID, and both across a save and a reload.

#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;

// The node path is always \\.\Scsi0: with protocol 0; the target is both the protocol address and
// the parent protocol address.
DeviceAddress SepResetAddress(const std::string& target, const std::string& kind) {
    DeviceAddressLines lines;
    lines[kLineNodePath] = "\\\\.\\Scsi0:";
    lines[kLineProtocol] = "0";
    lines[kLineProtocolAddress] = target;
    lines[kLineDeviceKind] = kind;
    lines[kLineParentProtocolAddress] = target;
    return JoinAddress(lines);
}

// One WRITE BUFFER of `length` bytes at `offset` (none for mode 0x0F); the
// SCSI status.
int SepResetWriteBuffer(const std::string& lun, std::uint8_t mode, std::uint32_t offset,
                        std::uint32_t length) {
    // For mode 0x0F the length is 0, so the vector is empty and the request carries no data and no
    // transfer.
    std::vector<std::uint8_t> data(length, 0x33);
    // Offset and length are 24-bit big-endian values in bytes 3 to 5 and 6 to 8; for example, 8192
    // is written as 0x00, 0x20, 0x00. Mode 0x0E downloads microcode at an offset and defers its
    // activation; mode 0x0F activates it.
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
    r.transferKind = data.empty() ? Interface::SysMod::kTransferNone : Interface::SysMod::kTransferOut;
    r.timeout = 10;
    r.cdb = cdb;
    r.cdbLength = sizeof cdb;
    r.data = data.empty() ? nullptr : data.data();
    r.dataLength = length;
    r.sense = sense;
    r.senseLength = sizeof sense;
    // The SEP is addressed as "CISS:" followed by its LUN, with the device kind SEP.
    EXPECT_TRUE(SendSCSICommand(SepResetAddress("CISS:" + lun, "SEP"), &r));
    return r.scsiStatus;
}

// The whole image, then the reset.
void SepResetFlash(const std::string& lun) {
    // 8192 bytes and then 1808 at offset 8192 are 10000 contiguous bytes; the second offset must
    // equal the first length, or the image has a gap.
    EXPECT_EQ(SepResetWriteBuffer(lun, 0x0E, 0, 8192), 0);
    EXPECT_EQ(SepResetWriteBuffer(lun, 0x0E, 8192, 1808), 0);
    EXPECT_EQ(SepResetWriteBuffer(lun, 0x0F, 0, 0), 0);
}

// The physical-device report: the WWID of each entry by its device number
// (LUN address byte 6); `allocation` 8 reads the header alone, whose list
// length is returned in `length`.
std::vector<std::pair<int, std::string>> SepResetReport(std::uint32_t allocation,
                                                        std::uint32_t& length) {
    std::vector<std::uint8_t> reply(allocation, 0);
    const std::uint8_t cdb[12] = {0xC3,
                                  0x02,
                                  0,
                                  0,
                                  0,
                                  0,
                                  static_cast<std::uint8_t>(allocation >> 24),
                                  static_cast<std::uint8_t>(allocation >> 16),
                                  static_cast<std::uint8_t>(allocation >> 8),
                                  static_cast<std::uint8_t>(allocation),
                                  0,
                                  0};
    Command::ScsiRequest r{};
    r.transferKind = Interface::SysMod::kTransferIn;
    r.timeout = 10;
    r.cdb = cdb;
    r.cdbLength = sizeof cdb;
    r.data = reply.data();
    r.dataLength = allocation;
    EXPECT_TRUE(SendSCSICommand(SepResetAddress("CISS:0000000000000000", "ARRAY_CONTROLLER"), &r));
    // The first four bytes are the big-endian list length, reported in full even when the
    // allocation holds none of the list.
    length = std::uint32_t(reply[0]) << 24 | std::uint32_t(reply[1]) << 16 |
             std::uint32_t(reply[2]) << 8 | reply[3];
    std::vector<std::pair<int, std::string>> entries;
    // 24-byte entries start after the 8-byte header, and reading stops at whichever ends first,
    // the buffer or the list. With five entries (length 120), entries are read at 8, 32, 56, 80
    // and 104.
    for (std::uint32_t at = 8; at + 24 <= allocation && at < 8 + length; at += 24) {
        std::string wwid;
        static const char digits[] = "0123456789ABCDEF";
        // Bytes 8 to 15 of an entry become sixteen uppercase hex digits.
        for (int i = 8; i < 16; ++i) {
            wwid += digits[reply[at + i] >> 4];
            wwid += digits[reply[at + i] & 0x0F];
        }
        entries.emplace_back(reply[at + 6], wwid);
    }
    return entries;
}

bool SepResetListed(int number) {
    std::uint32_t length = 0;
    // 8 + 24 * 16 is 392 bytes, room for 16 entries; a device past the sixteenth would not be
    // found.
    for (const auto& entry : SepResetReport(8 + 24 * 16, length))
        if (entry.first == number)
            return true;
    return false;
}

class SepResetAnswers : public simdevicestest::MachineTest {
protected:
    void SetUp() override {
        // A random suffix gives each run its own folder; the fixture is copied so that saves never
        // write the shared file.
        folder = std::filesystem::temp_directory_path() /
                 ("sep-reset-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder);
        path = folder / "machine.json";
        std::filesystem::copy_file(std::string(CP_TEST_FIXTURES) + "/machines/flash-sep.json",
                                   path);
        sim::Machine::load(path.string());
    }
    void TearDown() override {
        simdevicestest::MachineTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    nlohmann::json Saved() const {
        // Saves to the copied file and reads it back, so each call also writes the current state.
        sim::Machine::instance().save();
        nlohmann::json j;
        std::ifstream(path) >> j;
        return j;
    }
    std::filesystem::path folder, path;
};

TEST_F(SepResetAnswers, AwayForTheCountedReportsThenBack) {
    EXPECT_TRUE(SepResetListed(10));
    SepResetFlash("0000000000000A01");
    // Sizing the list does not count, but already leaves it out.
    std::uint32_t length = 0;
    // 120 is five 24-byte entries: device 10 is already left out by this header-only read.
    SepResetReport(8, length);
    EXPECT_EQ(length, 24u * 5);
    EXPECT_FALSE(SepResetListed(10));
    // One report left, across a save and a reload.
    EXPECT_EQ(Saved()["adapters"][0]["devices"][2]["download"]["awayReportsLeft"], 1);
    // The reload reads the saved count, so the next report still leaves device 10 out and the one
    // after lists it again.
    sim::Machine::load(path.string());
    EXPECT_FALSE(SepResetListed(10));
    EXPECT_TRUE(SepResetListed(10));
    EXPECT_EQ(Saved()["adapters"][0]["devices"][2]["download"]["awayReportsLeft"], 0);
    // A reset without a complete image is refused and changes nothing.
    EXPECT_EQ(SepResetWriteBuffer("0000000000000A01", 0x0F, 0, 0), 2);
    EXPECT_TRUE(SepResetListed(10));
}

TEST_F(SepResetAnswers, ANewWwidAfterTheReset) {
    std::uint32_t length = 0;
    // Returns an empty string when no entry has that device number.
    auto wwidOf = [&](int number) {
        for (const auto& entry : SepResetReport(8 + 24 * 16, length))
            if (entry.first == number)
                return entry.second;
        return std::string();
    };
    EXPECT_EQ(wwidOf(11), "5000C7A1000000D0");
    SepResetFlash("0000000000000B01");
    EXPECT_EQ(wwidOf(11), "5000C7A1000000D8");
    // The new WWID is written into the saved file, so the reload below keeps it.
    EXPECT_EQ(Saved()["adapters"][0]["devices"][3]["wwid"], "5000C7A1000000D8");
    sim::Machine::load(path.string());
    EXPECT_EQ(wwidOf(11), "5000C7A1000000D8");
}

} // namespace
