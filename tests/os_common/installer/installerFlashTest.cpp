/*
 * Tests the installer's flash run from device grouping through the order tasks are built and run,
 * the exit status chosen between tasks and the Tessaro and NVMe boot roads, stalled or throwing
 * tasks, the decoder key, selection files, and both roads against a simulated machine.
 * FlashRunTest ties an Installer to a FlashRunLogger that keeps every line, and to a task maker
 * that builds FlashRunScriptedTask objects labelled "kind:ids" that follow a shared
 * FlashRunScript. The pool timing is swapped so supervision passes do not really wait, and script
 * gates let a test hold a task at a known point while it drives the pool clock. Each test calls
 * prepare (or sets up its own installer) before running, and TearDown shuts down both inventory
 * singletons. FlashRunRoadsTest also writes a machine file from fixtures, loads it into
 * sim::Machine and discovers both roads before flashing.
 */
#include "os_common/installer/installer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os_common/flash/flashTask.h"
#include "os_common/installer/roads/nvmeBootInventory.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/operating_system/environment.h"
#include "tesslib/tesslib.h"
#include "tests/fixtures/installerFiles.h"
#include "tests/fixtures/testDevices.h"
#include "tests/fixtures/testGate.h"

#include <nlohmann/json.hpp>

#include "sim/Machine.h"

namespace {

using Corvane::FlashTask;
using Corvane::Installer;

// Keeps every logged text with its flags.
class FlashRunLogger : public ComponentLogger {
public:
    // Formats into a fixed 16384-byte buffer, so vsnprintf cuts longer text short; the lock is
    // taken only around the append because pool worker threads log while the test reads.
    void log(std::int32_t flags, const char* format, ...) override {
        char buffer[16384];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
        va_end(arguments);
        std::lock_guard<std::mutex> hold(linesMutex);
        lines.emplace_back(flags, buffer);
    }
    // The texts written to the in-memory stream, in order.
    std::vector<std::string> first() {
        std::lock_guard<std::mutex> hold(linesMutex);
        std::vector<std::string> result;
        for (const auto& line : lines) {
            // Keeps only lines whose flags include the ToFirst bit; every other line is still kept
            // and shows up in all().
            if ((line.first & ComponentLogger::ToFirst) != 0) {
                result.push_back(line.second);
            }
        }
        return result;
    }
    // Joins every kept text whatever its flags, with no separator beyond what each format already
    // ended with, such as "\n".
    std::string all() {
        std::lock_guard<std::mutex> hold(linesMutex);
        std::string text;
        for (const auto& line : lines) {
            text += line.second;
        }
        return text;
    }

private:
    std::mutex linesMutex;
    // Each entry is the flags and formatted text of one log call, in the order the calls took the
    // lock.
    std::vector<std::pair<std::int32_t, std::string>> lines;
};

// What the scripted tasks of one test do and what they saw.
struct FlashRunScript {
    // Per group label ("0:<key>" or "1:<key>"): the status and message the
    // task ends with.
    std::map<std::string, std::pair<std::int32_t, std::string>> outcomes;
    // Labels whose task blocks until release opens.
    std::string stallLabel;
    // The label whose task throws a plain int from flashDevices instead of ending with an outcome.
    std::string throwLabel;
    // The label whose task, once its run is over, holds in the beat that its
    // worker gives it last until closingRelease opens.
    std::string closingLabel;
    // Opened by the closing task's last beat, so the test knows the run is over and the worker
    // sits inside that beat.
    TestGate closing{std::chrono::seconds(60)};
    // The closing task's last beat waits on this; the test opens it to let the worker leave.
    TestGate closingRelease{std::chrono::seconds(60)};
    // A run that has not moved on after a minute is broken.
    TestGate blocked{std::chrono::seconds(60)};
    // Opened by the test to let the stalled task's flashDevices return.
    TestGate release{std::chrono::seconds(60)};
    // Opened by the stalled task's destructor, so a test can wait for that task to be freed.
    TestGate destroyedGate{std::chrono::seconds(60)};
    // Guards built and destroyed, which the task maker and task destructors append to from threads
    // other than the test's.
    std::mutex mutex;
    // Labels in the order the task maker was asked for them.
    std::vector<std::string> built;
    // Labels in the order their tasks were destroyed.
    std::vector<std::string> destroyed;
};

// A task that stands for one group: it flashes nothing and ends as scripted.
class FlashRunScriptedTask : public FlashTask {
public:
    // The base gets an empty device list, so the task has no devices of its own; its label alone
    // picks what it does in the script.
    FlashRunScriptedTask(FlashRunScript& script, const std::string& label, ComponentLogger& logger,
                         Corvane::ComponentXmlHandler& xml, Corvane::TaskXmlHandler& taskXml,
                         OptionParser& options)
        : FlashTask(DeviceList(), Corvane::Decoder(1, 2), ".", xml, taskXml, logger, options),
          script(script), label(label) {}
    // Records the label under the script mutex, and for the stalled label also opens destroyedGate
    // so a test can see when the installer freed it.
    ~FlashRunScriptedTask() override {
        {
            std::lock_guard<std::mutex> hold(script.mutex);
            script.destroyed.push_back(label);
        }
        if (label == script.stallLabel) {
            script.destroyedGate.open();
        }
    }
    // Touches no device; the outcome comes only from flashDevices.
    void flash(hal::FlashDeviceBase*) override {}
    using FlashTask::beat;
    // Once flashDevices has left, the closing task opens closing and blocks on closingRelease
    // before the base beat, holding the worker in that beat while the test's pool clock runs out.
    std::int64_t beat() override {
        if (runOver && label == script.closingLabel) {
            script.closing.open();
            script.closingRelease.wait();
        }
        return FlashTask::beat();
    }
    // Logs "task <label>" to the first stream, which tests read back to learn the order tasks ran;
    // the RunOver guard sets runOver on every way out, including the stall return and the throw.
    void flashDevices() override {
        struct RunOver {
            bool& over;
            ~RunOver() { over = true; }
        } runOverMark{runOver};
        logger.log(ComponentLogger::ToFirst, "task %s\n", label.c_str());
        // Opening blocked first lets a clock held by holdPoolClockUntil start moving while this
        // task is still waiting on release.
        if (label == script.stallLabel) {
            script.blocked.open();
            script.release.wait();
            return;
        }
        if (label == script.throwLabel) {
            // Not a std::exception; the interrupt-handler test runs through this path.
            throw 7;
        }
        // A label with no entry ends without escalating, which the tests treat as a task that
        // reported nothing.
        const auto found = script.outcomes.find(label);
        if (found != script.outcomes.end()) {
            // Escalates with no device, the scripted status and the scripted message.
            escalate(nullptr, found->second.first, found->second.second);
        }
    }

private:
    // Owned by the test, so it must outlive every task, including a task freed later by
    // releaseLetGoTasks.
    FlashRunScript& script;
    std::string label;
    // Set by the RunOver guard when flashDevices leaves and read by beat to spot the beat given
    // after the run.
    bool runOver = false;
};

// The installer with the road statuses open to the test.
class FlashRunInstaller : public Installer {
public:
    using Installer::Installer;
    // Writes the installer's road fields directly, so the precedence test can fix both road
    // outcomes without running either road.
    void setRoadStatuses(std::int32_t tessaro, const std::string& tessaroText,
                         std::int32_t nvmeBoot, const std::string& nvmeBootText) {
        tessaroStatus = tessaro;
        tessaroMessage = tessaroText;
        nvmeBootStatus = nvmeBoot;
        nvmeBootMessage = nvmeBootText;
    }
};

// Supervision passes that take no time: a task is never seen stalled, and no
// pass waits.
void flashRunQuickPasses(Installer& installer) {
    // The wait only yields and the clock always reads 0.0, so elapsed time never grows: no
    // heartbeat runs out and no pass sleeps.
    installer.setPoolTiming([](std::uint32_t) { std::this_thread::yield(); }, []() { return 0.0; });
}

// One controller with a SEP, two drives in one array and one in none, and a
// second controller with one drive.
class FlashRunDevices {
public:
    // Registers each id's type in the test API; drive1 and drive2 share the array while drive3 and
    // drive4 have none, which gives the array its own disk group.
    FlashRunDevices() {
        api.setType("C1", "CtrlAttrNameType");
        api.setType("C2", "CtrlAttrNameType");
        api.setType("C1:S", "SEPAttrNameType");
        api.setType("C1:A", "ArrayAttrNameType");
        for (const char* id : {"C1:D1", "C1:D2", "C1:D3", "C2:D1"}) {
            api.setType(id, "PhysicalDriveAttrNameType");
        }
        // Each controller names itself as its controller, so grouping puts it in its own host
        // group, as the grouping test expects for C1 and C2.
        controller1.controller = &controller1;
        controller2.controller = &controller2;
        drive1.addAssociate(&array);
        drive2.addAssociate(&array);
    }
    hal::DeviceSet all() {
        // The array is left out; it is reached only as an associate of drive1 and drive2.
        return {&controller1, &controller2, &sep, &drive1, &drive2, &drive3, &drive4};
    }

