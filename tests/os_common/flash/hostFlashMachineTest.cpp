// The host flash task on the simulated machine, through the real storage API:
// two array controllers with eight drives and one enclosure processor each;
// the second fails the write of the checksum byte. The first processor's
// product downloads an image that waits for the next start, the second's
// runs its image at once. The simulated machine is part of the native build
// only.


#include "os_common/flash/hostFlashTask.h"

#include "os_common/hal/deviceFinder.h"
#include "os_common/hal/deviceTreeBuilder.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/threads/taskPool.h"
#include "os_common/threads/taskQueue.h"
#include "os_common/xml/file/taskXmlHandler.h"
#include "os_dep_windows/threads/commonThread.h"
#include "platform/EventLog.h"
#include "projects/COMMON/clock.h"
#include "sim/Machine.h"
#include "tests/fixtures/firmwareFileNames.h"
#include "tests/os_common/flash/flashTaskSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace machinefs = std::filesystem;
using QuorApi = hal::StorageApiExtension<hal::StorageApiQuor>;

struct HostMachineRoot : hal::FlashDeviceBase {
    HostMachineRoot() : hal::FlashDeviceBase(std::string(), nullptr) {}
    ~HostMachineRoot() override { deleteTree(); }
};

// The library's own waits (between download pieces) pass at once.
void hostMachineNoSleep(std::uint32_t) {}

class HostFlashMachine : public testing::Test {
protected:
    void SetUp() override {
        previousLog = platform::setEventLog(&events);
        previousSleep = Common::SetSleepFunction(&hostMachineNoSleep);
        Corvane::FlashTask::interruptRequested = 0;
        folder = machinefs::path(testing::TempDir()) / "cp-host-flash-machine";
        machinefs::remove_all(folder);
        machinefs::create_directories(folder / "images");
        machine = (folder / "machine.json").string();
        machinefs::copy_file(std::string(CP_TEST_FIXTURES) + "/machines/flash-host.json", machine);
        // The controllers take an image of exactly 64 bytes.
        std::ofstream(folder / "images" /
                          imagetest::firmwareFileName({{'t', "ctrl"}, {'v', "2.00"}}),
                      std::ios::binary)
            << std::string(64, 'C');
        // Both processors take an image of 4096 bytes.
        std::ofstream(folder / "images" /
                          imagetest::firmwareFileName({{'t', "sep"}, {'v', "1.40"}}),
                      std::ios::binary)
            << std::string(4096, 'S');
        sim::Machine::load(machine);
        api = QuorApi::getInstance();
        api->reenumerateAll();
    }
    void TearDown() override {
        QuorApi::deleteInstance();
        sim::Machine::unload();
        platform::setEventLog(previousLog);
        Common::SetSleepFunction(previousSleep);
        std::error_code ignored;
        machinefs::remove_all(folder, ignored);
    }

    // The controller whose description names the slot.
    hal::FlashDeviceBase* controllerInSlot(HostMachineRoot& root, const std::string& slot) {
        for (hal::DeviceBase* node : root.getChildren()) {
            if (node->isOfType(hal::DeviceBase::Controller) &&
                node->getDescription().find("Slot " + slot) != std::string::npos) {
                return dynamic_cast<hal::FlashDeviceBase*>(node);
            }
        }
        return nullptr;
    }
    // The one enclosure processor below the controller.
    hal::FlashDeviceBase* sepBelow(hal::FlashDeviceBase* controller) {
        hal::DeviceBase::DeviceFinder seps;
        seps.addMatcher(api->AttrType, api->SEPAttrNameType, true);
        const auto found = controller->find(seps);
        EXPECT_EQ(1u, found.size()) << controller->getDescription();
        return found.empty() ? nullptr : dynamic_cast<hal::FlashDeviceBase*>(*found.begin());
    }
    // The processor of an adapter as the saved machine file holds it.
    nlohmann::json savedSep(std::size_t adapter) {
        sim::Machine::instance().save();
        nlohmann::json saved;
        std::ifstream(machine) >> saved;
        return saved["adapters"][adapter]["devices"][8];
    }
    // The machine file changed by `edit`, loaded and enumerated afresh.
    void reloadWith(const std::function<void(nlohmann::json&)>& edit) {
        QuorApi::deleteInstance();
        nlohmann::json changed;
        std::ifstream(machine) >> changed;
        edit(changed);
        std::ofstream(machine) << changed.dump(2);
        sim::Machine::load(machine);
        api = QuorApi::getInstance();
        api->reenumerateAll();
    }
    // A host flash task for the devices, run on the pool; its status.
    int flashOnPool(const Corvane::FlashTask::DeviceList& devices) {
        FlashTaskFakes::VersionXml xml("2.00");
        Corvane::TaskXmlHandler taskXml;
        FlashTaskFakes::SetOptions options;
        Corvane::HostFlashTask task(devices, Corvane::Decoder(1, 2), (folder / "images").string(),
                                    xml, taskXml, logger, options);
        task.setSleep([](std::uint32_t) {});
        TaskPool<CommonThread> pool;
        // A clock that stands still: the supervisor never gives up on the task.
        pool.setTiming([](std::uint32_t) { std::this_thread::yield(); }, []() { return 0.0; });
        TaskQueue queue;
        queue.push(&task);
        EXPECT_TRUE(pool.run(&queue));
        return task.getStatus();
    }
    // Boot-strap bytes 2045 and 2046, as the controller answers them.
    std::vector<int> downshiftPair(const hal::DeviceBase* controller) {
        std::vector<std::uint8_t> area(Corvane::HostFlashTask::kBootStrapSize, 0xCC);
        EXPECT_TRUE(api->I2C_ReadBootStrap(controller->getId(), area.data(),
                                           static_cast<std::uint32_t>(area.size())));
        return {area[2045], area[2046]};
    }
    // The running and the pending firmware of identify controller.
    std::vector<std::string> firmware(const hal::DeviceBase* controller) {
        std::vector<std::uint8_t> identify(1024, 0);
        EXPECT_TRUE(api->BMIC_IdentifyController(controller->getId(), identify.data()));
        const auto* bytes = reinterpret_cast<const char*>(identify.data());
        return {std::string(bytes + 5, 4), std::string(bytes + 9, 4)};
    }

