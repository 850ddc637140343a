#include "component/componentMain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../fixtures/componentFolder.h"
#include "../fixtures/heldFlash.h"
#include "../fixtures/installerFiles.h"
#include "../fixtures/testDevices.h"
#include "../fixtures/testGate.h"
#include "component/exportGuard.h"
#include "component/exports.h"
#include "component/loadEntry.h"
#include "os_common/file/fileUtils.h"
#include "os_common/flash/flashTask.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/logging/logLocations.h"
#include "os_dep_windows/threads/commonThread.h"
#include "platform/EnvironmentVariables.h"

#include <nlohmann/json.hpp>

#include "sim/Machine.h"

namespace fs = std::filesystem;

namespace {

using componenttest::ComponentFolder;
using componenttest::endsWith;
using componenttest::exampleFolder;
using componenttest::fatal;
using componenttest::kTemporaryFolder;
using componenttest::narrow;
using componenttest::notAttempted;
using componenttest::readFile;
using componenttest::rebootRequired;

struct HostRun {
    std::int32_t status = -1;
    std::string message;
    bool engineeringLog = false;
};

// Loads the component with the host arguments, runs Install and unloads it.
HostRun loadAndInstall(const std::vector<std::u16string>& arguments,
                       std::uint32_t messageSize = 4096) {
    componentEntry::installCalled = 0;
    componentEntry::attachWithArguments(arguments);
    const std::string logPath =
        ComponentMain::getInstance()->getInstaller().getEngineeringLogPath();
    HostRun run;
    std::vector<char16> message(messageSize + 1, 0);
    run.status = Install(0, 0, message.data(), messageSize, nullptr);
    run.message = narrow(message.data());
    run.engineeringLog = FileManager::fileExists(logPath);
    componentEntry::processDetach();
    return run;
}

// A flash whose first task hangs in a device call until the test lets it
// go; the pool gives up on it meanwhile.
struct HeldFlash : heldflash::FlashHold {
    TestGate entered{std::chrono::seconds(60)};
    TestGate release{std::chrono::seconds(60)};
    std::mutex mutex;
    bool destroyed = false;

    void onEntered() override { entered.open(); }
    void awaitRelease() override { release.wait(); }
    void awaitEntered() override { entered.wait(); }
    void onDestroyed() override {
        std::lock_guard<std::mutex> hold(mutex);
        destroyed = true;
    }
    bool wasDestroyed() {
        std::lock_guard<std::mutex> hold(mutex);
        return destroyed;
    }
};

// Loads the component and runs Install with the held flash; the library
// stays loaded.
void installWithHeldFlash(HeldFlash& held) {
    componentEntry::installCalled = 0;
    componentEntry::attachWithArguments({u"host"});
    ComponentMain* component = ComponentMain::getInstance();
    Corvane::Installer& installer = component->getInstaller();
    heldflash::holdFirstFlash(installer, component->getLogger(), held);
    std::vector<char16> message(4096, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Install(0, 0, message.data(), 4095, nullptr);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    installer.setPoolTiming(nullptr, nullptr);
}

} // namespace

// A flash the pool gave up on is still inside a device call when the library
// is unloaded: what it uses stays allocated (and the unload says so) until a
// later unload finds its thread ended.
TEST(Component, AnUnloadLeavesAHungFlashItsObjects) {
    ComponentFolder folder("CP13HUNG");
    HeldFlash held;
    installWithHeldFlash(held);
    ASSERT_TRUE(held.entered.opened());

    componentEntry::setLetGoWait(std::chrono::milliseconds(0));
    testing::internal::CaptureStderr();
    componentEntry::processDetach();
    const std::string notice = testing::internal::GetCapturedStderr();
    componentEntry::setLetGoWait(componentEntry::defaultLetGoWait);
    EXPECT_NE(std::string::npos, notice.find("still inside a device call at unload")) << notice;
    EXPECT_FALSE(held.wasDestroyed());

    held.release.open();
    ASSERT_TRUE(CommonThread::waitForLetGoThreads(std::chrono::seconds(60)));
    componentEntry::processDetach();
    EXPECT_TRUE(held.wasDestroyed());
}

// The unload waits for a flash whose device call returns in time.
TEST(Component, AnUnloadWaitsForAFlashThePoolGaveUpOn) {
    ComponentFolder folder("CP13WAIT");
    HeldFlash held;
    installWithHeldFlash(held);
    ASSERT_TRUE(held.entered.opened());
    EXPECT_FALSE(held.wasDestroyed());

    held.release.open();
    testing::internal::CaptureStderr();
    componentEntry::processDetach();
    const std::string notice = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string::npos, notice.find("still inside a device call")) << notice;
    EXPECT_TRUE(held.wasDestroyed());
    EXPECT_EQ(0u, CommonThread::runningLetGoThreads());
}

