// The host flash task on the simulated machine, through the real storage API:
// two array controllers with eight drives each; the second fails the write
// of the checksum byte. The simulated machine is part of the native build
// only.

#ifndef _WIN32

#include "os_common/flash/hostFlashTask.h"

#include "os_common/hal/deviceTreeBuilder.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/threads/taskPool.h"
#include "os_common/threads/taskQueue.h"
#include "os_common/ui/optionParser.h"
#include "os_common/xml/file/componentXmlHandler.h"
#include "os_common/xml/file/taskXmlHandler.h"
#include "os_dep_windows/threads/commonThread.h"
#include "platform/EventLog.h"
#include "sim/Machine.h"
#include "tests/fixtures/firmwareFileNames.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace machinefs = std::filesystem;
using QuorApi = hal::StorageApiExtension<hal::StorageApiQuor>;

struct HostMachineRoot : hal::FlashDeviceBase {
    HostMachineRoot() : hal::FlashDeviceBase(std::string(), nullptr) {}
    ~HostMachineRoot() override { deleteTree(); }
};

class HostMachineLogger : public ComponentLogger {
public:
    void log(std::int32_t, const char* format, ...) override {
        char buffer[8192];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
        va_end(arguments);
        text += buffer;
    }
    std::string text;
};

class HostMachineXml : public Corvane::ComponentXmlHandler {
public:
    std::string getVersion() const override { return "2.00"; }
};

class HostMachineOptions : public OptionParser {
public:
    bool isSet(const std::string&) const override { return false; }
};

class HostMachineEventLog : public platform::EventLog {
public:
    platform::EventSource registerSource(const std::u16string&) override { return this; }
    bool report(platform::EventSource, std::uint16_t, std::uint16_t, std::uint32_t,
                const std::u16string&) override {
        return true;
    }
    bool deregisterSource(platform::EventSource) override { return true; }
};

class HostFlashMachine : public testing::Test {
protected:
    void SetUp() override {
        previousLog = platform::setEventLog(&events);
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
        sim::Machine::load(machine);
        api = QuorApi::getInstance();
        api->reenumerateAll();
    }
    void TearDown() override {
        QuorApi::deleteInstance();
        sim::Machine::unload();
        platform::setEventLog(previousLog);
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

    HostMachineEventLog events;
    platform::EventLog* previousLog = nullptr;
    machinefs::path folder;
    std::string machine;
    QuorApi* api = nullptr;
};

TEST_F(HostFlashMachine,
       ControllersEndDeferredWithTheirDownshiftPairWholeAndRunTheImageAfterARestart) {
    HostMachineRoot root;
    hal::DeviceTreeBuilder(api).build(root);
    hal::FlashDeviceBase* plain = controllerInSlot(root, "3");
    hal::FlashDeviceBase* faulted = controllerInSlot(root, "4");
    ASSERT_NE(nullptr, plain);
    ASSERT_NE(nullptr, faulted);
    EXPECT_EQ((std::vector<int>{0, 0}), downshiftPair(plain));
    EXPECT_EQ((std::vector<int>{0x05, 0xFB}), downshiftPair(faulted));

    HostMachineXml xml;
    Corvane::TaskXmlHandler taskXml;
    HostMachineLogger logger;
    HostMachineOptions options;
    Corvane::HostFlashTask task({plain, faulted}, Corvane::Decoder(1, 2),
                                (folder / "images").string(), xml, taskXml, logger, options);
    task.setSleep([](std::uint32_t) {});
    TaskPool<CommonThread> pool;
    // A clock that stands still: the supervisor never gives up on the task.
    pool.setTiming([](std::uint32_t) { std::this_thread::yield(); }, []() { return 0.0; });
    TaskQueue queue;
    queue.push(&task);
    EXPECT_TRUE(pool.run(&queue));

    EXPECT_EQ(21, task.getStatus()) << logger.text;
    EXPECT_NE(std::string::npos, logger.text.find("Number of SSDs: 0 Drives: 8 SEPs: 0\n"));
    // The pending image, and the pair the controller reads at its next boot.
    EXPECT_EQ((std::vector<std::string>{"1.00", "2.00"}), firmware(plain));
    EXPECT_EQ((std::vector<int>{0x02, 0xFE}), downshiftPair(plain));
    // The checksum write failed: the old pair is whole again, the flash stands.
    EXPECT_EQ((std::vector<std::string>{"1.00", "2.00"}), firmware(faulted));
    EXPECT_EQ((std::vector<int>{0x05, 0xFB}), downshiftPair(faulted));
    EXPECT_NE(std::string::npos,
              logger.text.find("BootStrap update failed; DOWNSHIFT_BIT restored\n"));

    sim::Machine::instance().save();
    sim::Machine::load(machine);
    sim::Machine::instance().restart();
    EXPECT_EQ((std::vector<std::string>{"2.00", "    "}), firmware(plain));
    EXPECT_EQ((std::vector<int>{0x02, 0xFE}), downshiftPair(plain));
    EXPECT_EQ((std::vector<int>{0x05, 0xFB}), downshiftPair(faulted));
}

} // namespace

#endif // _WIN32
