/*
 * Builds one-adapter machines from JSON written on the fly and checks the controller's
 * pass-through answers for logical drives. Opcode 5Dh gives one entry per drive, holding a mirror
 * partner or a set number depending on the RAID level. Opcode 50h reports that level. The tests
 * also check that bad pairs and sets are rejected when the machine loads, and how controller
 * writes are counted. MpMachine writes the file and sim::Machine::load reads it; MpSend issues
 * each command, and MpLittle and MpEntries decode the answer. Each test unloads the machine at its
 * end, so the next load starts alone.
 */
#include "projects/SYSMOD/core/cisscommandhandler.h"
#include "sim/devices/AdaptersSection.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <fstream>

namespace {

using namespace Interface::SysMod;
using simdevicestest::AdapterLines;

// Passed as the LUN of every pass-through MpSend makes; the logical drive a command is for is
// named in the CDB, not here.
const std::uint8_t kMpControllerLun[8] = {};

// Writes a one-adapter machine with that controller and those logical
// devices (JSON texts).
std::string MpMachine(const std::string& name, const std::string& controller,
                      const std::string& logicalDevices) {
    // The name goes into the file name, so each case of a looped test writes a file of its own.
    const std::string path = ::testing::TempDir() + "mirror-pairs-" + name + ".json";
    // controller and logicalDevices are pasted in unquoted, as JSON text. The adapter path is
    // escaped twice, once for the raw string and once for JSON, so that it reads \\.\Scsi0: after
    // parsing.
    std::ofstream(path) << R"({"adapters":[{"path":"\\\\.\\Scsi0:","interfaces":["ciss"],)"
                        << R"("controller":)" << controller << R"(,"logicalDevices":)"
                        << logicalDevices << "}]}";
    return path;
}

// Both fields start at 0xEE, so a byte or a status the simulation never wrote stands out against a
// real answer of 0.
struct MpAnswer {
    std::vector<std::uint8_t> data;
    std::uint8_t status = 0xEE;
};

// A controller command to logical drive `number` (low byte in CDB byte 1,
// high byte in byte 9).
MpAnswer MpSend(std::uint8_t cdb0, std::uint8_t opcode, std::uint16_t number,
                std::uint16_t length) {
    // Example: number 0x0102 and length 1536 (0x0600) give byte 1 = 0x02, byte 9 = 0x01 and bytes
    // 7-8 = 0x06 0x00; the opcode goes in byte 6.
    const std::uint8_t cdb[10] = {cdb0,
                                  static_cast<std::uint8_t>(number & 0xFF),
                                  0,
                                  0,
                                  0,
                                  0,
                                  opcode,
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length),
                                  static_cast<std::uint8_t>(number >> 8)};
    MiniportContext context;
    DeviceNode node(AdapterLines("\\\\.\\Scsi0:", "0"), false);
    MpAnswer answer;
    answer.data.assign(length, 0xEE);
    std::uint8_t sense[32] = {};
    std::uint16_t commandStatus = 0xEEEE;
    // cdb0 0x27 sends the buffer out, and any other value reads it in. The call itself must
    // succeed even when the controller refuses the command; the refusal shows in answer.status (2
    // in the tests below).
    EXPECT_TRUE(SendCISSPassThrough(
        context, node, kMpControllerLun, cdb0 == 0x27 ? kTransferOut : kTransferIn, cdb, 10,
        answer.data.data(), length, sense, sizeof sense, answer.status, commandStatus));
    return answer;
}

// Reads width bytes little-endian starting at at: the loop begins with the highest byte and shifts
// each lower one in, so bytes 00 06 00 00 at 516 give 0x600 = 1536. vector::at throws if the field
// runs past the data.
std::uint32_t MpLittle(const std::vector<std::uint8_t>& d, std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = width; i-- > 0;)
        v = v << 8 | d.at(at + i);
    return v;
}

// The 16-bit entries of those drives.
std::vector<std::uint32_t> MpEntries(const std::vector<std::uint8_t>& d,
                                     const std::vector<std::size_t>& drives) {
    std::vector<std::uint32_t> out;
    // Drive n's entry sits at byte 2n, so drive 24's is at 48 and drive 258's at 516.
    for (std::size_t drive : drives)
        out.push_back(MpLittle(d, 2 * drive, 2));
    return out;
}

