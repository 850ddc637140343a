// The drive flash task on a copy of the default simulated machine, through
// the real storage API and the simulated event log: what a run shows while
// it flashes (the controller paused, one event-log entry per drive begun)
// and what it leaves behind, and the deferred road of a SATA drive below the
// RAID controller that takes its image only at the next power cycle.

#include "os_common/flash/diskFlashTask.h"

#include "os_common/hal/deviceTreeBuilder.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/threads/commonLock.h"
#include "os_common/xml/file/taskXmlHandler.h"
#include "platform/EventLog.h"
#include "projects/COMMON/clock.h"
#include "sim/Machine.h"
#include "sim/devices/AdaptersSection.h"
#include "tests/fixtures/diskFlashMachine.h"
#include "tests/os_common/flash/flashTaskSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using DiskFlashMachineTest::MachineRoot;
using DiskFlashMachineTest::QuorApi;

// A drive flash whose every device flash first lets the test look at the
// machine, then runs the product's own flash.
class ObservedDiskFlashTask : public DiskFlashMachineTest::ImageDiskFlashTask {
public:
    using ImageDiskFlashTask::ImageDiskFlashTask;
    void flash(hal::FlashDeviceBase* device) override {
        if (observe)
            observe(device);
        DiskFlashTask::flash(device);
    }
    std::function<void(hal::FlashDeviceBase*)> observe;
};

class FlashTaskMachine : public DiskFlashMachineTest::Fixture {
protected:
    // The simulated machine's own event log, not a test's stand-in.
    FlashTaskMachine() : Fixture("cp-flash-task-machine", "image.bin", 'T', false) {}
    void TearDown() override {
        root.reset();
        Fixture::TearDown();
    }
    // A copy of the default machine whose Windows folder lies in the test's
    // own folder, so that the event log file it writes stays there too.
    void load(const std::function<void(nlohmann::json&)>& edit = nullptr) {
        nlohmann::json file;
        std::ifstream(std::string(CP_SOURCE_DIR) + "/sim/machines/default.json") >> file;
        file["os"]["systemDrive"] = (folder / "C").string();
        if (edit)
            edit(file);
        std::ofstream(machine) << file.dump(2);
        sim::Machine::load(machine);
        api = QuorApi::getInstance();
        api->reenumerateAll();
        root.reset(new MachineRoot);
        hal::DeviceTreeBuilder(api).build(*root);
    }
    void reload() {
        root.reset();
        QuorApi::deleteInstance();
        api = nullptr;
        sim::Machine::instance().save();
        sim::Machine::load(machine);
        api = QuorApi::getInstance();
        api->reenumerateAll();
        root.reset(new MachineRoot);
        hal::DeviceTreeBuilder(api).build(*root);
    }
    static bool controllerPaused() {
        return sim::Machine::instance()
            .model<sim::devices::AdaptersSection>()
            .find("\\\\.\\Scsi0:")
            ->controller()
            ->backgroundActivity()
            .paused;
    }
    nlohmann::json savedDevice(std::size_t index) {
        sim::Machine::instance().save();
        nlohmann::json saved;
        std::ifstream(machine) >> saved;
        return saved["adapters"][0]["devices"][index];
    }

    FlashTaskFakes::VersionXml xml{"QJD9"};
    Corvane::TaskXmlHandler taskXml;
    FlashTaskFakes::SetOptions options;
    std::unique_ptr<MachineRoot> root;
};

