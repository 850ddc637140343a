// The drive flash task on a copy of the default simulated machine, through
// the real storage API: after a drive behind the RAID controller took its
// image, the task asks the controller to query its devices again, which the
// controller takes where its feature page reports the command.

#include "os_common/flash/diskFlashTask.h"

#include "os_common/hal/deviceTreeBuilder.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/xml/file/taskXmlHandler.h"
#include "platform/EventLog.h"
#include "projects/COMMON/clock.h"
#include "sim/Machine.h"
#include "sim/devices/AdaptersSection.h"
#include "sim/devices/ControllerModules.h"
#include "tests/os_common/flash/flashTaskSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace requeryfs = std::filesystem;
using RequeryQuorApi = hal::StorageApiExtension<hal::StorageApiQuor>;

struct RequeryMachineRoot : hal::FlashDeviceBase {
    RequeryMachineRoot() : hal::FlashDeviceBase(std::string(), nullptr) {}
    ~RequeryMachineRoot() override { deleteTree(); }
};

void requeryMachineNoSleep(std::uint32_t) {}

class RequeryFlashTaskRun : public Corvane::DiskFlashTask {
public:
    RequeryFlashTaskRun(const DeviceList& devices, Corvane::ComponentXmlHandler& xml,
                        Corvane::TaskXmlHandler& taskXml, ComponentLogger& logger,
                        OptionParser& options, std::string image)
        : DiskFlashTask(devices, Corvane::Decoder(1, 2), ".", xml, taskXml, logger, options),
          image(std::move(image)) {}
    std::string findImageFile(hal::FlashDeviceBase*) override { return image; }
    std::string image;
};

class RequeryMachine : public testing::Test {
protected:
    void SetUp() override {
        previousLog = platform::setEventLog(&events);
        previousSleep = Common::SetSleepFunction(&requeryMachineNoSleep);
        Corvane::FlashTask::interruptRequested = 0;
        folder = requeryfs::path(testing::TempDir()) / "cp-requery-machine";
        requeryfs::remove_all(folder);
        requeryfs::create_directories(folder);
        machine = (folder / "machine.json").string();
        image = (folder / "image.bin").string();
        std::ofstream(image, std::ios::binary) << std::string(4096, 'R');
    }
    void TearDown() override {
        RequeryQuorApi::deleteInstance();
        sim::Machine::unload();
        platform::setEventLog(previousLog);
        Common::SetSleepFunction(previousSleep);
        std::error_code ignored;
        requeryfs::remove_all(folder, ignored);
    }
    // The default machine; its RAID controller reports the requery in its
    // feature page (14,2) when `reported`. Its drive 0 takes a 4096-byte
    // image of QJD9.
    void load(bool reported) {
        nlohmann::json file;
        std::ifstream(std::string(CP_SOURCE_DIR) + "/sim/machines/default.json") >> file;
        nlohmann::json& pages = file["adapters"][0]["controller"]["featurePages"];
        for (auto it = pages.begin(); it != pages.end();) {
            it = (*it)["page"] == 14 && (*it)["subpage"] == 2 ? pages.erase(it) : it + 1;
        }
        if (reported)
            pages.push_back({{"page", 14}, {"subpage", 2}, {"hex", "0001"}});
        std::ofstream(machine) << file.dump(2);
        sim::Machine::load(machine);
        api = RequeryQuorApi::getInstance();
        api->reenumerateAll();
    }
    static std::vector<std::uint32_t> requeries() {
        auto* controller =
            dynamic_cast<sim::devices::CissController*>(sim::Machine::instance()
                                                            .model<sim::devices::AdaptersSection>()
                                                            .find("\\\\.\\Scsi0:")
                                                            ->controller());
        return controller ? controller->controllerModules().requeries()
                          : std::vector<std::uint32_t>{};
    }
    // The drive of the tree whose id ends in `text`.
    static hal::FlashDeviceBase* driveNaming(hal::DeviceBase* node, const std::string& text) {
        for (hal::DeviceBase* child : node->getChildren()) {
            const std::string id = child->getId();
            if (id.size() >= text.size() &&
                id.compare(id.size() - text.size(), text.size(), text) == 0) {
                if (auto* device = dynamic_cast<hal::FlashDevice::Disk*>(child))
                    return device;
            }
            if (hal::FlashDeviceBase* found = driveNaming(child, text))
                return found;
        }
        return nullptr;
    }
    static std::string Seen(hal::DeviceBase* node) {
        std::string out;
        for (hal::DeviceBase* child : node->getChildren())
            out += child->getId() + " | " + child->getDescription() + "\n" + Seen(child);
        return out;
    }
    void flash(hal::FlashDeviceBase* drive) {
        FlashTaskFakes::VersionXml xml("QJD9");
        Corvane::TaskXmlHandler taskXml;
        FlashTaskFakes::SetOptions options;
        RequeryFlashTaskRun task({drive}, xml, taskXml, logger, options, image);
        task.run();
    }

    FlashTaskFakes::QuietEventLog events;
    FlashTaskFakes::LinesLogger logger;
    platform::EventLog* previousLog = nullptr;
    Common::SleepFunction previousSleep = nullptr;
    requeryfs::path folder;
    std::string machine;
    std::string image;
    RequeryQuorApi* api = nullptr;
};

TEST_F(RequeryMachine, TheControllerTakesTheRequeryWhereItsFeaturePageReportsIt) {
    for (bool reported : {true, false}) {
        SCOPED_TRACE(reported ? "reported" : "not reported");
        logger.text.clear();
        load(reported);
        RequeryMachineRoot root;
        hal::DeviceTreeBuilder(api).build(root);
        hal::FlashDeviceBase* drive = driveNaming(&root, ",PD:0.0");
        ASSERT_NE(nullptr, drive) << Seen(&root);
        drive->setFlashMode(hal::FlashDeviceBase::Deferred);
        flash(drive);
        EXPECT_TRUE(logger.has(reported ? "Requery Operation Status : success"
                                        : "Requery Operation Status : failed"))
            << logger.text;
        EXPECT_EQ(reported ? std::vector<std::uint32_t>{0xFFFFFFFFu} : std::vector<std::uint32_t>{},
                  requeries());
        RequeryQuorApi::deleteInstance();
        api = nullptr;
        sim::Machine::unload();
    }
}

} // namespace
