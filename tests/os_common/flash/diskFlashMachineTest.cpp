// The drive flash task on a copy of the default simulated machine, through
// the real storage API: the SAS drive behind the host bus adapter answers
// its first WRITE BUFFER with a status that says the command was not carried
// out.

#include "os_common/flash/diskFlashTask.h"

#include "os_common/hal/deviceTreeBuilder.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/xml/file/taskXmlHandler.h"
#include "platform/EventLog.h"
#include "projects/COMMON/clock.h"
#include "sim/Machine.h"
#include "tests/fixtures/diskFlashMachine.h"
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

using DiskFlashMachineTest::ImageDiskFlashTask;
using DiskFlashMachineTest::MachineRoot;
using DiskFlashMachineTest::QuorApi;

// The drive behind the host bus adapter at \\.\Scsi1: that the adapter
// reaches directly (not through the expander).
constexpr std::size_t kHbaAdapter = 1;
constexpr std::size_t kDirectSasDrive = 3;

class DiskFlashMachine : public DiskFlashMachineTest::Fixture {
protected:
    DiskFlashMachine()
        : Fixture("cp-disk-flash-machine",
                  imagetest::firmwareFileName({{'t', "disk"}, {'v', "QJ20"}}), 'D', true) {}
    // The default machine with the direct SAS drive taking a 4096-byte
    // image of QJ20 and the faults given. The drive takes a download at once
    // (the T_FWDL bit of its mode page) and reports microcode activation 0,
    // so that its mode list tries WRITE BUFFER mode 07h twice.
    void load(const nlohmann::json& faults) {
        nlohmann::json file;
        std::ifstream(std::string(CP_SOURCE_DIR) + "/sim/machines/default.json") >> file;
        nlohmann::json& drive = file["adapters"][kHbaAdapter]["devices"][kDirectSasDrive];
        drive["pages"]["modeSense"] = "0016000000000000090E" + std::string(24, '0') + "8000";
        drive["pages"]["vpd"]["86"] = "0086003C" + std::string(120, '0');
        drive["download"] = {{"imageSize", 4096}, {"newRevision", "QJ20"}};
        drive["faults"] = faults;
        std::ofstream(machine) << file.dump(2);
        sim::Machine::load(machine);
        api = QuorApi::getInstance();
        api->reenumerateAll();
    }
    nlohmann::json savedDrive() {
        sim::Machine::instance().save();
        nlohmann::json saved;
        std::ifstream(machine) >> saved;
        return saved["adapters"][kHbaAdapter]["devices"][kDirectSasDrive];
    }
    // Every drive of the tree whose description names `text`; `seen` gets
    // every description.
    static void drivesNaming(hal::DeviceBase* node, const std::string& text,
                             std::vector<hal::FlashDeviceBase*>& found, std::string& seen) {
        for (hal::DeviceBase* child : node->getChildren()) {
            seen += child->getId() + " | " + child->getDescription() + "\n";
            if (child->getDescription().find(text) != std::string::npos ||
                child->getId().find(text) != std::string::npos) {
                if (auto* device = dynamic_cast<hal::FlashDevice::Disk*>(child))
                    found.push_back(device);
            }
            drivesNaming(child, text, found, seen);
        }
    }
    int flash(hal::FlashDeviceBase* drive) {
        FlashTaskFakes::VersionXml xml("QJ20");
        Corvane::TaskXmlHandler taskXml;
        FlashTaskFakes::SetOptions options;
        ImageDiskFlashTask task({drive}, xml, taskXml, logger, options, image);
        task.run();
        return task.getStatus();
    }

};

TEST_F(DiskFlashMachine, ANotCarriedOutActivationTriesTheNextModeAndTheDriveTakesIt) {
    const nlohmann::json faults[] = {{{"taskSetFull", 1}}, {{"unitAttention", 1}}};
    for (const nlohmann::json& fault : faults) {
        SCOPED_TRACE(fault.dump());
        logger.text.clear();
        load(fault);
        MachineRoot root;
        hal::DeviceTreeBuilder(api).build(root);
        std::vector<hal::FlashDeviceBase*> drives;
        std::string seen;
        drivesNaming(&root, "Drive SN0F0003", drives, seen);
        ASSERT_EQ(1u, drives.size()) << seen;
        // An update that is to run at once, as the installer chooses it
        // for an online flash.
        drives[0]->setFlashMode(hal::FlashDeviceBase::Immediate);
        EXPECT_EQ(20, flash(drives[0])) << logger.text;
        EXPECT_EQ("QJ20", savedDrive()["inquiry"]["revision"].get<std::string>());
        QuorApi::deleteInstance();
        api = nullptr;
    }
}

} // namespace