    devicetest::TestStorageApi api;
    devicetest::TestController controller1{"C1", &api, "1.00"};
    devicetest::TestController controller2{"C2", &api, "1.00"};
    devicetest::TestSep sep{"C1:S", &api, "1.00", "", &controller1};
    devicetest::TestOther array{"C1:A", &api, ""};
    devicetest::TestDisk drive1{"C1:D1", &api, "1.00", 2, "", &controller1};
    devicetest::TestDisk drive2{"C1:D2", &api, "1.00", 2, "", &controller1};
    devicetest::TestDisk drive3{"C1:D3", &api, "1.00", 2, "", &controller1};
    devicetest::TestDisk drive4{"C2:D1", &api, "1.00", 2, "", &controller2};
};

// Ids in list order, so the grouping test compares the order inside each group as well as its
// members.
std::vector<std::string> flashRunIds(const FlashTask::DeviceList& devices) {
    std::vector<std::string> ids;
    for (const hal::FlashDeviceBase* device : devices) {
        ids.push_back(device->getId());
    }
    return ids;
}

// The installer of one test: its options, the working folder with the
// component file and the scripted tasks.
class FlashRunTest : public testing::Test {
protected:
    void SetUp() override {
        folder.write("CP123456.xml", installertest::validComponentXml());
        folder.write("tesslibconf.ini", "DEBUGLEVEL=0\n");
    }
    // Shutting down both inventory singletons lets the next test, or the next case of a test that
    // calls TearDown itself, start from fresh instances.
    void TearDown() override {
        TessaroInventory::shutdown();
        NvmeBootInventory::shutdown();
    }

    // Options and the component file; tasks come from the script.
    void prepare(const std::vector<std::string>& words) {
        // Options are registered before they are parsed and the component file is read after, then
        // quick passes and the task maker are set; all of this must come before flash or
        // flashDevices.
        const installertest::CommandLine line(words);
        installer.registerOptions();
        installer.parseOptions(line.count(), line.data());
        installer.readComponentXml();
        flashRunQuickPasses(installer);
        // The label is the kind and the comma-joined ids in group order, e.g. kind 1 with drive1
        // and drive2 gives "1:C1:D1,C1:D2"; the returned task is expected to be freed by the
        // installer, as destroyed shows.
        installer.setTaskMaker([this](std::int32_t kind, const FlashTask::DeviceList& group) {
            std::string key;
            for (const hal::FlashDeviceBase* device : group) {
                key += (key.empty() ? "" : ",") + device->getId();
            }
            const std::string label = std::to_string(kind) + ":" + key;
            {
                std::lock_guard<std::mutex> hold(script.mutex);
                script.built.push_back(label);
            }
            return new FlashRunScriptedTask(
                script, label, logger, installer.getComponentXmlHandler(),
                installer.getTaskXmlHandler(), installer.getOptionParser());
        });
    }

