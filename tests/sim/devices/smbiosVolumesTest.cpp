/*
 * Exercises the simulated firmware-table and volume interfaces. It reads the SMBIOS table of the
 * default machine both raw and through ServerSMBIOSInfoPublisher. It also writes a raw table and a
 * rejected structure list to temporary machine files. Finally it covers volume enumeration, the
 * mount-path list and the disk-extent control call of osdisks.json. Each test loads a machine with
 * sim::Machine::load before the platform calls and unloads it at the end.
 */
#include "platform/DeviceIo.h"
#include "platform/FirmwareTable.h"
#include "platform/Volumes.h"
#include "projects/SYSMOD/core/osdisks.h"
#include "projects/SYSMOD/core/serversmbiosinfopublisher.h"
#include "sim/Machine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(SimSmbios, TheDefaultMachineHasBiosSystemProcessorsAndSlots) {
    sim::Machine::load(sim::defaultMachinePath());
    // A short buffer gets nothing and the size it needs.
    std::uint8_t small[8] = {0xEE};
    // With a buffer too small for the table, the call returns the full size and writes nothing,
    // which the untouched 0xEE in small[0] shows.
    const std::uint32_t needed =
        platform::getSystemFirmwareTable(platform::kFirmwareTableProviderRsmb, 0, small, 8);
    EXPECT_GT(needed, 8u);
    EXPECT_EQ(0xEE, small[0]);
    // Another provider signature answers zero, even with no buffer and size zero.
    EXPECT_EQ(0u, platform::getSystemFirmwareTable(0x41435049, 0, nullptr, 0));

    ServerSMBIOSInfoPublisher publisher;
    // The publisher's copy must be exactly as long as the short-buffer call said the table is.
    ASSERT_EQ(needed, publisher.GetTable().size());
    // Header bytes 1 and 2; the raw-table test below sets byte 1 to 3 directly.
    EXPECT_EQ(3, publisher.GetTable()[1]);
    EXPECT_EQ(1, publisher.GetTable()[2]);
    const std::uint8_t* cursor = nullptr;
    // The cursor starts null to search from the beginning and is advanced past each structure
    // found, which is why it is reset before each new type is searched.
    const std::uint8_t* system = publisher.FindNextStructure(1, cursor);
    ASSERT_NE(nullptr, system);
    // String field at offset 5 of the type 1 structure.
    EXPECT_EQ("SimServer DL100", publisher.GetStringField(system, 5));
    int processors = 0, slots = 0;
    cursor = nullptr;
    while (publisher.FindNextStructure(4, cursor))
        ++processors;
    cursor = nullptr;
    while (const std::uint8_t* slot = publisher.FindNextStructure(9, cursor)) {
        std::uint8_t usage = 0;
        // Only the success of GetByte at offset 7 is checked for each slot; the byte itself is not
        // examined.
        EXPECT_TRUE(ServerSMBIOSInfoPublisher::GetByte(slot, 7, usage));
        ++slots;
    }
    EXPECT_EQ(2, processors);
    EXPECT_EQ(2, slots);
    sim::Machine::unload();
}

TEST(SimSmbios, ARawTableIsAnsweredAsWrittenAndBadStructuresFailTheLoad) {
    const std::string raw = ::testing::TempDir() + "smbios-raw.json";
    // Sixteen hex digits make an eight-byte table, which the call returns as written, with byte 1
    // equal to 3.
    std::ofstream(raw) << R"({"smbios":{"raw":"0003000000000000"}})";
    sim::Machine::load(raw);
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(8u, platform::getSystemFirmwareTable(platform::kFirmwareTableProviderRsmb, 0, buffer,
                                                   sizeof buffer));
    EXPECT_EQ(3, buffer[1]);

    const std::string bad = ::testing::TempDir() + "smbios-bad.json";
    // A type 1 structure with an empty string must make the load throw a MachineError whose
    // message names the strings.
    std::ofstream(bad) << R"({"smbios":{"structures":[{"type":1,"strings":[""]}]}})";
    try {
        sim::Machine::load(bad);
        FAIL() << "no error";
    } catch (const sim::MachineError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("strings")) << e.what();
    }
    sim::Machine::unload();
}

TEST(SimVolumes, VolumeSearchPathNamesAndExtents) {
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/osdisks.json");
    platform::Volumes& volumes = platform::volumes();
    char name[128] = {};
    std::uint32_t error = 0;
    // The first volume name comes with the search handle. The loop then collects the others until
    // the next call fails with the no-more-files error.
    const platform::VolumeSearch search = volumes.findFirstVolumeA(name, sizeof name, error);
    ASSERT_NE(platform::kInvalidVolumeSearch, search);
    std::vector<std::string> names{name};
    while (volumes.findNextVolumeA(search, name, sizeof name, error))
        names.push_back(name);
    EXPECT_EQ(platform::kVolumeErrorNoMoreFiles, error);
    EXPECT_TRUE(volumes.findVolumeClose(search));
    ASSERT_EQ(5u, names.size());

    // Eight bytes cannot hold both mount paths, so the call fails with more-data and reports the
    // whole list's length. That is "D:\" with its null (4) plus "C:\mnt\data\" with its null (13)
    // plus the final null: 18.
    char paths[8] = {};
    std::uint32_t length = 0;
    EXPECT_FALSE(
        volumes.getVolumePathNamesForVolumeNameA(names[1], paths, sizeof paths, length, error));
    EXPECT_EQ(platform::kVolumeErrorMoreData, error);
    EXPECT_EQ(std::string("D:\\\0C:\\mnt\\data\\\0\0", 18).size(), length);

    // The extents of a volume with two of them: a 32-byte buffer holds the
    // count and the first, and the call fails with 234.
    std::string path = names[3];
    // The volume name loses its trailing backslash, the form Windows opens as the volume itself
    // rather than its root folder.
    path.pop_back();
    std::uint32_t openError = 0;
    const platform::DeviceHandle h =
        platform::createFileA(path, platform::kGenericRead, platform::kFileShareRead,
                              platform::kOpenExisting, 0, openError);
    ASSERT_NE(platform::kInvalidDeviceHandle, h);
    std::uint8_t out[32] = {};
    std::uint32_t returned = 0;
    EXPECT_FALSE(platform::deviceIoControl(h, Interface::SysMod::kIoctlVolumeGetVolumeDiskExtents,
                                           nullptr, 0, out, sizeof out, returned, error));
    EXPECT_EQ(234u, error);
    // Although the call fails, returned reports all 32 bytes as filled, and out[0] is the extent
    // count of 2.
    EXPECT_EQ(32u, returned);
    EXPECT_EQ(2, out[0]);
    EXPECT_EQ(2, out[8]); // disk number of the first extent
    platform::closeHandle(h);
    sim::Machine::unload();
}

} // namespace