TEST(SimMirrorPairs, EntriesFollowTheRaidLevelOrTheGivenPairsAndSets) {
    sim::Machine::load(MpMachine("levels", "{}", R"([
        { "lun": 0, "raidLevel": "10", "dataDrives": [3, 0, 2, 1] },
        { "lun": 1, "raidLevel": "10", "dataDrives": [4, 5, 6, 7], "pairs": [[4, 6], [7, 5]] },
        { "lun": 2, "raidLevel": "10ZEV", "dataDrives": [8, 9, 10, 11, 12, 13] },
        { "lun": 3, "raidLevel": "50", "dataDrives": [14, 15, 16, 17, 18, 19],
          "sets": [[14, 16, 18], [15, 17, 19]] },
        { "lun": 4, "raidLevel": "5", "dataDrives": [20, 21, 22] },
        { "lun": 5, "raidLevel": "1", "dataDrives": [23, 24],
          "pairFields": [ { "at": 48, "u16": 200 } ] },
        { "lun": 6, "raidLevel": "60", "dataDrives": [25, 26, 27, 28, 29, 30, 31, 32],
          "sets": [[25, 26, 27, 28], [29, 30, 31, 32]] },
        { "lun": 7, "external": true } ])"));
    struct Case {
        std::uint16_t lun;
        std::vector<std::size_t> drives;
        std::vector<std::uint32_t> entries;
        std::uint8_t raidCode, layout, faultTolerance;
    };
    // For lun 0 the drives sort to 0,1,2,3 and pair as (0,1) and (2,3), so each entry holds its
    // partner: 1,0,3,2. Lun 1's given pairs override this: 4 with 6 and 5 with 7. For lun 5,
    // pairFields puts 200 at byte 48, which is drive 24's entry.
    const Case cases[] = {
        // Two by two in ascending order, whatever the list's order.
        {0, {0, 1, 2, 3}, {1, 0, 3, 2}, 2, 0, 2},
        {1, {4, 5, 6, 7}, {6, 7, 4, 5}, 2, 0, 2},
        // Three-way: three by three; the set numbers.
        {2, {8, 9, 10, 11, 12, 13}, {0, 0, 0, 1, 1, 1}, 6, 2, 3},
        {3, {14, 15, 16, 17, 18, 19}, {0, 1, 0, 1, 0, 1}, 3, 0, 2},
        {4, {20, 21, 22}, {0, 0, 0}, 3, 2, 1},
        // The field written over the computed partner of drive 24.
        {5, {23, 24}, {24, 200}, 2, 0, 1},
        {6, {25, 28, 29, 32}, {0, 0, 1, 1}, 5, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lun);
        // A 1536-byte read takes the whole answer here, and its size field at 516 reports that
        // same 1536.
        const MpAnswer pairs = MpSend(0x26, 0x5D, c.lun, 1536);
        ASSERT_EQ(0, pairs.status);
        EXPECT_EQ(c.entries, MpEntries(pairs.data, c.drives));
        EXPECT_EQ(1536u, MpLittle(pairs.data, 516, 4));
        // The configuration says which level the entries belong to.
        const MpAnswer config = MpSend(0x26, 0x50, c.lun, 1024);
        EXPECT_EQ(c.raidCode, config.data[12]);
        EXPECT_EQ(c.layout, config.data[6]);
        // The fault tolerance is a 16-bit little-endian field at bytes 14-15.
        EXPECT_EQ(c.faultTolerance, MpLittle(config.data, 14, 2));
    }
    // Cut to the transfer length; a number without a local drive (the
    // external device, an unlisted one) is no command the controller knows.
    const MpAnswer cut = MpSend(0x26, 0x5D, 0, 4);
    EXPECT_EQ((std::vector<std::uint8_t>{1, 0, 0, 0}), cut.data);
    // Lun 7 is the external device and lun 9 is not in the file; both end with status 2.
    EXPECT_EQ(2, MpSend(0x26, 0x5D, 7, 1536).status);
    EXPECT_EQ(2, MpSend(0x26, 0x5D, 9, 1536).status);
    sim::Machine::unload();
}