    FlashTaskFakes::QuietEventLog events;
    FlashTaskFakes::LinesLogger logger;
    platform::EventLog* previousLog = nullptr;
    Common::SleepFunction previousSleep = nullptr;
    machinefs::path folder;
    std::string machine;
    QuorApi* api = nullptr;
};

TEST_F(HostFlashMachine, ControllersAndProcessorsEndDeferredAndRunTheirImagesAfterARestart) {
    HostMachineRoot root;
    hal::DeviceTreeBuilder(api).build(root);
    hal::FlashDeviceBase* plain = controllerInSlot(root, "3");
    hal::FlashDeviceBase* faulted = controllerInSlot(root, "4");
    ASSERT_NE(nullptr, plain);
    ASSERT_NE(nullptr, faulted);
    hal::FlashDeviceBase* waitingSep = sepBelow(plain);
    hal::FlashDeviceBase* immediateSep = sepBelow(faulted);
    ASSERT_NE(nullptr, waitingSep);
    ASSERT_NE(nullptr, immediateSep);
    EXPECT_EQ((std::vector<int>{0, 0}), downshiftPair(plain));
    EXPECT_EQ((std::vector<int>{0x05, 0xFB}), downshiftPair(faulted));

    // Each processor before its controller: the task flashes the controller
    // first.
    EXPECT_EQ(21, flashOnPool({waitingSep, plain, immediateSep, faulted})) << logger.text;
    EXPECT_NE(std::string::npos, logger.text.find("Number of SSDs: 0 Drives: 8 SEPs: 1\n"));
    std::size_t sepsConfirmed = 0;
    for (std::size_t at = logger.text.find("SEP flash confirmed successfully\n");
         at != std::string::npos;
         at = logger.text.find("SEP flash confirmed successfully\n", at + 1)) {
        ++sepsConfirmed;
    }
    EXPECT_EQ(2u, sepsConfirmed) << logger.text;
    // The pending image, and the pair the controller reads at its next boot.
    EXPECT_EQ((std::vector<std::string>{"1.60", "2.00"}), firmware(plain));
    EXPECT_EQ((std::vector<int>{0x02, 0xFE}), downshiftPair(plain));
    // The checksum write failed: the old pair is whole again, the flash stands.
    EXPECT_EQ((std::vector<std::string>{"1.60", "2.00"}), firmware(faulted));
    EXPECT_EQ((std::vector<int>{0x05, 0xFB}), downshiftPair(faulted));
    EXPECT_NE(std::string::npos,
              logger.text.find("BootStrap update failed; DOWNSHIFT_BIT restored\n"));
    // The processors: one image waits for the next start, the other runs.
    nlohmann::json waiting = savedSep(0);
    EXPECT_EQ("1.30", waiting["inquiry"]["revision"]);
    EXPECT_EQ(true, waiting["download"]["pending"]);
    EXPECT_EQ("1.40", savedSep(1)["inquiry"]["revision"]);

    sim::Machine::load(machine);
    sim::Machine::instance().restart();
    EXPECT_EQ((std::vector<std::string>{"2.00", "    "}), firmware(plain));
    EXPECT_EQ((std::vector<int>{0x02, 0xFE}), downshiftPair(plain));
    EXPECT_EQ((std::vector<int>{0x05, 0xFB}), downshiftPair(faulted));
    EXPECT_EQ("1.40", savedSep(0)["inquiry"]["revision"]);
}

TEST_F(HostFlashMachine, ProcessorOfAControllerThatMayNotFlashProcessorsFailsUntouched) {
    // The same subsystem on the other board of the maker, whose firmware
    // family does not flash enclosure processors.
    reloadWith([](nlohmann::json& file) {
        for (nlohmann::json& node : file["pnp"]["devices"]) {
            std::string id = node["instanceId"];
            node["instanceId"] = id.replace(id.find("DEV_0331"), 8, "DEV_0323");
            for (nlohmann::json& hardware : node["hardwareIds"]) {
                std::string text = hardware;
                hardware = text.replace(text.find("DEV_0331"), 8, "DEV_0323");
            }
        }
    });
    HostMachineRoot root;
    hal::DeviceTreeBuilder(api).build(root);
    hal::FlashDeviceBase* controller = controllerInSlot(root, "3");
    ASSERT_NE(nullptr, controller);
    hal::FlashDeviceBase* sep = sepBelow(controller);
    ASSERT_NE(nullptr, sep);

    EXPECT_EQ(107, flashOnPool({sep})) << logger.text;
    nlohmann::json untouched = savedSep(0);
    EXPECT_EQ("1.30", untouched["inquiry"]["revision"]);
    EXPECT_FALSE(untouched["download"].contains("pending"));
}

} // namespace

