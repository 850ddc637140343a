// The engine's drive instruction image on a copy of the default simulated
// machine: built for a drive behind the RAID controller, handed to the
// controller in segments through the storage API, queued for the next
// reboot, read back, and made current by the restart.

#include "os_common/flash/zorid/cvZorid.h"

#include "os_common/hal/deviceTreeBuilder.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/image/fwImage.h"
#include "os_common/threads/heartbeat.h"
#include "platform/EventLog.h"
#include "projects/COMMON/clock.h"
#include "sim/Machine.h"
#include "tests/os_common/flash/flashTaskSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace zoridfs = std::filesystem;
using ZoridQuorApi = hal::StorageApiExtension<hal::StorageApiQuor>;

struct ZoridMachineRoot : hal::FlashDeviceBase {
    ZoridMachineRoot() : hal::FlashDeviceBase(std::string(), nullptr) {}
    ~ZoridMachineRoot() override { deleteTree(); }
};

void zoridMachineNoSleep(std::uint32_t) {}

class ZoridMachineImage : public ImageInterface {
public:
    explicit ZoridMachineImage(std::size_t size) : bytes(size) {
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    const std::uint8_t* getData() override { return bytes.data(); }
    std::uint64_t getSize() override { return bytes.size(); }
    const std::uint8_t* applyOperator(ImageOperator&) override { return nullptr; }
    std::vector<std::uint8_t> bytes;
};

// The RAID controller's drive 4 (EX1200JFAKE, in box 2, bay 1).
constexpr std::size_t kRaidAdapter = 0;
constexpr std::size_t kRaidDrive = 4;

class ZoridMachine : public testing::Test {
protected:
    void SetUp() override {
        previousLog = platform::setEventLog(&events);
        previousSleep = Common::SetSleepFunction(&zoridMachineNoSleep);
        folder = zoridfs::path(testing::TempDir()) / "cp-zorid-machine";
        zoridfs::remove_all(folder);
        zoridfs::create_directories(folder);
        machine = (folder / "machine.json").string();
    }
    void TearDown() override {
        ZoridQuorApi::deleteInstance();
        sim::Machine::unload();
        platform::setEventLog(previousLog);
        Common::SetSleepFunction(previousSleep);
        std::error_code ignored;
        zoridfs::remove_all(folder, ignored);
    }
    // The default machine, its drive 4 taking an image of `imageSize`
    // bytes; an SPC-4 drive (version 6) whose microcode activates after a
    // hard reset (VPD page 86h, field 0).
    void load(std::uint32_t imageSize) {
        nlohmann::json file;
        std::ifstream(std::string(CP_SOURCE_DIR) + "/sim/machines/default.json") >> file;
        nlohmann::json& drive = file["adapters"][kRaidAdapter]["devices"][kRaidDrive];
        drive["pages"]["modeSense"] = "0016000000000000090E" + std::string(24, '0') + "0000";
        drive["pages"]["vpd"]["86"] = "0086003C" + std::string(120, '0');
        drive["download"] = {{"imageSize", imageSize}, {"newRevision", "QJD9"}};
        std::ofstream(machine) << file.dump(2);
        sim::Machine::load(machine);
        api = ZoridQuorApi::getInstance();
        api->reenumerateAll();
        tree.reset(new ZoridMachineRoot);
        hal::DeviceTreeBuilder(api).build(*tree);
        std::string seen;
        disk = find(tree.get(), seen);
        ASSERT_NE(nullptr, disk) << seen;
    }
    // The drive; `seen` gets every description on the way.
    static hal::FlashDevice::Disk* find(hal::DeviceBase* node, std::string& seen) {
        for (hal::DeviceBase* child : node->getChildren()) {
            seen += child->getId() + " | " + child->getDescription() + "\n";
            auto* found = dynamic_cast<hal::FlashDevice::Disk*>(child);
            const std::string id = child->getId();
            if (found && id.size() > 7 && id.compare(id.size() - 7, 7, ",PD:4.0") == 0)
                return found;
            if (hal::FlashDevice::Disk* below = find(child, seen))
                return below;
        }
        return nullptr;
    }
    void queue(std::int32_t mode, std::uint32_t imageSize, std::size_t instructions);
    nlohmann::json savedDrive() {
        sim::Machine::instance().save();
        nlohmann::json saved;
        std::ifstream(machine) >> saved;
        return saved["adapters"][kRaidAdapter]["devices"][kRaidDrive];
    }

    FlashTaskFakes::QuietEventLog events;
    platform::EventLog* previousLog = nullptr;
    Common::SleepFunction previousSleep = nullptr;
    zoridfs::path folder;
    std::string machine;
    ZoridQuorApi* api = nullptr;
    std::unique_ptr<ZoridMachineRoot> tree;
    hal::FlashDevice::Disk* disk = nullptr;
};

// Builds the drive's image for `mode`, hands it to the controller, queues
// it and reads back what the controller holds.
void ZoridMachine::queue(std::int32_t mode, std::uint32_t imageSize, std::size_t instructions) {
    SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(imageSize) + " bytes");
    const std::string id = disk->getId();
    ASSERT_EQ(1024, Corvane::CVZorid::getHeadLimit(*disk));
    Corvane::CVZorid zorid;
    ZoridMachineImage image(imageSize);
    FlashTaskFakes::VersionXml xml("QJD9");
    zorid.build(disk, xml, &image, "QJD9", mode, false, Corvane::CVZorid::getHeadLimit(*disk));
    EXPECT_EQ(instructions, zorid.getInstructionCount());
    const std::vector<std::uint8_t> packet(zorid.getBuffer(), zorid.getBuffer() + zorid.getSize());

    HeartbeatStub heartbeat;
    ASSERT_TRUE(api->BMIC_WriteDeferredUpdate(id, packet.data(), packet.size(), heartbeat));
    ASSERT_TRUE(api->BMIC_SetDeferredUpdateStatus(id, 2));

    std::vector<std::uint8_t> record(156, 0xEE);
    std::uint64_t length = record.size();
    ASSERT_TRUE(api->BMIC_SenseDeferredUpdateStatus(id, record.data(), &length));
    EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + 48, packet.begin() + 204), record);

    std::uint8_t* held = nullptr;
    ASSERT_TRUE(api->BMIC_ReadDeferredUpdate(id, &held, &length));
    ASSERT_EQ(32768u, length);
    std::vector<std::uint8_t> expected(
        packet.begin(), packet.begin() + std::min<std::size_t>(32768, packet.size()));
    expected.resize(32768, 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), held));
    delete[] held;
    EXPECT_EQ(true, savedDrive()["download"]["pending"]);
}

TEST_F(ZoridMachine, EachScriptIsQueuedReadBackAndRunAtTheRestart) {
    load(40000);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    // REQUEST SENSE, 2 pieces, pause, reset, pause, START, TEST UNIT READY.
    queue(7, 40000, 8);
    queue(5, 40000, 7);
    // 2 pieces, then the 0x0F activation.
    queue(0x0D, 40000, 7);
    queue(0x0E, 40000, 7);
    sim::Machine::instance().restart();
    EXPECT_EQ("QJD9", savedDrive()["inquiry"]["revision"]);

    // 32 pieces would not fit the controller's 1 KiB head: the whole image
    // goes in one command.
    ZoridQuorApi::deleteInstance();
    tree.reset();
    load(1u << 20);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    queue(0x0E, 1u << 20, 6);
    sim::Machine::instance().restart();
    EXPECT_EQ("QJD9", savedDrive()["inquiry"]["revision"]);
}

} // namespace
