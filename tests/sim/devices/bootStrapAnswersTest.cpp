// The controller's boot-strap memory: BMIC 0x42 to the I2C device D4h reads
// the 2048 bytes and writes bytes at an offset; a save keeps them.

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

using BootStrapBytes = std::vector<std::uint8_t>;

using simdevicestest::SendToController;

// Reads all 2048 bytes of the area through adapter `adapter`; the buffer starts as 0xCC so a short
// answer leaves visible bytes, and asc starts as 0xFF so only a GOOD answer brings it to 0.
BootStrapBytes ReadBootStrap(int adapter) {
    BootStrapBytes data(2048, 0xCC);
    std::uint8_t asc = 0xFF;
    EXPECT_TRUE(
        SendToController(adapter, {0x26, 0, 0, 0, 0, 0, 0x42, 0, 0xD4, 0x01}, data, false, asc));
    EXPECT_EQ(0, asc);
    return data;
}

// The write's status: 0 for GOOD, else the ASC.
std::uint8_t WriteBootStrap(int adapter, std::uint32_t offset, BootStrapBytes bytes,
                            std::uint32_t length) {
    // Offset and length go in low byte first: offset 2045 is 0x07FD, so byte 2 is 0xFD and byte 3
    // is 0x07; bytes 6 and 8 carry the same 0x42 and 0xD4 as the read.
    const BootStrapBytes cdb = {0x27,
                                0,
                                static_cast<std::uint8_t>(offset),
                                static_cast<std::uint8_t>(offset >> 8),
                                static_cast<std::uint8_t>(length),
                                static_cast<std::uint8_t>(length >> 8),
                                0x42,
                                0,
                                0xD4,
                                0x01};
    std::uint8_t asc = 0xFF;
    EXPECT_TRUE(SendToController(adapter, cdb, bytes, true, asc));
    return asc;
}

struct SimBootStrap : simdevicestest::MachineTest {
    void SetUp() override {
        // A random folder keeps each run's copy apart, and working on a copy means save() rewrites
        // it rather than the fixture.
        folder = std::filesystem::temp_directory_path() /
                 ("sim-bootstrap-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder);
        path = folder / "machine.json";
        std::filesystem::copy_file(std::string(CP_TEST_FIXTURES) + "/machines/flash-host.json",
                                   path);
        sim::Machine::load(path.string());
    }
    void TearDown() override {
        // The base teardown runs before the folder goes; the error_code overload keeps a failed
        // removal from throwing.
        simdevicestest::MachineTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder, path;
};

TEST_F(SimBootStrap, WritesLandAtTheirOffsetAndASaveKeepsThem) {
    EXPECT_EQ(BootStrapBytes(2048, 0), ReadBootStrap(0));
    // Loaded from the file, zero-filled beyond it.
    BootStrapBytes preset(2048, 0);
    preset[2045] = 0x05;
    preset[2046] = 0xFB;
    EXPECT_EQ(preset, ReadBootStrap(1));

    EXPECT_EQ(0, WriteBootStrap(0, 2045, {0x02}, 1));
    EXPECT_EQ(0, WriteBootStrap(0, 2046, {0xFE}, 1));
    // Past the area's end, or more than the data holds: refused whole.
    EXPECT_EQ(0x24, WriteBootStrap(0, 2047, {0x11, 0x22}, 2));
    // Length 2 with only one data byte.
    EXPECT_EQ(0x24, WriteBootStrap(0, 0, {0x11}, 2));
    BootStrapBytes expected(2048, 0);
    expected[2045] = 0x02;
    expected[2046] = 0xFE;
    EXPECT_EQ(expected, ReadBootStrap(0));

    // The file's fault fails the checksum write only.
    EXPECT_EQ(0, WriteBootStrap(1, 2045, {0x02}, 1));
    EXPECT_NE(0, WriteBootStrap(1, 2046, {0xFE}, 1));
    preset[2045] = 0x02;
    EXPECT_EQ(preset, ReadBootStrap(1));

    sim::Machine::instance().save();
    nlohmann::json saved;
    std::ifstream(path) >> saved;
    // The saved hex stops at the last nonzero byte: 2045 zero bytes as 4090 '0' digits, then 02
    // and FE; byte 2047 is left out and comes back as zero after the reload.
    EXPECT_EQ(std::string(2045 * 2, '0') + "02FE",
              saved["adapters"][0]["controller"]["bootStrap"].get<std::string>());
    // Reloading the saved file must give both adapters' areas back, including adapter 1's, whose
    // second write failed.
    sim::Machine::load(path.string());
    EXPECT_EQ(expected, ReadBootStrap(0));
    EXPECT_EQ(preset, ReadBootStrap(1));
}

} // namespace