// Two drives below the RAID controller in one task: the controller's
// background activity stays paused for the whole run and resumes once after
// it; each drive, as it begins, adds one entry naming it to the machine's
// event log.
TEST_F(FlashTaskMachine, ARunPausesTheControllerAndLogsEachDriveAsItBegins) {
    load();
    hal::FlashDeviceBase* first = driveNaming(root.get(), ",PD:0.0");
    hal::FlashDeviceBase* second = driveNaming(root.get(), ",PD:1.0");
    ASSERT_NE(nullptr, first) << seen(root.get());
    ASSERT_NE(nullptr, second) << seen(root.get());
    const std::string controllerId = first->getControllerNode()->getId();
    ASSERT_FALSE(controllerPaused());

    struct Seen {
        bool simPaused;
        bool taskPaused;
        std::int32_t pausers;
        std::vector<std::u16string> entries;
    };
    std::vector<Seen> during;
    ObservedDiskFlashTask task({first, second}, xml, taskXml, logger, options, image);
    task.observe = [&](hal::FlashDeviceBase*) {
        Seen now{controllerPaused(), false, 0, {}};
        {
            CommonLock hold(&Corvane::FlashTask::flashTaskMutex, true);
            now.taskPaused = Corvane::FlashTask::pausedControllers[controllerId];
            now.pausers = Corvane::FlashTask::pauseCounts[controllerId];
        }
        for (const platform::EventLogEntry& entry : platform::simulatedEventLogEntries())
            now.entries.push_back(entry.text);
        during.push_back(now);
    };
    first->setFlashMode(hal::FlashDeviceBase::Deferred);
    second->setFlashMode(hal::FlashDeviceBase::Deferred);
    task.run();

    const std::string firstText = first->getDescription();
    const std::string secondText = second->getDescription();
    const std::u16string firstName(firstText.begin(), firstText.end());
    const std::u16string secondName(secondText.begin(), secondText.end());
    ASSERT_EQ(2u, during.size()) << logger.text;
    for (const Seen& now : during) {
        EXPECT_TRUE(now.simPaused);
        EXPECT_TRUE(now.taskPaused);
        EXPECT_EQ(1, now.pausers);
    }
    EXPECT_EQ(std::vector<std::u16string>{firstName}, during[0].entries);
    EXPECT_EQ((std::vector<std::u16string>{firstName, secondName}), during[1].entries);

    // After the run: resumed, the pause count back to none, the entries kept
    // under the component's source and in the machine's event log file.
    EXPECT_FALSE(controllerPaused());
    {
        CommonLock hold(&Corvane::FlashTask::flashTaskMutex, true);
        EXPECT_EQ(0, Corvane::FlashTask::pauseCounts[controllerId]);
    }
    const std::vector<platform::EventLogEntry> entries = platform::simulatedEventLogEntries();
    ASSERT_EQ(2u, entries.size());
    for (const platform::EventLogEntry& entry : entries) {
        EXPECT_EQ(u"DriveCorvane", entry.source);
        EXPECT_EQ(platform::kEventLogSuccess, entry.type);
    }
    EXPECT_EQ(21, task.getStatus()) << task.getStatusMessage() << "\n" << logger.text;
}

// A SATA drive below the RAID controller, flashed for the next start: the
// controller sends the image by WRITE BUFFER mode 0x0E, the drive keeps it
// waiting, and the run says a power cycle is needed. Until the machine
// restarts the drive runs its old firmware; after it, the new one.
TEST_F(FlashTaskMachine, ADeferredSataDriveBelowTheControllerWaitsForAPowerCycle) {
    constexpr std::size_t kTaskSataDrive = 9;
    load();
    hal::FlashDeviceBase* drive = driveNaming(root.get(), ",PD:9.0");
    ASSERT_NE(nullptr, drive) << seen(root.get());
    auto* disk = dynamic_cast<hal::FlashDevice::Disk*>(drive);
    ASSERT_NE(nullptr, disk);
    ASSERT_TRUE(disk->matches(hal::FlashDevice::Disk::Sata));
    ASSERT_FALSE(disk->isSataBehindBasicHba());
    const std::string before = drive->getFirmwareVersion();

    drive->setFlashMode(hal::FlashDeviceBase::Deferred);
    ObservedDiskFlashTask task({drive}, xml, taskXml, logger, options, image);
    task.run();

    EXPECT_EQ(21, task.getStatus()) << logger.text;
    EXPECT_NE(std::string::npos,
              task.getStatusMessage().find(
                  "Deferred flashes will be performed on next system power cycle"))
        << task.getStatusMessage();
    EXPECT_TRUE(logger.has("Start direct deferred mode 0x0E flash : ")) << logger.text;
    nlohmann::json saved = savedDevice(kTaskSataDrive);
    EXPECT_EQ("QJ70QJ71", saved["ata"]["firmware"].get<std::string>());
    EXPECT_TRUE(saved["download"].value("pending", false)) << saved.dump(2);

    sim::Machine::instance().restart();
    saved = savedDevice(kTaskSataDrive);
    EXPECT_EQ("QJD9", saved["ata"]["firmware"].get<std::string>());
    EXPECT_FALSE(saved["download"].value("pending", false));
    reload();
    hal::FlashDeviceBase* after = driveNaming(root.get(), ",PD:9.0");
    ASSERT_NE(nullptr, after);
    EXPECT_NE(before, after->getFirmwareVersion());
}

} // namespace