    // The pool's clock stands still until the gate opens (the scripted task
    // is then where the test holds it) and moves on by every wait after it,
    // so that the held task's heartbeat runs out without real waiting.
    void holdPoolClockUntil(TestGate& gate) {
        // Shared so both stored lambdas see one clock after this call returns; the gate is held by
        // reference and so must outlive the run, as script members do.
        auto now = std::make_shared<double>(0.0);
        installer.setPoolTiming(
            [&gate, now](std::uint32_t ms) {
                // While the clock reads 0 every wait blocks on the gate; once it is open each wait
                // adds its time, e.g. a 100 ms wait moves 0.0 to 0.1 s, so the held task's
                // heartbeat runs out with no real waiting.
                if (*now == 0.0) {
                    gate.wait();
                }
                *now += ms / 1000.0;
            },
            [now]() { return *now; });
    }

    // The run's exception.
    Installer::InstallerExitException runFlashDevices(const hal::DeviceSet& devices) {
        try {
            installer.flashDevices(devices);
        } catch (const Installer::InstallerExitException& error) {
            return error;
        }
        ADD_FAILURE() << "flashDevices returned";
        return Installer::InstallerExitException("none");
    }
    // Other std::exception types are reported as failures and also give the "none" exception;
    // anything else reaches gtest.
    Installer::InstallerExitException runFlash() {
        try {
            installer.flash();
        } catch (const Installer::InstallerExitException& error) {
            return error;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not an installer exception: " << error.what();
        }
        return Installer::InstallerExitException("none");
    }