TEST(SimMirrorPairs, AboveSevenHundredAndSixtyEightDrivesTheAnswerGrows) {
    sim::Machine::load(MpMachine("wide", R"({"identify": {"maxPhysicalDrives": 1024}})", R"([
        { "lun": 0, "raidLevel": "1", "dataDrives": [2, 1000] } ])"));
    const MpAnswer first = MpSend(0x26, 0x5D, 0, 1536);
    ASSERT_EQ(0, first.status);
    // With 1024 drives the entries need 2 × 1024 = 2048 bytes, so the size field says 2048 even to
    // a 1536-byte read. Drive 1000's entry, at byte 2000, shows only in the larger read.
    EXPECT_EQ(2048u, MpLittle(first.data, 516, 4));
    const MpAnswer whole = MpSend(0x26, 0x5D, 0, 2048);
    EXPECT_EQ((std::vector<std::uint32_t>{1000, 2}), MpEntries(whole.data, {2, 1000}));
    sim::Machine::unload();
}

TEST(SimMirrorPairs, BadPairsAndSetsFailTheLoadNamingTheKey) {
    struct Case {
        const char* name;
        const char* controller;
        const char* drive;
        const char* named;
    };
    // Each case is a single logical device at lun 0. The load must throw, and its message must
    // contain named. In field-past-the-answer, a u16 at 1535 needs byte 1536, one past the
    // 1536-byte answer.
    const Case cases[] = {
        {"pairs-on-raid5", "{}", R"("raidLevel":"5","dataDrives":[0,1,2],"pairs":[[0,1]])",
         "logicalDevices[0].pairs"},
        {"sets-on-raid10", "{}", R"("raidLevel":"10","dataDrives":[0,1],"sets":[[0,1]])",
         "logicalDevices[0].sets"},
        {"raid50-without-sets", "{}", R"("raidLevel":"50","dataDrives":[0,1,2,3,4,5])",
         "logicalDevices[0].sets"},
        {"pair-of-no-data-drive", "{}", R"("raidLevel":"10","dataDrives":[0,1],"pairs":[[0,2]])",
         "logicalDevices[0].pairs"},
        {"drive-left-out", "{}", R"("raidLevel":"10","dataDrives":[0,1,2,3],"pairs":[[0,1]])",
         "logicalDevices[0].pairs"},
        {"pair-of-three", "{}", R"("raidLevel":"10","dataDrives":[0,1,2],"pairs":[[0,1,2]])",
         "logicalDevices[0].pairs"},
        {"drive-twice", "{}", R"("raidLevel":"60","dataDrives":[0,1,2,3],"sets":[[0,1],[1,2,3]])",
         "logicalDevices[0].sets"},
        {"odd-mirror", "{}", R"("raidLevel":"10","dataDrives":[0,1,2])",
         "logicalDevices[0].dataDrives"},
        {"three-way-of-four", "{}", R"("raidLevel":"1ZEV","dataDrives":[0,1,2,3])",
         "logicalDevices[0].dataDrives"},
        // Drive 258's entry would lie on the size field at 516.
        {"entry-on-the-size", R"({"identify": {"maxPhysicalDrives": 512}})",
         R"("raidLevel":"1","dataDrives":[0,258])", "logicalDevices[0].dataDrives"},
        {"field-past-the-answer", "{}",
         R"("raidLevel":"1","dataDrives":[0,1],"pairFields":[{"at":1535,"u16":1}])",
         "pairFields[0]"},
    };
    for (const Case& c : cases) {
        try {
            // A load that succeeds fails the case; unload runs either way, so the next case loads
            // alone.
            sim::Machine::load(
                MpMachine(c.name, c.controller, std::string(R"([{"lun":0,)") + c.drive + "}]"));
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const sim::MachineError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.named))
                << c.name << ": " << e.what();
        }
        sim::Machine::unload();
    }
}

TEST(SimControllerWrites, OnlyWritesToTheControllerAreCounted) {
    sim::Machine::load(MpMachine("writes", "{}", R"([
        { "lun": 0, "raidLevel": "1", "dataDrives": [0, 1] } ])"));
    // The adapter is looked up by its path so its write counter can be read.
    sim::devices::Adapter* adapter =
        sim::Machine::instance().model<sim::devices::AdaptersSection>().find("\\\\.\\Scsi0:");
    ASSERT_NE(nullptr, adapter);
    // MpSend treats cdb0 0x26 as a read and 0x27 as a write; only the write below moves the count.
    MpSend(0x26, 0x50, 0, 1024);
    MpSend(0x26, 0x5D, 0, 1536);
    EXPECT_EQ(0u, adapter->controllerWrites());
    // Counted whether or not the controller takes it.
    MpSend(0x27, 0x51, 0, 1024);
    EXPECT_EQ(1u, adapter->controllerWrites());
    sim::Machine::unload();
}

} // namespace
