// A controller-command answer that a write replaces: the maintenance data a
// blink writes is what the next read answers, also after a save and a load.

#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;
using Bytes = std::vector<std::uint8_t>;

// Sends one controller command; the data goes out for a write and comes
// back for a read. True when it ended GOOD.
bool Bmic(std::uint8_t transferKind, std::uint8_t opcode, Bytes& data) {
    std::uint8_t sense[32] = {};
    Command::BmicRequest r{};
    r.transferKind = transferKind;
    r.timeout = 10;
    r.opcode = opcode;
    r.data = data.data();
    r.dataLength = static_cast<std::uint32_t>(data.size());
    r.sense = sense;
    r.senseLength = sizeof sense;
    return SendBMICCommand(simdevicestest::ControllerAddress(), &r) && r.scsiStatus == 0;
}

Bytes SenseMaintenance() {
    Bytes data(512, 0xCC);
    EXPECT_TRUE(Bmic(kTransferIn, 0x17, data));
    return data;
}

struct BmicMaintenance : simdevicestest::MachineTest {
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("sim-maintenance-" + std::to_string(std::random_device()()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        path = folder / "machine.json";
        std::filesystem::copy_file(std::string(CP_TEST_FIXTURES) + "/machines/maintenance.json",
                                   path);
        sim::Machine::load(path.string());
    }
    void TearDown() override {
        simdevicestest::MachineTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder, path;
};

TEST_F(BmicMaintenance, TheWriteOpcodeReplacesTheAnswerAndASaveKeepsIt) {
    const Bytes loaded = SenseMaintenance();
    EXPECT_EQ(loaded[17], 1);  // drive 9 identifying, from the file's fields
    EXPECT_EQ(loaded[268], 0); // 512 = 0x200 reported at 268
    EXPECT_EQ(loaded[269], 2);

    // Another write leaves the answer alone.
    Bytes other(512, 0x5A);
    EXPECT_TRUE(Bmic(kTransferOut, 0x18, other));
    EXPECT_EQ(SenseMaintenance(), loaded);

    Bytes written = loaded;
    written[0] = 0x79; // a duration of 121
    written[17] = 0;
    written[11] = 1; // drive 3 instead
    EXPECT_TRUE(Bmic(kTransferOut, 0x16, written));
    EXPECT_EQ(SenseMaintenance(), written);

    sim::Machine::instance().save();
    nlohmann::json saved;
    std::ifstream(path) >> saved;
    const nlohmann::json& entry = saved["adapters"][0]["controller"]["bmic"][0];
    EXPECT_EQ(entry["opcode"], 23);
    EXPECT_EQ(entry["writtenBy"], 22);
    EXPECT_EQ(entry["size"], 512);
    // The bytes stand alone: nothing rebuilds the old answer over them.
    EXPECT_FALSE(entry.contains("fields"));
    EXPECT_FALSE(entry.contains("reportedSize"));

    sim::Machine::load(path.string());
    EXPECT_EQ(SenseMaintenance(), written);
}

} // namespace