// A flash task whose device call never returns (held at the device, inside
// the storage API's call and the library's operation): the pool gives up on
// it, and the update manager's property queries after Install still answer
// at once, wherever the held call fell in the run: the run's first request,
// when everything is still cached; a drive's first request once the devices
// before it were flashed (drives on another controller, the RAID controller
// and two enclosure processors), whose flashes emptied what was cached of the
// controller's drives; a download piece in the middle of a download; the
// first request of the re-enumeration after the NVMe drive's commit, which
// leaves the tree half rebuilt. They answer what the component last knew,
// without a device request and without reading the tree: the oldest version
// is the RAID controller's, as found at load (its image waits for the
// reboot). Each step is waited for with a bound, so that a query that waits
// on the held call fails the test instead of hanging it.
TEST(Component, PropertiesAnswerWhereverAGivenUpDeviceCallIsHeld) {
    const struct {
        const char* where;
        const char* component;
        heldflash::HoldChoice choice;
    } cases[] = {
        {"the run's first request", "CP13DEVH", heldflash::firstCall()},
        {"a drive's first request after other devices' flashes", "CP13DEVN",
         heldflash::firstInquiryAfterADownload()},
        {"a piece in the middle of a download", "CP13DEVP", heldflash::laterDownloadPiece()},
        {"the re-enumeration after the NVMe drive's commit", "CP13DEVR",
         heldflash::firstCallAfterAnNvmeCommit()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        ComponentFolder folder(c.component);
        componentEntry::installCalled = 0;
        componentEntry::attachWithArguments({u"host"});
        Corvane::Installer& installer = ComponentMain::getInstance()->getInstaller();
        HeldFlash held;
        // Released by the test only, never by the gate's own limit: a query
        // that waits on the held call must not be freed by it.
        held.release.setPatience(std::chrono::seconds(600));
        heldflash::HeldDeviceIo device(held, c.choice);
        heldflash::holdAtTheDevice(installer, held);

        TestGate installed{std::chrono::seconds(60)};
        TestGate answered{std::chrono::seconds(30)};
        std::int32_t status = -1;
        std::string message;
        std::int32_t state = -1;
        std::string version;
        std::int32_t stateAnswer = -1;
        std::int32_t versionAnswer = -1;
        std::uint32_t callsBefore = 0;
        std::uint32_t callsAfter = 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::thread updateManager([&]() {
            // The update manager's own thread: its device calls pass.
            device.arm();
            std::vector<char16> text(4096, 0);
            status = Install(0, 0, text.data(), 4095, nullptr);
            message = narrow(text.data());
            callsBefore = device.armingThreadCalls();
            installed.open();
            stateAnswer = GetProperty(5, &state, 4, nullptr);
            char16 current[64] = {};
            versionAnswer = GetProperty(3, current, 64, nullptr);
            version = narrow(current);
            callsAfter = device.armingThreadCalls();
            answered.open();
        });
        const bool installReturned = installed.wait();
        const bool propertiesAnswered = installReturned && answered.wait();
        // Whatever happened, the held call returns now and everything ends.
        held.release.open();
        updateManager.join();
        installer.setPoolTiming(nullptr, nullptr);
        EXPECT_TRUE(CommonThread::waitForLetGoThreads(std::chrono::seconds(60)));
        componentEntry::processDetach();
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();

        ASSERT_TRUE(held.entered.opened()) << "no device call was held";
        ASSERT_TRUE(installReturned) << "Install waited on the held device call";
        EXPECT_EQ(0, status) << message;
        EXPECT_NE(std::string::npos, message.find("Not all threads completed successfully"))
            << message;
        ASSERT_TRUE(propertiesAnswered) << "the properties waited on the held device call";
        EXPECT_EQ(1, stateAnswer);
        EXPECT_EQ(ZLK_STATE_OLDER_INSTALLED, state);
        EXPECT_EQ(1, versionAnswer);
        EXPECT_EQ("1.60", version);
        // No device request: one would wait behind the held one, or fail.
        EXPECT_EQ(callsBefore, callsAfter);
    }
}

// After the pool gave up on a flash, the library stays loaded for the thread
// it let go: a later load in the same process gets no attach, so the first
// run's component answers its Install, as a second Install of the same load
// (here) does. It says plainly that the library is still held (status 0),
// neither repeating the first run's answer as this one's nor flashing the
// same hardware again while the let-go thread may be inside a device call;
// and, once that thread has ended, that the library stayed loaded for it.
TEST(Component, AnInstallAfterAGiveUpSaysTheLibraryIsStillHeld) {
    ComponentFolder folder("CP13AGIN");
    HeldFlash held;
    componentEntry::installCalled = 0;
    componentEntry::attachWithArguments({u"host"});
    ComponentMain* component = ComponentMain::getInstance();
    heldflash::holdFirstFlash(component->getInstaller(), component->getLogger(), held);
    const auto install = [](std::int32_t& status) {
        std::vector<char16> text(4096, 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        status = Install(0, 0, text.data(), 4095, nullptr);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        return narrow(text.data());
    };
    std::int32_t firstStatus = -1;
    const std::string first = install(firstStatus);
    component->getInstaller().setPoolTiming(nullptr, nullptr);
    ASSERT_TRUE(held.entered.opened());
    EXPECT_EQ(0, firstStatus);
    EXPECT_NE(std::string::npos, first.find("Not all threads completed successfully")) << first;

    std::int32_t secondStatus = -1;
    const std::string second = install(secondStatus);
    EXPECT_EQ(0, secondStatus);
    EXPECT_EQ(std::string::npos, second.find("Not all threads completed")) << second;
    EXPECT_EQ(0u, second.find("Nothing was run: this library is still held by an earlier run's "
                              "device call"))
        << second;
    EXPECT_NE(std::string::npos, second.find("1 flash thread(s) still inside a device call"))
        << second;
    EXPECT_FALSE(held.wasDestroyed());

    held.release.open();
    ASSERT_TRUE(CommonThread::waitForLetGoThreads(std::chrono::seconds(60)));
    std::int32_t thirdStatus = -1;
    const std::string third = install(thirdStatus);
    EXPECT_EQ(0, thirdStatus);
    EXPECT_EQ(0u, third.find("Nothing was run: this library stayed loaded for an earlier run's "
                             "device call"))
        << third;
    EXPECT_NE(std::string::npos, third.find("run the update again from a new process")) << third;
    componentEntry::processDetach();
}

// The road inventories started after the component and log through its
// logger: an unload whose clean-up did not stop the Tessaro client library
// (Install ran, and its clean-up failed before the stop) stops it, logging
// the stop, before the component and its logger go (AddressSanitizer sees a
// log line written through a freed logger).
TEST(Component, AnUnloadStopsTheRoadsBeforeTheComponentAndItsLogger) {
    ComponentFolder folder("CP13ROAD");
    componentEntry::installCalled = 0;
    componentEntry::attachWithArguments({u"host"});
    ASSERT_TRUE(TessaroInventory::roadState().libraryStarted);

    componentEntry::installCalled = 1;
    componentEntry::processDetach();
    componentEntry::installCalled = 0;
    EXPECT_FALSE(TessaroInventory::roadState().libraryStarted);
}

TEST(Component, HostCommandLines) {
    struct Case {
        std::vector<std::u16string> arguments;
        std::string setup; // "no-cp", "offline" or ""
        std::int32_t status;
        std::string messagePart; // found in the message
        std::string messageEnd;
        bool engineeringLog;
    };
    const std::vector<Case> cases = {
        // The simulated machine's NVMe boot drive takes the example firmware
        // at the next reboot.
        {{u"host"}, "", 2, "", rebootRequired, true},
        {{u"host", u"/?"}, "", 3, "", notAttempted, false},
        {{u"host", u"/x"}, "", 0, "", fatal, false},
        {{u"host", u"/d"}, "", 3, "Device discovery complete", notAttempted, false},
        {{u"host"}, "no-cp", 0, "Could not find a CPXXXXXX.xml component XML file", fatal, false},
        {{u"host"}, "offline", 0, "This component cannot be run online", fatal, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "CP13TAB" + std::to_string(index++);
        ComponentFolder folder(name);
        if (c.setup == "no-cp") {
            fs::remove(folder.path() / (name + ".xml"));
        } else if (c.setup == "offline") {
            installertest::writeFile(folder.path() / "TASK.xml",
                                     "<task><installation><install><install_caps online=\"no\"/>"
                                     "</install></installation></task>");
        }
        const HostRun run = loadAndInstall(c.arguments);
        const std::string label = name + " " + c.setup;
        EXPECT_EQ(c.status, run.status) << label;
        EXPECT_NE(std::string::npos, run.message.find(c.messagePart)) << label << run.message;
        EXPECT_TRUE(endsWith(run.message, c.messageEnd)) << label << run.message;
        EXPECT_EQ(c.engineeringLog, run.engineeringLog) << label;
    }
}

// The update manager loads, runs and unloads the library, and loads it again
// later in the same process: each load discovers and flashes as the first
// one did (what a run did to the simulated machine is kept only when asked).
TEST(Component, EachLoadInTheProcessBehavesAsTheFirst) {
    struct Cycle {
        std::string discovery;
        HostRun flash;
    };
    std::vector<Cycle> cycles;
    for (int i = 0; i < 2; ++i) {
        ComponentFolder folder("CP13AGAIN");
        const std::string discoveryFile = (folder.path() / "found.xml").string();
        std::u16string discoveryArgument = u"/d";
        for (const char c : discoveryFile) {
            discoveryArgument += static_cast<char16_t>(c);
        }
        testing::internal::CaptureStdout();
        Cycle cycle;
        const HostRun discovery = loadAndInstall({u"host", discoveryArgument});
        EXPECT_EQ(3, discovery.status) << discovery.message;
        cycle.discovery = readFile(discoveryFile);
        cycle.flash = loadAndInstall({u"host"});
        testing::internal::GetCapturedStdout();
        cycles.push_back(cycle);
    }
    EXPECT_NE(std::string::npos, cycles[0].discovery.find("<"));
    EXPECT_EQ(cycles[0].discovery, cycles[1].discovery);
    EXPECT_EQ(cycles[0].flash.status, cycles[1].flash.status) << cycles[1].flash.message;
    EXPECT_EQ(cycles[0].flash.message, cycles[1].flash.message);
}

TEST(Component, DiscoveryWithoutPathWritesIntoTheLogFolder) {
    ComponentFolder folder("CP13DISC");
    const std::string discovery =
        FileManager::joinPath(2, Corvane::getLogFolder().c_str(), "CP13DISC_disc.xml");
    std::remove(discovery.c_str());
    const HostRun run = loadAndInstall({u"host", u"/d"});
    EXPECT_EQ(3, run.status);
    ASSERT_TRUE(FileManager::fileExists(discovery)) << discovery;
}

#ifndef _WIN32 // native only: Windows has no always-full device like /dev/full
// A discovery file on a volume without space: the text never reaches the
// file, so the run fails instead of reporting the discovery complete.
TEST(Component, DiscoveryOntoAFullVolumeFails) {
    ComponentFolder folder("CP13DFUL");
    const HostRun run = loadAndInstall({u"host", u"/d/dev/full"});
    EXPECT_EQ(0, run.status);
    EXPECT_NE(std::string::npos, run.message.find("Failed to write data to /dev/full"))
        << run.message;
}

#endif

// The caller's buffer gets at most its size less one characters and a 0, line
// ends as "\r\n"; a second Install answers the first one's status and message
// without a second flash, clean-up or summary.
TEST(Component, MessageCopiesAndASecondInstall) {
    ComponentFolder folder("CP13MSG1");
    componentEntry::installCalled = 0;
    componentEntry::attachWithArguments({u"host", u"/x"});

    testing::internal::CaptureStdout();
    char16 ten[12];
    std::fill(std::begin(ten), std::end(ten), char16('#'));
    EXPECT_EQ(0, Install(0, 0, ten, 10, nullptr));
    EXPECT_EQ(char16(0), ten[9]);
    EXPECT_EQ(char16('#'), ten[10]);
    const std::string first = narrow(ten);
    EXPECT_EQ(9u, first.size());

    char16 none[2] = {char16('#'), char16('#')};
    EXPECT_EQ(0, Install(0, 0, none, 0, nullptr));
    EXPECT_EQ(char16('#'), none[0]);

    std::vector<char16> whole(4096, 0);
    EXPECT_EQ(0, Install(0, 0, whole.data(), 4096, nullptr));
    const std::string summary = testing::internal::GetCapturedStdout();
    const std::string message = narrow(whole.data());
    EXPECT_EQ(message.substr(0, 9), first);
    EXPECT_TRUE(endsWith(message, fatal)) << message;
    EXPECT_EQ(std::string::npos, message.find(fatal + fatal)) << message;
    // Every line end reaches the caller as "\r\n".
    for (std::size_t at = message.find('\n'); at != std::string::npos;
         at = message.find('\n', at + 1)) {
        EXPECT_TRUE(at > 0 && message[at - 1] == '\r') << at;
    }
    std::size_t summaries = 0;
    for (std::size_t at = summary.find("Corvane Finished"); at != std::string::npos;
         at = summary.find("Corvane Finished", at + 1)) {
        ++summaries;
    }
    EXPECT_EQ(1u, summaries) << summary;
    componentEntry::processDetach();
}

TEST(Component, NullPointersAreRefused) {
    componentEntry::installCalled = 0;
    EXPECT_EQ(0, GetInterfaceVersion(nullptr));
    std::int32_t version = 0;
    EXPECT_EQ(1, GetInterfaceVersion(&version));
    EXPECT_EQ(100, version);
    EXPECT_EQ(0, GetProperty(1, nullptr, 100, nullptr));
    EXPECT_EQ(0, Install(0, 0, nullptr, 100, nullptr));
    EXPECT_EQ(0, componentEntry::installCalled);
    componentEntry::processDetach();
}

// Whatever is thrown below an export must end there: the update manager's
// process cannot unwind a foreign exception. Each kind is answered 0 with
// one line in the logs naming the export.
TEST(Component, ExportsAnswerAnythingThrownBelowAsAFailureWithALogLine) {
    static std::vector<std::u16string> lines;
    lines.clear();
    ComponentLogger& logger = ComponentMain::getInstance()->getLogger();
    logger.functionLogStream().setFunction([](const char16_t* line) { lines.emplace_back(line); });
    struct Case {
        const char* exportName;
        std::function<std::int32_t()> body;
        std::u16string line;
    };
    const Case cases[] = {
        {"Install", []() -> std::int32_t { throw 42; }, u"[Install] failed: unknown exception"},
        {"GetProperty", []() -> std::int32_t { throw std::runtime_error("no tree"); },
         u"[GetProperty] failed: no tree"},
        {"Install", []() -> std::int32_t { throw "text"; }, u"[Install] failed: unknown exception"},
    };
    for (const Case& c : cases) {
        lines.clear();
        EXPECT_EQ(0, componentExports::guarded(c.exportName, c.body)) << c.exportName;
        ASSERT_EQ(1u, lines.size()) << c.exportName;
        EXPECT_NE(std::u16string::npos, lines[0].find(c.line)) << c.exportName;
    }
    EXPECT_EQ(3, componentExports::guarded("Install", [] { return 3; }));
    componentEntry::processDetach();
}

TEST(Component, InstallStateAndCurrentVersion) {
    ComponentMain* component = ComponentMain::getInstance();
    Corvane::Installer& installer = component->getInstaller();
    std::string text = installertest::validComponentXml();
    const std::string from = " 1.20 build7";
    text.replace(text.find(from), from.size(), "2.40");
    installer.getComponentXmlHandler().parseString(text.c_str());

    // Too small a buffer takes nothing.
    std::int32_t state = -1;
    EXPECT_EQ(0, component->GetInstallState(&state, 3, nullptr));
    EXPECT_EQ(0, component->GetInstallState(nullptr, 4, nullptr));
    EXPECT_EQ(-1, state);

    // No candidate: not applicable while nothing has run.
    EXPECT_EQ(1, component->GetInstallState(&state, 4, nullptr));
    EXPECT_EQ(ZLK_STATE_NOT_APPLICABLE, state);
    EXPECT_NE(std::string::npos, component->getMessage().find("No supported devices to flash"));
    char16_t version[8] = {};
    EXPECT_EQ(1, component->GetVersionCurrent(version, 8));
    EXPECT_EQ(u"n/a", std::u16string(version));

    devicetest::TestStorageApi api;
    struct Case {
        std::string firmware;
        std::int32_t state;
    };
    for (const Case& c : std::vector<Case>{{"1.00", ZLK_STATE_OLDER_INSTALLED},
                                           {"2.40", ZLK_STATE_SAME_VERSION},
                                           {"3.00", ZLK_STATE_NEWER_INSTALLED}}) {
        devicetest::TestController controller("CTRL", &api, c.firmware);
        installer.supportedDeviceSet().insert(&controller);
        EXPECT_EQ(1, component->GetInstallState(&state, 4, nullptr));
        EXPECT_EQ(c.state, state) << c.firmware;
        char16_t current[3] = {};
        EXPECT_EQ(1, component->GetVersionCurrent(current, 3));
        EXPECT_EQ(c.firmware.substr(0, 2), std::string(current, current + 2));
        installer.supportedDeviceSet().clear();
    }
    componentEntry::processDetach();
}

namespace {

// The default machine with only the Tessaro controller and its three drives
// (A1B2, S100 and NV1.4.2), which alone give the install state and current
// version; loaded from a file in the folder. A controller that never starts
// a drive download fails the first drive (without the road's waits) and the
// run ends there.
void loadTessaroOnlyMachine(const ComponentFolder& folder, bool driveDownload) {
    nlohmann::json machine;
    std::ifstream(exampleFolder().parent_path().parent_path() / "sim" / "machines" /
                  "default.json") >>
        machine;
    machine["name"] = "component-keep";
    nlohmann::json tessaro;
    for (const nlohmann::json& adapter : machine["adapters"]) {
        if (adapter.contains("tessaro")) {
            tessaro = adapter;
        }
    }
    ASSERT_FALSE(tessaro.is_null());
    if (!driveDownload) {
        tessaro["tessaro"]["controller"]["driveDownload"] = false;
    }
    machine["adapters"] = nlohmann::json::array({tessaro});
    for (const char* section : {"disks", "volumes", "nvmeBoot"}) {
        machine.erase(section);
    }
    const std::string machinePath = (folder.path() / "machine.json").string();
    std::ofstream(machinePath) << machine.dump(2);
    sim::Machine::load(machinePath);
}

// Properties 5 (install state) and 3 (current version) as the update
// manager reads them.
void readInstallState(std::int32_t& state, std::string& version) {
    state = -1;
    EXPECT_EQ(1, GetProperty(5, &state, 4, nullptr));
    char16 text[64] = {};
    EXPECT_EQ(1, GetProperty(3, text, 64, nullptr));
    version = narrow(text);
}

} // namespace

// After Install, the install state and current version still describe the
// devices found at load, also after a flash that failed half way: the road
// drives are not dropped with the clean-up, and the drive that failed keeps
// the version it was found with.
TEST(Component, InstallStateAndCurrentVersionOutliveInstall) {
    ComponentFolder folder("CP14KEEP");
    loadTessaroOnlyMachine(folder, false);

    componentEntry::installCalled = 0;
    componentEntry::attachWithArguments({u"host"});
    std::int32_t stateBefore = -1;
    std::string versionBefore;
    readInstallState(stateBefore, versionBefore);
    // The oldest Tessaro drive, older than the component's image.
    EXPECT_EQ(ZLK_STATE_OLDER_INSTALLED, stateBefore);
    EXPECT_EQ("A1B2", versionBefore);

    std::vector<char16> message(4096, 0);
    EXPECT_EQ(0, Install(0, 0, message.data(), 4096, nullptr));
    EXPECT_NE(std::string::npos, narrow(message.data()).find("Device flashing failed to Drive"))
        << narrow(message.data());

    std::int32_t stateAfter = -1;
    std::string versionAfter;
    readInstallState(stateAfter, versionAfter);
    EXPECT_EQ(stateBefore, stateAfter);
    EXPECT_EQ(versionBefore, versionAfter);
    componentEntry::processDetach();
    sim::Machine::unload();
}

// Without candidates the state says whether the engine has run: not
// applicable while its own status is still "not started" (the help text never
// starts it, before or after Install), undecided once a run or a discovery has
// ended. With candidates it is their comparison, also while the flash runs.
TEST(Component, InstallStateBeforeDuringAndAfterInstall) {
    const auto installState = []() {
        std::int32_t state = -1;
        EXPECT_EQ(1, GetProperty(5, &state, 4, nullptr));
        return state;
    };
    {
        ComponentFolder folder("CP14NONE");
        nlohmann::json machine;
        std::ifstream(exampleFolder().parent_path().parent_path() / "sim" / "machines" /
                      "default.json") >>
            machine;
        machine["name"] = "component-empty";
        machine["adapters"] = nlohmann::json::array();
        for (const char* section : {"disks", "volumes", "nvmeBoot"}) {
            machine.erase(section);
        }
        const std::string machinePath = (folder.path() / "machine.json").string();
        std::ofstream(machinePath) << machine.dump(2);
        sim::Machine::load(machinePath);
        const struct {
            std::vector<std::u16string> arguments;
            std::int32_t before;
            std::int32_t after;
        } cases[] = {
            {{u"host", u"/?"}, ZLK_STATE_NOT_APPLICABLE, ZLK_STATE_NOT_APPLICABLE},
            {{u"host", u"/d"}, ZLK_STATE_UNDECIDED, ZLK_STATE_UNDECIDED},
            {{u"host"}, ZLK_STATE_NOT_APPLICABLE, ZLK_STATE_UNDECIDED},
        };
        for (const auto& c : cases) {
            const std::u16string& last = c.arguments.back();
            const std::string label(last.begin(), last.end());
            componentEntry::installCalled = 0;
            componentEntry::attachWithArguments(c.arguments);
            EXPECT_EQ(c.before, installState()) << label;
            std::vector<char16> message(4096, 0);
            testing::internal::CaptureStdout();
            Install(0, 0, message.data(), 4096, nullptr);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(c.after, installState()) << label;
            componentEntry::processDetach();
        }
        sim::Machine::unload();
    }

    // The default machine's candidates, older than the example firmware.
    ComponentFolder folder("CP14DURING");
    componentEntry::installCalled = 0;
    componentEntry::attachWithArguments({u"host"});
    ComponentMain* component = ComponentMain::getInstance();
    Corvane::Installer& installer = component->getInstaller();
    ComponentLogger& logger = component->getLogger();
    EXPECT_EQ(ZLK_STATE_OLDER_INSTALLED, installState());
    std::vector<std::int32_t> during;
    HeldFlash idle;
    installer.setTaskMaker(
        [&](std::int32_t, const Corvane::FlashTask::DeviceList& group) -> Corvane::FlashTask* {
            during.push_back(installState());
            return new heldflash::HeldFlashTask(idle, false, group, installer, logger);
        });
    std::vector<char16> message(4096, 0);
    testing::internal::CaptureStdout();
    Install(0, 0, message.data(), 4096, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(during.empty());
    for (std::int32_t state : during) {
        EXPECT_EQ(ZLK_STATE_OLDER_INSTALLED, state);
    }
    EXPECT_EQ(ZLK_STATE_OLDER_INSTALLED, installState());
    componentEntry::processDetach();
}

// After an Install that updated every Tessaro drive, the properties report
// what the drives were read back as after their flash: the component's
// version, no longer the oldest version found at load.
TEST(Component, InstallStateAndCurrentVersionFollowASuccessfulFlash) {
    ComponentFolder folder("CP14FLSH");
    loadTessaroOnlyMachine(folder, true);
    // The road's waits between attempts pass at once.
    const auto previousSleep = TessaroInventory::setSleep([](std::uint32_t) {});
    componentEntry::installCalled = 0;
    componentEntry::attachWithArguments({u"host"});

    std::vector<char16> message(4096, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, Install(0, 0, message.data(), 4096, nullptr)) << narrow(message.data());
    testing::internal::GetCapturedStdout();

    std::int32_t state = -1;
    std::string version;
    readInstallState(state, version);
    EXPECT_EQ(ZLK_STATE_SAME_VERSION, state);
    EXPECT_EQ("QJD9", version);
    componentEntry::processDetach();
    TessaroInventory::setSleep(previousSleep);
    sim::Machine::unload();
}

// An unload forgets the machine in memory, not which file it came from: the
// next use reads the same file again, so a save after it lands in that file
// and never in the machine shipped with the simulator.
TEST(Component, AfterAnUnloadTheMachineIsReadAgainFromItsOwnFile) {
    ComponentFolder folder("CP15DTCH");
    const fs::path shipped = fs::path(CP_SOURCE_DIR) / "sim" / "machines" / "default.json";
    const std::string shippedBefore = componenttest::readFile(shipped);
    const auto shippedTime = fs::last_write_time(shipped);
    const std::string machinePath = (folder.path() / "machine.json").string();
    std::ofstream(machinePath) << R"({"name": "component-detach"})";
    sim::Machine::load(machinePath);

    componentEntry::installCalled = 0;
    componentEntry::attachWithArguments({u"host"});
    componentEntry::processDetach();

    // Checked before the save, so that a wrong machine is never written.
    ASSERT_EQ(machinePath, sim::Machine::instance().path());
    EXPECT_EQ("component-detach", sim::Machine::instance().name());
    fs::remove(machinePath);
    sim::Machine::instance().save();
    EXPECT_TRUE(fs::exists(machinePath));
    EXPECT_EQ(shippedBefore, componenttest::readFile(shipped));
    EXPECT_EQ(shippedTime, fs::last_write_time(shipped));

    // A test's own reset still returns to the machine that no file names.
    sim::Machine::unload();
    EXPECT_NE(machinePath, sim::Machine::instance().path());
    sim::Machine::unload();
}
