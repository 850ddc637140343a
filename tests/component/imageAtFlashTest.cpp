// A firmware image file rewritten while the run is flashing: after the run
// compared the folder with what discovery saw, before a flash task reads the
// file. Whole Installs of the component on the simulated machine.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "component/componentMain.h"
#include "component/exports.h"
#include "component/loadEntry.h"
#include "platform/EventLog.h"
#include "projects/COMMON/clock.h"
#include "tests/fixtures/componentFolder.h"
#include "tests/fixtures/installerFiles.h"

#include <nlohmann/json.hpp>

#include "sim/Machine.h"

namespace imageatflash {

namespace fs = std::filesystem;
using nlohmann::json;

// The example folder's images for the host bus adapter's drives and for its
// enclosure.
const char* const kDiskImage = "746469736b0076514a4439.bin";
const char* const kEnclosureImage = "747365700076312e3230.bin";

// A task tells the event log of each device as it begins the device's flash,
// just before it reads the device's image: the first such entry whose text
// holds `device` runs `rewrite`, on the task's own thread.
class RewritingEventLog : public platform::EventLog {
public:
    RewritingEventLog(std::string device, std::function<void()> rewrite)
        : device(std::move(device)), rewrite(std::move(rewrite)) {}
    platform::EventSource registerSource(const std::u16string&) override { return &source; }
    bool report(platform::EventSource, std::uint16_t, std::uint16_t, std::uint32_t,
                const std::u16string& text) override {
        const std::string narrow(text.begin(), text.end());
        if (narrow.find(device) != std::string::npos && !done.exchange(true)) {
            rewrite();
        }
        return true;
    }
    bool deregisterSource(platform::EventSource) override { return true; }

    std::atomic<bool> done{false};

private:
    int source = 0;
    const std::string device;
    const std::function<void()> rewrite;
};

struct Outcome {
    int engineStatus = -1;
    int installStatus = -1;
    std::string log;
    json saved;
};

// Only the host bus adapter: its three SAS drives, its SATA drive and its
// enclosure; no side roads.
json hbaMachine() {
    json machine;
    std::ifstream(fs::path(CP_SOURCE_DIR) / "sim" / "machines" / "default.json") >> machine;
    machine["name"] = "image-at-flash";
    json kept;
    for (const json& adapter : machine["adapters"]) {
        if (adapter["path"] == "\\\\.\\Scsi1:") {
            kept = adapter;
        }
    }
    machine["adapters"] = json::array({kept});
    for (const char* section : {"disks", "volumes", "nvmeBoot"}) {
        machine.erase(section);
    }
    return machine;
}

// The running revision of the adapter's device of the given SAS address,
// after a reboot that makes any staged image run.
std::string revision(const json& saved, const std::string& address) {
    for (const json& device : saved["adapters"][0]["devices"]) {
        if (device.value("sasAddress", "") == address) {
            return device.contains("ata") ? device["ata"]["firmware"].get<std::string>()
                                          : device["inquiry"]["revision"].get<std::string>();
        }
    }
    return "(gone)";
}

// Loads the component (discovery), runs Install with the given event log in
// place, unloads it, and reads the machine back after a reboot.
Outcome install(const fs::path& folder, const std::string& machinePath,
                platform::EventLog& eventLog) {
    Outcome outcome;
    componentEntry::installCalled = 0;
    componentEntry::attachWithArguments({u"host"});
    ComponentMain::getInstance()->getInstaller().setPoolTiming(
        [](std::uint32_t) { std::this_thread::yield(); }, []() { return 0.0; });
    const Common::SleepFunction previousPause = Common::SetSleepFunction([](std::uint32_t) {});
    platform::EventLog* const previousLog = platform::setEventLog(&eventLog);
    std::vector<char16> message(8192, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    outcome.installStatus = Install(0, 0, message.data(), 8191, nullptr);
    platform::setEventLog(previousLog);
    Common::SetSleepFunction(previousPause);
    sim::Machine::instance().save();
    componentEntry::processDetach();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".log") {
            outcome.log += componenttest::readFile(entry.path());
        }
    }
    std::smatch found;
    if (std::regex_search(outcome.log, found, std::regex(R"(\[cleanup\] Exit Status: (\d+))"))) {
        outcome.engineStatus = std::stoi(found[1]);
    }
    sim::Machine::unload();
    sim::Machine::load(machinePath);
    sim::Machine::instance().restart();
    sim::Machine::instance().save();
    std::ifstream(machinePath) >> outcome.saved;
    sim::Machine::unload();
    return outcome;
}

// The devices of the rewritten image are refused and keep their firmware;
// the devices of the other image, in the other task, are flashed.
TEST(ImageAtFlash, AnImageRewrittenBeforeItsTaskReadsItIsNotFlashed) {
    struct Case {
        std::string trigger;
        std::string image;
        // SAS addresses: devices of the rewritten image, and of the other.
        std::vector<std::string> refused;
        std::vector<std::string> flashed;
    };
    // The fourth SAS drive is not one the component takes.
    const std::vector<std::string> drives = {"5000C7A1000F0001", "5000C7A1000F0002",
                                             "5000C7A1000F0004"};
    const std::vector<std::string> enclosure = {"500605B0000F0001"};
    const std::vector<Case> cases = {
        {"Drive ", kDiskImage, drives, enclosure},
        {"VELD-TWR-8LFF", kEnclosureImage, enclosure, drives},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        componenttest::ComponentFolder folder("CP98R" + std::to_string(100 + index++));
        const std::string machinePath = (folder.path() / "machine.json").string();
        const json machine = hbaMachine();
        std::ofstream(machinePath) << machine.dump(2);
        sim::Machine::load(machinePath);

        // As many bytes as before, but other ones.
        const fs::path image = folder.path() / c.image;
        RewritingEventLog eventLog(c.trigger, [image]() {
            std::string bytes = componenttest::readFile(image);
            for (char& b : bytes) {
                b = static_cast<char>(~b);
            }
            installertest::writeFile(image, bytes);
        });
        const Outcome outcome = install(folder.path(), machinePath, eventLog);
        ASSERT_TRUE(eventLog.done.load()) << "no task began the device's flash";

        EXPECT_EQ(106, outcome.engineStatus);
        EXPECT_EQ(0, outcome.installStatus);
        EXPECT_NE(std::string::npos, outcome.log.find(c.image + " changed after the devices "
                                                                "were discovered"))
            << outcome.log;
        for (const std::string& address : c.refused) {
            EXPECT_EQ(revision(machine, address), revision(outcome.saved, address)) << address;
        }
        for (const std::string& address : c.flashed) {
            EXPECT_NE(revision(machine, address), revision(outcome.saved, address)) << address;
        }
    }
}

} // namespace imageatflash
