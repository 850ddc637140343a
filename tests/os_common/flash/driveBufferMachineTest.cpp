// The storage API's READ BUFFER and ATA DOWNLOAD MICROCODE on a copy of the
// default simulated machine: the plain adapter's SAS disk holds a data
// buffer, and its SATA disk takes microcode in pieces of at most a few
// blocks, asking for smaller ones (DRQ) when a piece is larger.

#include "os_common/hal/deviceTreeBuilder.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/threads/heartbeat.h"
#include "sim/Machine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace bufferfs = std::filesystem;
using BufferQuorApi = hal::StorageApiExtension<hal::StorageApiQuor>;

struct BufferMachineRoot : hal::FlashDeviceBase {
    BufferMachineRoot() : hal::FlashDeviceBase(std::string(), nullptr) {}
    ~BufferMachineRoot() override { deleteTree(); }
};

// The plain adapter's OS disks in the default machine's `disks` list.
constexpr std::size_t kPlainSasDisk = 1;
constexpr std::size_t kPlainSataDisk = 2;

class DriveBufferMachine : public testing::Test {
protected:
    void SetUp() override {
        folder = bufferfs::path(testing::TempDir()) / "cp-drive-buffer-machine";
        bufferfs::remove_all(folder);
        bufferfs::create_directories(folder);
        machine = (folder / "machine.json").string();
        std::ifstream(std::string(CP_SOURCE_DIR) + "/sim/machines/default.json") >> file;
    }
    void TearDown() override {
        BufferQuorApi::deleteInstance();
        sim::Machine::unload();
        std::error_code ignored;
        bufferfs::remove_all(folder, ignored);
    }
    nlohmann::json& disk(std::size_t n) { return file["disks"][n]; }
    void load() {
        std::ofstream(machine) << file.dump(2);
        sim::Machine::load(machine);
        api = BufferQuorApi::getInstance();
        api->reenumerateAll();
        tree.reset(new BufferMachineRoot);
        hal::DeviceTreeBuilder(api).build(*tree);
    }
    // The storage API's id of the one device whose description names `text`.
    std::string idOf(const std::string& text) {
        std::vector<std::string> found;
        std::string seen;
        find(tree.get(), text, found, seen);
        EXPECT_EQ(1u, found.size()) << seen;
        return found.empty() ? std::string() : found[0];
    }
    static void find(hal::DeviceBase* node, const std::string& text,
                     std::vector<std::string>& found, std::string& seen) {
        for (hal::DeviceBase* child : node->getChildren()) {
            seen += child->getId() + " | " + child->getDescription() + "\n";
            if (child->getDescription().find(text) != std::string::npos &&
                dynamic_cast<hal::FlashDevice::Disk*>(child) != nullptr)
                found.push_back(child->getId());
            find(child, text, found, seen);
        }
    }
    // The firmware revision IDENTIFY DEVICE shows (words 23 to 26, the
    // first character of each pair in the high byte).
    std::string firmwareOf(const std::string& id) {
        std::vector<std::uint8_t> identify(512, 0);
        std::uint64_t length = identify.size();
        EXPECT_TRUE(api->ATA_IdentifyDevice(id, identify.data(), length));
        std::string text;
        for (std::size_t i = 0; i < 8; ++i)
            text += static_cast<char>(identify[46 + (i ^ 1)]);
        return text;
    }

    bufferfs::path folder;
    std::string machine;
    nlohmann::json file;
    BufferQuorApi* api = nullptr;
    std::unique_ptr<BufferMachineRoot> tree;
};

// A heartbeat that counts the DOWNLOAD MICROCODE pieces' beats.
class BufferBeats : public HeartbeatStub {
public:
    std::int64_t beat() override { return ++beats; }
    std::int64_t beats = 0;
};