    installertest::WorkingFolder folder{"flash-run"};
    // Declared before the installer, which is built with its address.
    FlashRunLogger logger;
    FlashRunInstaller installer{&logger};
    FlashRunScript script;
    FlashRunDevices devices;
};

// ---- grouping -------------------------------------------------------------------

TEST_F(FlashRunTest, GroupsHostsByControllerAndDrivesByControllerAndArray) {
    // groupDevices is static; its result holds one map under hostGroup and one under diskGroup,
    // each from a group key to its devices.
    const Installer::DeviceGroups groups = Installer::groupDevices(devices.all());
    ASSERT_EQ(2u, groups.size());

    // Host groups are keyed by controller id, controller first then its SEP; disk groups by
    // controller id for drives in no array and by controller and array joined with "_" for array
    // drives.
    const std::map<std::string, std::vector<std::string>> hosts = {
        {"C1", {"C1", "C1:S"}},
        {"C2", {"C2"}},
    };
    const std::map<std::string, std::vector<std::string>> disks = {
        {"C1", {"C1:D3"}},
        {"C1_C1:A", {"C1:D1", "C1:D2"}},
        {"C2", {"C2:D1"}},
    };
    std::map<std::string, std::vector<std::string>> seenHosts;
    for (const auto& group : groups.at(Installer::hostGroup)) {
        seenHosts[group.first] = flashRunIds(group.second);
    }
    std::map<std::string, std::vector<std::string>> seenDisks;
    for (const auto& group : groups.at(Installer::diskGroup)) {
        seenDisks[group.first] = flashRunIds(group.second);
    }
    EXPECT_EQ(hosts, seenHosts);
    EXPECT_EQ(disks, seenDisks);
}

// Only the first host task reports, so its 20 becomes the exit status; disk groups follow host
// groups in key order, and "C1" < "C1_C1:A" < "C2" puts "1:C1:D3" before "1:C1:D1,C1:D2".
TEST_F(FlashRunTest, HostTasksRunBeforeDiskTasksInKeyOrder) {
    prepare({"/f"});
    script.outcomes["0:C1,C1:S"] = {20, "host done"};
    const auto error = runFlashDevices(devices.all());
    EXPECT_EQ(20, error.getExitStatus());
    const std::vector<std::string> order = {"0:C1,C1:S", "0:C2", "1:C1:D3", "1:C1:D1,C1:D2",
                                            "1:C2:D1"};
    EXPECT_EQ(order, script.built);
    std::vector<std::string> ran;
    for (const std::string& line : logger.first()) {
        // Takes lines starting with "task " and strips that prefix and the newline, e.g. "task
        // 0:C2\n" (10 characters) becomes substr(5, 4), "0:C2".
        if (line.rfind("task ", 0) == 0) {
            ran.push_back(line.substr(5, line.size() - 6));
        }
    }
    EXPECT_EQ(order, ran);
    // Every task is freed once the run has ended.
    EXPECT_EQ(order.size(), script.destroyed.size());
}

// ---- the outcome of the run ------------------------------------------------------

TEST_F(FlashRunTest, StatusPrecedenceOfTasksAndRoads) {
    // The task's status, both road statuses, the expected exit status and text the exception
    // message must contain.
    struct Case {
        std::int32_t task;
        std::int32_t tessaro;
        std::int32_t nvmeBoot;
        std::int32_t expected;
        const char* message;
    };
    // Each row names the winner through its message, e.g. task 20, Tessaro 21 and NVMe boot 3 give
    // 21 carrying the Tessaro message.
    const std::vector<Case> cases = {
        {20, 21, 3, 21, "tessaro"},
        {21, 20, 3, 21, "task"},
        {20, 3, 21, 21, "nvme boot"},
        {107, 21, 21, 107, "task"},
        // Nothing flashed anywhere: both roads' "no attempt" wins over a
        // task that reported nothing.
        {0, 3, 3, 3, "tessaro"},
        {20, 21, 21, 21, "tessaro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.task) + "/" + std::to_string(c.tessaro) + "/" +
                     std::to_string(c.nvmeBoot));
        // Each case builds its own logger, installer and script so no status or task carries over
        // from the case before.
        FlashRunLogger caseLogger;
        FlashRunInstaller caseInstaller(&caseLogger);
        const installertest::CommandLine line({"/f"});
        caseInstaller.registerOptions();
        caseInstaller.parseOptions(line.count(), line.data());
        // The messages differ per road so the message check can tell which source won.
        caseInstaller.setRoadStatuses(c.tessaro, "tessaro", c.nvmeBoot, "nvme boot");
        flashRunQuickPasses(caseInstaller);
        FlashRunScript caseScript;
        caseScript.outcomes["0:C1"] = {c.task, "task"};
        // Every group gets kind + ":C1" whatever its devices; only controller1 is flashed, so one
        // host task labelled "0:C1" runs.
        caseInstaller.setTaskMaker([&](std::int32_t kind, const FlashTask::DeviceList&) {
            return new FlashRunScriptedTask(caseScript, std::to_string(kind) + ":C1", caseLogger,
                                            caseInstaller.getComponentXmlHandler(),
                                            caseInstaller.getTaskXmlHandler(),
                                            caseInstaller.getOptionParser());
        });
        try {
            caseInstaller.flashDevices({&devices.controller1});
            ADD_FAILURE() << "returned";
        } catch (const Installer::InstallerExitException& error) {
            EXPECT_EQ(c.expected, error.getExitStatus());
            EXPECT_NE(std::string::npos, std::string(error.what()).find(c.message)) << error.what();
        }
    }
}

TEST_F(FlashRunTest, NothingToFlashAnywhereEndsWithNoAttempt) {
    // No options and no road candidates: nothing is flashable, so both roads and the run end with
    // 3 and no task is built.
    prepare({});
    const auto error = runFlash();
    EXPECT_EQ(3, error.getExitStatus()) << error.what();
    EXPECT_EQ(3, installer.getNvmeBootStatus());
    EXPECT_EQ(3, installer.getTessaroStatus());
    EXPECT_TRUE(script.built.empty());
}

TEST_F(FlashRunTest, AStalledTaskEndsTheRunAndLivesUntilItsThreadLeavesIt) {
    prepare({"/f"});
    script.stallLabel = "0:C1";
    // The clock stands still until the task is blocked and then advances by each wait, so the pool
    // sees the task stalled and gives up with 106; stderr is captured to keep the pool's output
    // out of the test log.
    holdPoolClockUntil(script.blocked);
    testing::internal::CaptureStderr();
    const auto error = runFlashDevices({&devices.controller1});
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(106, error.getExitStatus());
    EXPECT_NE(std::string::npos,
              std::string(error.what())
                  .find("Not all threads completed successfully. Any active/pending flashes "
                        "could have timed-out and can not be confirmed successful. See log for "
                        "details"))
        << error.what();
    {
        std::lock_guard<std::mutex> hold(script.mutex);
        // The stalled task must not be freed while its thread still runs it.
        EXPECT_TRUE(script.destroyed.empty());
    }
    // Lets the stalled task return; releaseLetGoTasks then waits up to 60 s for its thread and
    // reports whether the let-go tasks were freed.
    script.release.open();
    // Freed once the thread let go has ended, on a later release.
    EXPECT_TRUE(Installer::releaseLetGoTasks(std::chrono::seconds(60)));
    std::lock_guard<std::mutex> hold(script.mutex);
    EXPECT_EQ(std::vector<std::string>{"0:C1"}, script.destroyed);
}

// The pool gives up on the worker while it beats the task once more after the
// task's run is over: the task is not freed under that last beat.
TEST_F(FlashRunTest, ATaskGivenUpInItsLastBeatIsFreedOnlyAfterIt) {
    prepare({"/f"});
    script.closingLabel = "0:C1";
    // Holds the clock until the worker sits in the closing task's last beat, so the pool gives up
    // only then.
    holdPoolClockUntil(script.closing);
    testing::internal::CaptureStderr();
    const auto error = runFlashDevices({&devices.controller1});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(106, error.getExitStatus());
    {
        std::lock_guard<std::mutex> hold(script.mutex);
        EXPECT_TRUE(script.destroyed.empty());
    }
    // With no time to wait, the let-go task cannot be freed yet because its worker is still in the
    // beat blocked on closingRelease.
    EXPECT_FALSE(Installer::releaseLetGoTasks(std::chrono::milliseconds(0)));
    script.closingRelease.open();
    EXPECT_TRUE(Installer::releaseLetGoTasks(std::chrono::seconds(60)));
    std::lock_guard<std::mutex> hold(script.mutex);
    EXPECT_EQ(std::vector<std::string>{"0:C1"}, script.destroyed);
}

// A recognisable SIGINT handler, so the test can check which handler is in place after the run.
void flashRunSentinelHandler(int) {}

// Installs the sentinel, runs a task that throws, then swaps the earlier handler back; the value
// std::signal returns shows the handler left by the run, which must be the sentinel.
TEST_F(FlashRunTest, TheInterruptHandlerIsPutBackAfterATaskThatThrows) {
    prepare({"/f"});
    script.throwLabel = "0:C1";
    const auto before = std::signal(SIGINT, &flashRunSentinelHandler);
    testing::internal::CaptureStderr();
    const auto error = runFlashDevices({&devices.controller1});
    testing::internal::GetCapturedStderr();
    const auto after = std::signal(SIGINT, before);
    EXPECT_EQ(&flashRunSentinelHandler, after);
    EXPECT_EQ(106, error.getExitStatus());
    EXPECT_EQ(0, FlashTask::interruptRequested);
}

// ---- the decoder ----------------------------------------------------------------

// Sets or removes CP_DECODER_KEY for one test and puts it back afterwards.
class FlashRunDecoderKey {
public:
    // Copies the old value into a string before set, since changing the variable may invalidate
    // the pointer getenv returned.
    explicit FlashRunDecoderKey(const char* value) {
        const char* old = std::getenv("CP_DECODER_KEY");
        hadValue = old != nullptr;
        if (hadValue) {
            previous = old;
        }
        set(value);
    }
    // Puts the earlier value back, or removes the variable when there was none.
    ~FlashRunDecoderKey() { set(hadValue ? previous.c_str() : nullptr); }

private:
    static void set(const char* value) {
#ifdef _WIN32
        // _putenv_s with an empty value removes the variable, matching unsetenv on other
        // platforms.
        _putenv_s("CP_DECODER_KEY", value != nullptr ? value : "");
#else
        if (value != nullptr) {
            setenv("CP_DECODER_KEY", value, 1);
        } else {
            unsetenv("CP_DECODER_KEY");
        }
#endif
    }
    bool hadValue = false;
    std::string previous;
};

// An unset variable falls back to the default key, the longer key with a trailing newline is
// accepted, and the shorter key, which does not split, ends with a 106 DependencyOrToolException.
TEST_F(FlashRunTest, DecoderKeyFromTheSettingOrItsDefault) {
    {
        FlashRunDecoderKey unset(nullptr);
        EXPECT_NO_THROW(installer.buildDecoder());
    }
    {
        FlashRunDecoderKey good("ABCD-EFGH-JKLM-2345\n");
        EXPECT_NO_THROW(installer.buildDecoder());
    }
    FlashRunDecoderKey bad("ABCD-EFGH");
    try {
        installer.buildDecoder();
        ADD_FAILURE() << "a key that does not split was taken";
    } catch (const Installer::DependencyOrToolException& error) {
        EXPECT_EQ(106, error.getExitStatus());
        EXPECT_EQ("Failed to decompose key", error.getDetail());
    }
}

// ---- selection ----------------------------------------------------------------

// A selection file naming the devices with their timing, and the deferred
// user option when a value is given.
std::string flashRunSelection(const std::vector<std::pair<std::string, std::string>>& entries,
                              const std::string& deferredOption) {
    // The whole selection defaults to deferred; each device gets an upgrade action with its own
    // timing, and user_options appears only for a non-empty option, e.g. {{"C1","immediate"}} with
    // "" gives one device element and no user_options.
    std::string text = "<qj_rom_selection><takes_effect value=\"deferred\"/><devices>";
    for (const auto& entry : entries) {
        text += "<device id=\"" + entry.first +
                "\"><fw_item><action value=\"upgrade\"/><takes_effect value=\"" + entry.second +
                "\"/></fw_item></device>";
    }
    text += "</devices>";
    if (!deferredOption.empty()) {
        text += "<user_options><user_option name=\"Use deferred update on selected devices\" "
                "value=\"" +
                deferredOption + "\"/></user_options>";
    }
    return text + "</qj_rom_selection>";
}

// A device that supports the flash modes it is told to.
class FlashRunModeDevice : public hal::FlashDeviceBase {
public:
    FlashRunModeDevice(const std::string& id, hal::StorageApiInterface* api, bool immediate,
                       bool deferred)
        : FlashDeviceBase(id, api), immediate(immediate), deferred(deferred) {}
    // True for Immediate when immediate is set and for Deferred when deferred is set; every other
    // mode is unsupported.
    bool supportsRuvadEzoe(std::int32_t mode) const override {
        return (mode == Immediate && immediate) || (mode == Deferred && deferred);
    }

private:
    bool immediate;
    bool deferred;
};

// M3 is not named in the selection, so it is left out and stays NotChosen; M2 cannot defer and
// stays Immediate; only the exact value "true" gives M1 mode 1, while "", "false" and "True" give
// 0.
TEST_F(FlashRunTest, TheDeferredUserOptionSwitchesSelectedDevicesThatCanDefer) {
    FlashRunModeDevice both("M1", &devices.api, true, true);
    FlashRunModeDevice immediateOnly("M2", &devices.api, true, false);
    FlashRunModeDevice left("M3", &devices.api, true, true);
    installer.flashableDeviceSet() = {&both, &immediateOnly, &left};
    const std::vector<std::pair<std::string, std::string>> entries = {{"M1", "immediate"},
                                                                      {"M2", "immediate"}};
    struct Case {
        const char* option;
        std::int32_t bothMode;
    };
    for (const Case& c : {Case{"", 0}, Case{"false", 0}, Case{"True", 0}, Case{"true", 1}}) {
        SCOPED_TRACE(c.option);
        // Resets every mode so one case's choice cannot leak into the next.
        for (FlashRunModeDevice* device : {&both, &immediateOnly, &left}) {
            device->setFlashMode(hal::FlashDeviceBase::NotChosen);
        }
        folder.write("select.xml", flashRunSelection(entries, c.option));
        // The count is taken before each narrowing; each case then expects one device left out,
        // M3.
        logger.takeCount(ComponentLogger::UserOptedNotToFlash);
        const hal::DeviceSet selected = installer.narrowDevices("select.xml");
        EXPECT_EQ((hal::DeviceSet{&both, &immediateOnly}), selected);
        EXPECT_EQ(c.bothMode, both.getFlashMode());
        EXPECT_EQ(hal::FlashDeviceBase::Immediate, immediateOnly.getFlashMode());
        EXPECT_EQ(hal::FlashDeviceBase::NotChosen, left.getFlashMode());
        EXPECT_EQ(1, logger.getCount(ComponentLogger::UserOptedNotToFlash));
    }
}

TEST_F(FlashRunTest, ASelectionWithoutRoadDrivesGivesThoseRoadsNoAttempt) {
    // The selection names only C1, so the road candidates set directly below and drive3 are all
    // left out.
    folder.write("select.xml", flashRunSelection({{"C1", "immediate"}}, ""));
    prepare({"/f", "/u", "select.xml"});
    MavrelDrive nvmeBootDrive("", "");
    nvmeBootDrive.setSerial("HB1");
    NvmeBootInventory::instance()->candidates = {nvmeBootDrive};
    TessaroDriveRecord tessaroDrive;
    tessaroDrive.setControllerSerial("T1");
    TessaroInventory::instance()->candidates = {tessaroDrive, tessaroDrive};
    installer.flashableDeviceSet() = {&devices.controller1, &devices.drive3};

    // Both roads get 3 because none of their candidates is selected, and only the host task for C1
    // is built.
    const auto error = runFlash();
    EXPECT_EQ(3, installer.getNvmeBootStatus());
    EXPECT_EQ(3, installer.getTessaroStatus());
    // The task reported nothing, so the roads' status is the run's.
    EXPECT_EQ(3, error.getExitStatus());
    EXPECT_EQ(std::vector<std::string>{"0:C1"}, script.built);
    // One NVMe boot drive, two Tessaro drives and one engine device left out.
    EXPECT_EQ(4, logger.getCount(ComponentLogger::UserOptedNotToFlash));
}

TEST_F(FlashRunTest, ABrokenSelectionFileEndsTheRunBeforeAnyFlash) {
    // The XML is never closed, so reading the selection fails and the run ends with 106 before any
    // task is built.
    folder.write("select.xml", "<qj_rom_selection><devices>");
    prepare({"/f", "/u", "select.xml"});
    installer.flashableDeviceSet() = {&devices.controller1};
    const auto error = runFlash();
    EXPECT_EQ(106, error.getExitStatus());
    EXPECT_EQ("Error when parsing Selection XML file", error.getDetail());
    EXPECT_TRUE(script.built.empty());
}


// The two side roads against one simulated machine: an NVMe boot drive and
// one Tessaro drive, both taking the same image file, beside the engine
// devices of the scripted tasks.
class FlashRunRoadsTest : public FlashRunTest {
protected:
    // Written into both road drives' expected image size and used as the length of image.bin, so
    // image and drives agree unless a case changes one of them.
    static constexpr std::size_t imageSize = 4096;

