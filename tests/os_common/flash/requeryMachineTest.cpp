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
#include "tests/fixtures/diskFlashMachine.h"
#include "tests/os_common/flash/flashTaskSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using DiskFlashMachineTest::ImageDiskFlashTask;
using DiskFlashMachineTest::MachineRoot;
using DiskFlashMachineTest::QuorApi;

class RequeryMachine : public DiskFlashMachineTest::Fixture {
protected:
    RequeryMachine() : Fixture("cp-requery-machine", "image.bin", 'R', true) {}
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
        api = QuorApi::getInstance();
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
    void flash(hal::FlashDeviceBase* drive) {
        FlashTaskFakes::VersionXml xml("QJD9");
        Corvane::TaskXmlHandler taskXml;
        FlashTaskFakes::SetOptions options;
        ImageDiskFlashTask task({drive}, xml, taskXml, logger, options, image);
        task.run();
    }

};

TEST_F(RequeryMachine, TheControllerTakesTheRequeryWhereItsFeaturePageReportsIt) {
    for (bool reported : {true, false}) {
        SCOPED_TRACE(reported ? "reported" : "not reported");
        logger.text.clear();
        load(reported);
        MachineRoot root;
        hal::DeviceTreeBuilder(api).build(root);
        hal::FlashDeviceBase* drive = driveNaming(&root, ",PD:0.0");
        ASSERT_NE(nullptr, drive) << seen(&root);
        drive->setFlashMode(hal::FlashDeviceBase::Deferred);
        flash(drive);
        EXPECT_TRUE(logger.has(reported ? "Requery Operation Status : success"
                                        : "Requery Operation Status : failed"))
            << logger.text;
        EXPECT_EQ(reported ? std::vector<std::uint32_t>{0xFFFFFFFFu} : std::vector<std::uint32_t>{},
                  requeries());
        QuorApi::deleteInstance();
        api = nullptr;
        sim::Machine::unload();
    }
}

} // namespace