TEST_F(DriveBufferMachine, ReadBufferDataInSegmentsAndItsDescriptor) {
    // Buffer 0 holds 40000 bytes, each the low byte of its offset's count
    // of 256-byte steps, so that a segment read from the wrong offset shows.
    std::string hex;
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < 40000; ++i) {
        const std::uint8_t b = static_cast<std::uint8_t>(i / 256 + i);
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    disk(kPlainSasDisk)["pages"]["dataBuffer"] = {{"00", hex}};
    load();
    const std::string sas = idOf("Drive QJPS0001");

    // Two segments of 32768 and 7232 bytes, each from its own offset.
    std::vector<std::uint8_t> data(40000, 0xEE);
    std::uint64_t length = data.size();
    ASSERT_TRUE(api->SCSI_ReadBuffer(sas, 2, data.data(), length));
    EXPECT_EQ(40000u, length);
    bool same = true;
    for (std::size_t i = 0; i < data.size(); ++i)
        same = same && data[i] == static_cast<std::uint8_t>(i / 256 + i);
    EXPECT_TRUE(same);

    // The descriptor: offset boundary 0, capacity 40000 (0x009C40).
    std::vector<std::uint8_t> descriptor(4, 0xEE);
    length = descriptor.size();
    ASSERT_TRUE(api->SCSI_ReadBuffer(sas, 3, descriptor.data(), length));
    EXPECT_EQ((std::vector<std::uint8_t>{0x00, 0x00, 0x9C, 0x40}), descriptor);

    // Asking for more than the buffer holds: the second segment comes back
    // short, the third starts past the buffer's end and is refused; the
    // length counts the two segments that succeeded.
    std::vector<std::uint8_t> more(70000, 0);
    length = more.size();
    EXPECT_FALSE(api->SCSI_ReadBuffer(sas, 2, more.data(), length));
    EXPECT_EQ(65536u, length);
}

TEST_F(DriveBufferMachine, ReadBufferOfADeviceWithoutDataBuffers) {
    load();
    const std::string sas = idOf("Drive QJPS0001");
    std::vector<std::uint8_t> data(512, 0);
    std::uint64_t length = data.size();
    EXPECT_FALSE(api->SCSI_ReadBuffer(sas, 2, data.data(), length));
    EXPECT_EQ(0u, length);
    // The descriptor of a buffer the device does not have is all zeros.
    std::vector<std::uint8_t> descriptor(4, 0xEE);
    length = descriptor.size();
    ASSERT_TRUE(api->SCSI_ReadBuffer(sas, 3, descriptor.data(), length));
    EXPECT_EQ(std::vector<std::uint8_t>(4, 0), descriptor);
}

TEST_F(DriveBufferMachine, SataDriveThatAsksForSmallerPiecesGetsOneBlockAtATime) {
    struct Row {
        const char* what;
        std::uint32_t maxBlocks; // 0: any piece
        int mode;
        bool expected;
        const char* firmware; // after the download
    };
    const Row rows[] = {
        // 137 blocks: 64, 64 and 9 blocks, taken as they come.
        {"pieces of any size", 0, 3, true, "QJ50QJ51"},
        // The first 64-block piece ends with DRQ: the image again, one
        // block at a time.
        {"at most 8 blocks a piece", 8, 3, true, "QJ50QJ51"},
        // The whole image in one piece is never sent again.
        {"whole image, DRQ", 8, 7, false, "QJ40QJ41"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::ifstream(std::string(CP_SOURCE_DIR) + "/sim/machines/default.json") >> file;
        nlohmann::json& download = disk(kPlainSataDisk)["ata"]["download"];
        download = {{"imageSize", 137 * 512}, {"newRevision", "QJ50QJ51"}};
        if (row.maxBlocks)
            download["maxBlocks"] = row.maxBlocks;
        load();
        const std::string sata = idOf("Drive QJPA0001");
        const std::vector<std::uint8_t> image(137 * 512, 0x5A);
        BufferBeats beats;
        EXPECT_EQ(row.expected, api->ATA_DownloadMicrocode(sata, image.data(), image.size(),
                                                           row.mode, false, beats));
        EXPECT_EQ(row.firmware, firmwareOf(sata));
        if (row.maxBlocks && row.mode == 3) {
            // One piece and two beats of the first attempt, then 137 pieces.
            EXPECT_EQ(2 + 1 + 1 + 137 + 1, beats.beats);
        }
        BufferQuorApi::deleteInstance();
        sim::Machine::unload();
    }
}

} // namespace