    // tessaroDrive: the index of the drive of tessaro-flash.json to keep.
    void load(std::size_t tessaroDrive,
              const std::function<void(nlohmann::json&)>& change = nullptr) {
        // Merges the NVMe boot part of one fixture into the Tessaro fixture, removes the NVMe boot
        // drive at index 1, and keeps only drive tessaroDrive of the first adapter; change runs
        // last so a case can override any of this.
        nlohmann::json nvmeBoot;
        std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/nvmeboot.json") >> nvmeBoot;
        nlohmann::json machine;
        std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/tessaro-flash.json") >> machine;
        machine["name"] = "flash-run";
        nvmeBoot["nvmeBoot"]["drives"].erase(1);
        nvmeBoot["nvmeBoot"]["drives"][0]["download"]["imageSize"] = imageSize;
        machine["nvmeBoot"] = nvmeBoot["nvmeBoot"];
        nlohmann::json& drives = machine["adapters"][0]["tessaro"]["drives"];
        nlohmann::json kept = drives[tessaroDrive];
        kept["download"]["imageSize"] = imageSize;
        drives = nlohmann::json::array({kept});
        if (change) {
            change(machine);
        }
        machinePath = (folder.path() / "machine.json").string();
        std::ofstream(machinePath) << machine.dump(2);
        // The machine must be loaded before discovery, and image.bin is a run of one repeated
        // byte, imageSize bytes long.
        sim::Machine::load(machinePath);
        folder.write("image.bin", std::string(imageSize, '\x5A'));
    }
    void TearDown() override {
        // The base shuts down the inventories first, then the simulated machine is unloaded; loop
        // tests call this between cases before loading again.
        FlashRunTest::TearDown();
        sim::Machine::unload();
    }
    // Lists both roads and offers every drive for its new revision.
    void discover(const std::string& tessaroTarget) {
        // Each listed drive is copied, given the target and an action, and pushed as a candidate,
        // leaving the listed drives unchanged; each road must end with exactly one candidate.
        TessaroInventory* tessaro = TessaroInventory::instance();
        tessaro->initialize(&logger);
        for (TessaroDriveRecord drive : tessaro->drives) {
            drive.setNewFirmwareVersion(tessaroTarget);
            drive.computeAction();
            tessaro->candidates.push_back(drive);
        }
        NvmeBootInventory* nvmeBoot = NvmeBootInventory::instance();
        // The NVMe boot controller must be present before that inventory is initialized.
        ASSERT_TRUE(nvmeBoot->controllerPresent());
        nvmeBoot->initialize(&logger);
        for (MavrelDrive drive : nvmeBoot->drives) {
            drive.setNewFirmwareVersion("0108");
            drive.computeAction();
            nvmeBoot->candidates.push_back(drive);
        }
        ASSERT_EQ(1u, tessaro->candidates.size());
        ASSERT_EQ(1u, nvmeBoot->candidates.size());
    }
    // The in-memory lines that begin with the text.
    std::vector<std::string> linesStartingWith(const std::string& start) {
        std::vector<std::string> found;
        for (const std::string& line : logger.first()) {
            if (line.rfind(start, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }
    // The position of the first in-memory line that begins with the text.
    std::size_t firstLine(const std::string& start) {
        const std::vector<std::string> lines = logger.first();
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (lines[k].rfind(start, 0) == 0) {
                return k;
            }
        }
        return lines.size();
    }

    std::string machinePath;
};

TEST_F(FlashRunRoadsTest, NvmeBootThenTessaroThenTasks) {
    // Keeps the first Tessaro drive; drive1 and drive2 share the array, giving the disk task
    // "1:C1:D1,C1:D2".
    load(0);
    prepare({"/f"});
    discover("B200");
    installer.flashableDeviceSet() = {&devices.controller1, &devices.sep, &devices.drive1,
                                      &devices.drive2};
    script.outcomes["0:C1,C1:S"] = {20, "host done"};

    const auto error = runFlash();
    // The NVMe boot drive waits for a reboot; it outranks the rest.
    EXPECT_EQ(21, error.getExitStatus()) << error.what();
    EXPECT_EQ(21, installer.getNvmeBootStatus());
    EXPECT_EQ(20, installer.getTessaroStatus());
    EXPECT_NE(std::string::npos, std::string(error.what()).find("reboot required"));

    // The first matching lines of the NVMe boot drive, the Tessaro drive and the host task must
    // appear in that order.
    const std::size_t nvmeBoot = firstLine("Flashing Drive:HB1000A");
    const std::size_t tessaro = firstLine("Flashing Drive 0:252:0");
    const std::size_t tasks = firstLine("task 0:C1,C1:S");
    const std::size_t end = logger.first().size();
    EXPECT_LT(nvmeBoot, tessaro);
    EXPECT_LT(tessaro, tasks);
    EXPECT_LT(tasks, end);
    EXPECT_EQ((std::vector<std::string>{"0:C1,C1:S", "1:C1:D1,C1:D2"}), script.built);
    EXPECT_NE(std::string::npos, logger.all().find("Devices ["));
}

TEST_F(FlashRunRoadsTest, AFailedNvmeBootDriveStopsTheRunBeforeTessaro) {
    // The simulated NVMe boot flash ends with status 5, which fails that drive with 107 and stops
    // the run before the Tessaro road or any task.
    load(0, [](nlohmann::json& machine) { machine["nvmeBoot"]["faults"]["flashExitStatus"] = 5; });
    prepare({"/f"});
    discover("B200");
    installer.flashableDeviceSet() = {&devices.controller1};

    const auto error = runFlash();
    EXPECT_EQ(106, error.getExitStatus());
    EXPECT_EQ("exception while running installer", error.getDetail());
    EXPECT_NE(std::string::npos,
              error.getMessage().find("Device flashing failed to Drive:HB1000A in Slot 0"))
        << error.getMessage();
    EXPECT_EQ(107, NvmeBootInventory::instance()->toFlash.at(0).getFlashStatus());
    EXPECT_TRUE(linesStartingWith("Flashing Drive 0:252:0").empty());
    EXPECT_TRUE(script.built.empty());
    // The Tessaro drive was never touched.
    TessaroInventory::shutdown();
    TessaroInventory* tessaro = TessaroInventory::instance();
    tessaro->initialize(&logger);
    EXPECT_EQ("A100", tessaro->drives.front().getFirmwareVersion());
}

TEST_F(FlashRunRoadsTest, ATessaroDriveStillAskingAfterFiveAttemptsFails) {
    // The NVMe drive behind the Tessaro controller: its activation keeps
    // asking for the image again.
    load(3, [](nlohmann::json& machine) {
        // Keeps Tessaro drive 3 and makes its activation ask for the image again five times.
        machine["adapters"][0]["tessaro"]["drives"][0]["faults"]["activationCheckConditions"] = 5;
    });
    prepare({"/f"});
    discover("0200");
    installer.flashableDeviceSet() = {&devices.controller1};

    const auto error = runFlash();
    EXPECT_EQ(106, error.getExitStatus()) << error.what();
    EXPECT_NE(std::string::npos, error.getMessage().find("Device flashing failed to Drive 0:252:3"))
        << error.getMessage();
    const TessaroDriveRecord& drive = TessaroInventory::instance()->toFlash.at(0);
    EXPECT_EQ(107, drive.getFlashStatus());
    EXPECT_EQ("Flashing Failed", drive.getMessage());
    // Exactly five attempts are logged before the drive fails with 107 and "Flashing Failed".
    EXPECT_EQ(5u, linesStartingWith("Flashing Drive 0:252:3").size());
    EXPECT_TRUE(script.built.empty());
}

TEST_F(FlashRunRoadsTest, AFailedTessaroDriveStateEndsTheRunUnlessIgnored) {
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore);
        // Resets inventories and the simulated machine at the start of each case so the other
        // case's drive state does not carry over.
        TearDown();
        load(0, [](nlohmann::json& machine) {
            // Drive state 17 makes flashing refused with 103 unless the force-ignore option is
            // given, in which case the drive is flashed and the road ends with 20.
            machine["adapters"][0]["tessaro"]["drives"][0]["state"] = 17;
        });
        std::vector<std::string> words = {"/f"};
        if (ignore) {
            words.push_back("/force-ignore-bad-dev-status");
        }
        FlashRunInstaller caseInstaller(&logger);
        const installertest::CommandLine line(words);
        caseInstaller.registerOptions();
        caseInstaller.parseOptions(line.count(), line.data());
        caseInstaller.readComponentXml();
        discover("B200");
        try {
            caseInstaller.flashTessaroDrives(TessaroInventory::instance()->candidates);
            EXPECT_TRUE(ignore);
            EXPECT_EQ(20, caseInstaller.getTessaroStatus());
        } catch (const FlashTask::FlashNotAllowedException& error) {
            EXPECT_FALSE(ignore);
            EXPECT_EQ(103, error.getExitStatus());
            EXPECT_EQ("Usually this is because an Array/LUN has become degraded.",
                      error.getDetail());
        }
    }
}

// Two drives the tool lists under one drive number cannot be told apart by
// the flash command: neither is flashed, and both fail naming the number.
TEST_F(FlashRunRoadsTest, NvmeBootDrivesSharingADriveNumberAreNeitherFlashed) {
    load(0, [](nlohmann::json& machine) {
        // A copy of the first drive with another serial and slot, so both report drive number "1".
        nlohmann::json second = machine["nvmeBoot"]["drives"][0];
        second["serial"] = "HB1000B";
        second["slotId"] = "1";
        machine["nvmeBoot"]["drives"].push_back(second);
    });
    prepare({"/f"});
    NvmeBootInventory* nvmeBoot = NvmeBootInventory::instance();
    ASSERT_TRUE(nvmeBoot->controllerPresent());
    nvmeBoot->initialize(&logger);
    ASSERT_EQ(2u, nvmeBoot->drives.size());
    for (MavrelDrive drive : nvmeBoot->drives) {
        EXPECT_EQ("1", drive.getPdId());
        drive.setNewFirmwareVersion("0108");
        drive.computeAction();
        nvmeBoot->candidates.push_back(drive);
    }
    installer.flashableDeviceSet() = {&devices.controller1};

    const auto error = runFlash();
    EXPECT_EQ(106, error.getExitStatus());
    const std::string reason = "drive number 1 is listed for more than one drive";
    EXPECT_NE(std::string::npos, error.getMessage().find("Drive:HB1000A in Slot 0 (" + reason))
        << error.getMessage();
    EXPECT_NE(std::string::npos, error.getMessage().find("Drive:HB1000B in Slot 1 (" + reason))
        << error.getMessage();
    ASSERT_EQ(2u, nvmeBoot->toFlash.size());
    // Both drives fail with 107 and the same reason, and no "Flashing Drive:" line shows that
    // neither was flashed.
    for (const MavrelDrive& drive : nvmeBoot->toFlash) {
        EXPECT_EQ(107, drive.getFlashStatus());
        EXPECT_EQ("Flashing Failed: " + reason + "\n", drive.getFlashMessage());
    }
    EXPECT_TRUE(linesStartingWith("Flashing Drive:").empty());
    EXPECT_TRUE(script.built.empty());
    // Nothing waits in either drive's slots.
    NvmeBootInventory::shutdown();
    // A fresh inventory reads the drives back from the simulated machine to check that neither got
    // an image waiting in another slot.
    nvmeBoot = NvmeBootInventory::instance();
    nvmeBoot->initialize(&logger);
    for (const MavrelDrive& drive : nvmeBoot->drives) {
        EXPECT_EQ("1", drive.getNextActiveSlot()) << drive.getSerial();
    }
}

// A download that switches to the image at once, after which the drive still
// runs its old firmware, is a failed flash, not one waiting for a reboot;
// only an NVMe drive that activates at its next reset may still wait.
TEST_F(FlashRunRoadsTest, AnUnchangedVersionAfterADownloadThatSwitchesAtOnceFails) {
    const struct {
        const char* name;
        std::size_t drive;
        const char* target;
        std::function<void(nlohmann::json&)> change;
        std::int32_t status;
    } cases[] = {
        // The drive waits for an image twice as long as the component's: it
        // takes every piece and keeps its firmware.
        {"SAS, image cut short", 0, "B200",
         [](nlohmann::json& d) { d["download"]["imageSize"] = 2 * imageSize; }, 107},
        // WRITE BUFFER is rejected; the ATA form takes every piece of an
        // image shorter than the drive's.
        {"SATA, image cut short", 1, "0200", [](nlohmann::json&) {}, 107},
        {"NVMe that activates without a reset", 3, "0200", [](nlohmann::json&) {}, 107},
        {"NVMe that activates at its next reset", 3, "0200",
         [](nlohmann::json& d) { d["nvme"]["activationWithoutReset"] = false; }, 21},
    };
    // Each case resets and reloads the machine with its own kept drive and change, then uses its
    // own installer with the fixture logger.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        load(c.drive, [&c](nlohmann::json& machine) {
            c.change(machine["adapters"][0]["tessaro"]["drives"][0]);
        });
        FlashRunInstaller caseInstaller(&logger);
        const installertest::CommandLine line({"/f"});
        caseInstaller.registerOptions();
        caseInstaller.parseOptions(line.count(), line.data());
        caseInstaller.readComponentXml();
        discover(c.target);
        // The revision the drive runs before flashing, which the failure message must name.
        const std::string before =
            TessaroInventory::instance()->candidates.at(0).getFirmwareVersion();
        // The simulated NVMe drive shows its new revision as soon as it is
        // activated: here it keeps showing the running one, as a drive whose
        // image waits for a reset, or one that did not take it.
        TessaroInventory::LibraryEntry previous;
        if (c.drive == 3) {
            // Passes each command on, then for a successful pass-through command 4 overwrites 8
            // bytes at offset 64 of the returned data with the old revision, space-padded; the
            // previous entry is kept to put back.
            previous = TessaroInventory::setLibraryEntry([before](SLLibCommandBlock* block) {
                const std::uint32_t status = ProcessLibCommand(block);
                if (block->cmdType == SL_PASSTHRU_CMD_TYPE && block->cmd == 4 && status == 0) {
                    auto* request = static_cast<SLNvmeEncapRequest*>(block->pData);
                    std::string revision = before;
                    // Pads to 8 characters with spaces, e.g. a 4-character revision gets four
                    // trailing spaces.
                    revision.resize(8, ' ');
                    std::memcpy(SLNvmeData(request) + 64, revision.data(), 8);
                }
                return status;
            });
        }
        // Both counters are read before flashing so the checks below compare only what this case
        // added.
        const std::int32_t activated = logger.getCount(ComponentLogger::ImagesActivated);
        const std::int32_t failed = logger.getCount(ComponentLogger::FailedFlashAttempts);
        // A normal return is right only for the case expecting 21 and must add one activated
        // image; a FlashFailedException is right only for 107 and must log the unchanged version,
        // activate nothing and add one failed attempt.
        try {
            caseInstaller.flashTessaroDrives(TessaroInventory::instance()->candidates);
            EXPECT_EQ(21, c.status);
            EXPECT_EQ(21, caseInstaller.getTessaroStatus());
            EXPECT_EQ(activated + 1, logger.getCount(ComponentLogger::ImagesActivated));
        } catch (const FlashTask::FlashFailedException& error) {
            EXPECT_EQ(107, c.status);
            EXPECT_NE(std::string::npos, error.getDetail().find("Device flashing failed to Drive"))
                << error.getDetail();
            EXPECT_NE(std::string::npos,
                      logger.all().find("still runs " + before +
                                        " after a download that takes effect at once"));
            EXPECT_EQ(activated, logger.getCount(ComponentLogger::ImagesActivated));
            EXPECT_EQ(failed + 1, logger.getCount(ComponentLogger::FailedFlashAttempts));
        }
        // Puts the earlier library entry back so later cases and tests use the unchanged one.
        if (c.drive == 3) {
            TessaroInventory::setLibraryEntry(previous);
        }
        // The record handed to flashing keeps the final status and message: 21 with the reboot
        // message, or 107 with "Flashing Failed".
        const TessaroDriveRecord& drive = TessaroInventory::instance()->toFlash.at(0);
        EXPECT_EQ(c.status, drive.getFlashStatus());
        EXPECT_EQ(c.status == 21 ? "Deferred flashing completed successfully and reboot required\n"
                                 : "Flashing Failed",
                  drive.getMessage());
    }
}


} // namespace
