/*
 * Unit tests of FlashTask against test devices, where ScriptedTask replaces each device's flash
 * with a script chosen by device id, usually one that throws one of the task's outcome exceptions.
 * The tests then read the task's status and message, the logger's counts and lines by flag, the
 * recorded event-log entries and the storage API's log of pause and resume requests. The fixture
 * gives each test one controller with three disks known to a TestStorageApi. For each test it
 * installs a RecordingEventLog as the process event log and clears the interrupt flag. Pause
 * counts and paused flags are static maps keyed by controller id, so each test names its
 * controller after itself. Cancellation is driven either through a TaskPool with a scripted clock
 * or by holding flashTaskMutex from the test thread.
 */
#include "os_common/flash/flashTask.h"

#include "os_common/logging/componentLogger.h"
#include "os_common/threads/commonLock.h"
#include "os_common/threads/taskPool.h"
#include "os_common/threads/taskQueue.h"
#include "os_common/ui/optionParser.h"
#include "os_common/xml/file/componentXmlHandler.h"
#include "os_common/xml/file/taskXmlHandler.h"
#include "os_dep_windows/threads/commonThread.h"
#include "platform/EventLog.h"
#include "tests/fixtures/letGoThread.h"
#include "tests/fixtures/testDevices.h"
#include "tests/fixtures/testGate.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Corvane::FlashTask;

// Keeps what each log call wrote, with its flags.
class RecordingLogger : public ComponentLogger {
public:
    // Formats into a fixed 8192-byte buffer; vsnprintf truncates longer text rather than
    // overrunning it. Formatting happens before the lock is taken, so only the append is
    // serialized against a task logging from another thread.
    void log(std::int32_t flags, const char* format, ...) override {
        char buffer[8192];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
        va_end(arguments);
        std::lock_guard<std::mutex> hold(linesMutex);
        lines.emplace_back(flags, buffer);
    }
    // Everything written with exactly these flags, in order.
    std::string with(std::int32_t flags) {
        std::lock_guard<std::mutex> hold(linesMutex);
        std::string text;
        for (const auto& line : lines) {
            // Exact match only: a line written with ToFunction | ToFile is not returned by
            // with(ToFile), which is why the completion check asks for the combined flags.
            if (line.first == flags) {
                text += line.second;
            }
        }
        return text;
    }
    // With failCounts set, every counter update throws, which lets a test fail the task after a
    // device's outcome has been reached; otherwise the base counter is used.
    std::int32_t addCount(std::int32_t category, std::int32_t amount) override {
        if (failCounts) {
            throw std::runtime_error("counter unavailable");
        }
        return ComponentLogger::addCount(category, amount);
    }
    bool failCounts = false;

    // Every line whatever its flags, in the order written.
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
    std::vector<std::pair<std::int32_t, std::string>> lines;
};

class TestComponentXml : public Corvane::ComponentXmlHandler {
public:
    // The version the tests flash to, seen as the right side of the banner "[ 1.00 -> 2.00 ]".
    std::string getVersion() const override { return "2.00"; }
};

class TestOptions : public OptionParser {
public:
    // An option counts as given only when its long name was inserted into set.
    bool isSet(const std::string& longName) const override { return set.count(longName) != 0; }
    std::set<std::string> set;
};

// Keeps the entries a flash task reports, whichever source handle it holds.
class RecordingEventLog : public platform::EventLog {
public:
    // Hands back this object as the source handle; report ignores the handle, so every entry is
    // recorded with an empty source.
    platform::EventSource registerSource(const std::u16string&) override { return this; }
    bool report(platform::EventSource, std::uint16_t type, std::uint16_t category,
                std::uint32_t eventId, const std::u16string& text) override {
        entries.push_back({u"", type, category, eventId, text});
        return true;
    }
    bool deregisterSource(platform::EventSource) override { return true; }
    std::vector<platform::EventLogEntry> entries;
};

// A flash task whose flash of each device runs what the test scripted for
// its id, and whose image is the one file of the test's folder.
class ScriptedTask : public FlashTask {
public:
    // The test's TaskXmlHandler, logger and options are passed by reference to the base, so they
    // must outlive the task; the fixture's members do.
    ScriptedTask(const DeviceList& devices, TestComponentXml& xml, Corvane::TaskXmlHandler& task,
                 RecordingLogger& logger, TestOptions& options)
        : FlashTask(devices, Corvane::Decoder(1, 2), ".", xml, task, logger, options) {}

    // The id is recorded before the script runs, so flashed lists every device begun even when its
    // script throws. A device with no script returns without throwing, which the task reports as
    // no status (150).
    void flash(hal::FlashDeviceBase* device) override {
        flashed.push_back(device->getId());
        const auto found = script.find(device->getId());
        if (found != script.end()) {
            found->second(*this, device);
        }
    }
    // Every device gets the same path; it stays empty unless a test sets imageFile.
    std::string findImageFile(hal::FlashDeviceBase*) override { return imageFile; }
    // done opens whether the base run returns or throws, so a test waiting on it wakes either way;
    // the exception is rethrown unchanged.
    void run() override {
        try {
            FlashTask::run();
        } catch (...) {
            done.open();
            throw;
        }
        done.open();
    }

    // Scripts keyed by device id; a script receives the task so it can call protected members such
    // as getImage.
    std::map<std::string, std::function<void(ScriptedTask&, hal::FlashDeviceBase*)>> script;
    std::vector<std::string> flashed;
    std::string imageFile;
    TestGate done;
};

// Builds a script that throws Outcome stamped with this file and line. A non-empty detail is
// streamed into it, and it later shows in the status message after "\n\t", as in "Flash
// failed\n\tfirst".
template <class Outcome>
std::function<void(ScriptedTask&, hal::FlashDeviceBase*)>
raise(const std::string& detail = std::string()) {
    return [detail](ScriptedTask&, hal::FlashDeviceBase*) {
        Outcome outcome(__FILE__, __LINE__);
        if (!detail.empty()) {
            outcome << detail;
        }
        throw outcome;
    };
}

// One controller with drives below it, all known to the storage API.
class FlashTaskTest : public testing::Test {
protected:
    // Swaps in the recording event log and keeps the previous one so TearDown can restore it. The
    // interrupt flag is static, so it is cleared here in case another test left it set.
    void SetUp() override {
        previousLog = platform::setEventLog(&events);
        FlashTask::interruptRequested = 0;
        controller.controller = &controller;
        api.setType(controllerId, "CtrlAttrNameType");
        api.knownDevices.insert(controllerId);
        for (int i = 0; i < 3; ++i) {
            const std::string id = controllerId + ":D" + std::to_string(i);
            // Three disks with ids such as "C-<test>:D0" and firmware "1.00", each registered as a
            // physical drive and known to the API.
            disks.emplace_back(new devicetest::TestDisk(id, &api, "1.00", 2, "", &controller));
            api.setType(id, "PhysicalDriveAttrNameType");
            api.knownDevices.insert(id);
        }
        // The API accepts pause and resume only for controllers in these sets; removing the id
        // makes a pause request fail.
        api.acceptPause.insert(controllerId);
        api.acceptResume.insert(controllerId);
    }
    // Restores the process event log and clears the static interrupt flag again, so neither
    // outlives this test.
    void TearDown() override {
        platform::setEventLog(previousLog);
        FlashTask::interruptRequested = 0;
    }

    // Uses the first deviceCount disks. The new task replaces and destroys the previous one, so a
    // reference from an earlier call must not be used afterwards.
    ScriptedTask& makeTask(std::size_t deviceCount) {
        FlashTask::DeviceList list;
        for (std::size_t i = 0; i < deviceCount; ++i) {
            list.push_back(disks[i].get());
        }
        task.reset(new ScriptedTask(list, xml, taskXml, logger, options));
        return *task;
    }
    hal::FlashDeviceBase* disk(std::size_t i) { return disks[i].get(); }

    // Each test its own controller: the pause counts are process-wide.
    const std::string controllerId =
        std::string("C-") + testing::UnitTest::GetInstance()->current_test_info()->name();
    devicetest::TestStorageApi api;
    devicetest::TestController controller{controllerId, &api, "5.00"};
    std::vector<std::unique_ptr<devicetest::TestDisk>> disks;
    TestComponentXml xml;
    Corvane::TaskXmlHandler taskXml;
    RecordingLogger logger;
    TestOptions options;
    RecordingEventLog events;
    platform::EventLog* previousLog = nullptr;
    std::unique_ptr<ScriptedTask> task;
};

// ---- outcomes -----------------------------------------------------------------

struct OutcomeRow {
    const char* name;
    std::function<void(ScriptedTask&, hal::FlashDeviceBase*)> flash;
    // status is the task's exit status; category is the logger counter that must be raised exactly
    // once.
    std::int32_t status;
    std::int32_t category;
    const char* message;
    // completed is checked against the presence of a "Complete flash, status N" line.
    bool completed; // recorded through completeFlash, else escalate only
};

// One fresh single-device task per row. Counts are cleared per row, but logger lines accumulate,
// so the completion search also sees earlier rows. Rows sharing a status (21, 140) therefore all
// expect a completion line.
TEST_F(FlashTaskTest, OutcomeTableGivesStatusCategoryMessageAndRecorder) {
    using T = FlashTask;
    const std::vector<OutcomeRow> rows = {
        {"immediate", raise<T::ImmediateFlashSuccessException>(), 20, 3,
         "NDU flashing completed successfully", true},
        {"deferred", raise<T::DeferredFlashSuccessException>(), 21, 4,
         "Deferred flashes will be performed on next system reboot", true},
        {"power cycle", raise<T::DeferredFlashSuccessPowerCycleException>(), 21, 5,
         "Deferred flashes will be performed on next system power cycle", true},
        {"with log", raise<T::DeferredFlashSuccessWithLogException>(), 101, 4,
         "Deferred flashes will be performed on next system reboot", true},
        {"interrupt", raise<T::FlashingInterruptException>(), 102, 6, "Flashing interrupted",
         false},
        {"not allowed", raise<T::FlashNotAllowedException>(), 103, 0,
         "Cancelled queued flashes, if any", true},
        {"failed", raise<T::FlashFailedException>(), 107, 0, "Flash failed", true},
        {"command", raise<T::CommandFailureException>(), 130, 0, "Command failed", true},
        {"unexpected", raise<T::UnexpectedErrorException>(), 140, 0, "Unexpected error", true},
        {"internal", raise<T::InternalErrorException>(), 150, 0, "Internal error", true},
        {"standard",
         [](ScriptedTask&, hal::FlashDeviceBase*) { throw std::runtime_error("disk said no"); },
         140, 0, "disk said no", true},
    };
    for (const OutcomeRow& row : rows) {
        // Resets the counters so getCount(row.category) == 1 reflects only this row.
        logger.clearCounts();
        ScriptedTask& t = makeTask(1);
        t.script[disk(0)->getId()] = row.flash;
        t.run();
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.status, t.getStatus());
        EXPECT_NE(std::string::npos, t.getStatusMessage().find(row.message))
            << t.getStatusMessage();
        EXPECT_EQ(1, logger.getCount(row.category));
        const std::string completion =
            "Complete flash, status " + std::to_string(row.status) + "\n";
        // The interrupt row has completed false: its outcome is escalated without the completion
        // line.
        EXPECT_EQ(row.completed, logger.all().find(completion) != std::string::npos);
        // The device keeps the outcome in its own log either way.
        EXPECT_NE(std::string::npos,
                  static_cast<hal::FlashDeviceBase*>(disk(0))->getLog().find(row.message));
        disks[0]->write("");
    }
}

// Exceptions built directly rather than thrown. toString prefixes "file:line: "; the intermediate
// classes carry their own exit statuses, and a plain FlashSuccessException carries 0.
TEST_F(FlashTaskTest, OutcomeIntermediateClassesTakeTheirSubclassMessage) {
    const FlashTask::FlashFailedException failed("Zorid flash failed", "f.cpp", 7);
    EXPECT_EQ(107, failed.getExitStatus());
    EXPECT_EQ("f.cpp:7: Zorid flash failed", failed.toString());
    const FlashTask::CommandFailureException command("pause failed", "f.cpp", 8);
    EXPECT_EQ(130, command.getExitStatus());
    const FlashTask::FlashDeferredGenericSuccessException deferred("later", "f.cpp", 9);
    EXPECT_EQ(21, deferred.getExitStatus());
    EXPECT_EQ(0, FlashTask::FlashSuccessException("now", "f.cpp", 1).getExitStatus());
}

struct SequenceRow {
    const char* name;
    std::vector<std::function<void(ScriptedTask&, hal::FlashDeviceBase*)>> flashes;
    std::int32_t status;
    const char* message;
};

// Each device of a row gets one outcome, in order. The task keeps the highest status, and an equal
// one does not replace the first. For example 21, 102, 101 ends at 102 with the interrupt's detail
// "stop". Every device is still flashed after a failure.
TEST_F(FlashTaskTest, OutcomeSequencesKeepTheHighestStatusAndItsFirstText) {
    using T = FlashTask;
    const std::vector<SequenceRow> rows = {
        {"all immediate",
         {raise<T::ImmediateFlashSuccessException>("a"),
          raise<T::ImmediateFlashSuccessException>("b")},
         20,
         "NDU flashing completed successfully\n\ta"},
        {"equal keeps the first",
         {raise<T::FlashFailedException>("first"), raise<T::FlashFailedException>("second")},
         107,
         "Flash failed\n\tfirst"},
        {"higher replaces",
         {raise<T::ImmediateFlashSuccessException>(),
          raise<T::DeferredFlashSuccessException>("later")},
         21,
         "next system reboot\n\tlater"},
        {"102 over 101 over 21",
         {raise<T::DeferredFlashSuccessException>(), raise<T::FlashingInterruptException>("stop"),
          raise<T::DeferredFlashSuccessWithLogException>()},
         102,
         "Flashing interrupted\n\tstop"},
        {"lower does not replace",
         {raise<T::InternalErrorException>("version"), raise<T::FlashFailedException>("flash")},
         150,
         "Internal error\n\tversion"},
    };
    for (const SequenceRow& row : rows) {
        ScriptedTask& t = makeTask(row.flashes.size());
        for (std::size_t i = 0; i < row.flashes.size(); ++i) {
            t.script[disk(i)->getId()] = row.flashes[i];
        }
        t.run();
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.status, t.getStatus());
        EXPECT_NE(std::string::npos, t.getStatusMessage().find(row.message))
            << t.getStatusMessage();
        EXPECT_EQ(row.flashes.size(), t.flashed.size());
    }
}

// A flash that returns without throwing leaves no outcome; the task turns that into 150 and still
// ends.
TEST_F(FlashTaskTest, OutcomeOfAFlashThatReportsNothingIs150) {
    ScriptedTask& t = makeTask(1);
    t.run();
    EXPECT_EQ(150, t.getStatus());
    EXPECT_NE(std::string::npos, t.getStatusMessage().find("Flash did not report any status"));
    EXPECT_TRUE(t.hasEnded());
}

// An int is not a std::exception: run rethrows it, the status becomes 140, and the second device
// is never begun.
TEST_F(FlashTaskTest, OutcomeOfANonStandardObjectIs140AndEndsTheTask) {
    ScriptedTask& t = makeTask(2);
    t.script[disk(0)->getId()] = [](ScriptedTask&, hal::FlashDeviceBase*) { throw 42; };
    EXPECT_THROW(t.run(), int);
    EXPECT_EQ(140, t.getStatus());
    EXPECT_EQ(std::vector<std::string>{disk(0)->getId()}, t.flashed);
    EXPECT_TRUE(t.hasEnded());
    // The controller is resumed on the way out all the same.
    EXPECT_EQ((std::vector<std::string>{"pause " + controllerId, "resume " + controllerId}),
              api.backgroundActivityLog);
}

// The device succeeds, then the counter update throws. run catches that, prints the what() text to
// stderr and records 140 with that text. The second device is not begun.
TEST_F(FlashTaskTest, OutcomeOfAFailureOutsideTheDeviceStepsIsNoSuccess) {
    ScriptedTask& t = makeTask(2);
    t.script[disk(0)->getId()] = raise<FlashTask::ImmediateFlashSuccessException>();
    logger.failCounts = true;
    // stderr is captured because its exact text is the thing checked.
    testing::internal::CaptureStderr();
    t.run();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ("Unexpected exception in FlashTask::run(): counter unavailable\n", errors);
    EXPECT_EQ(140, t.getStatus());
    EXPECT_NE(std::string::npos, t.getStatusMessage().find("counter unavailable"));
    EXPECT_EQ(1u, t.flashed.size());
    EXPECT_TRUE(t.hasEnded());
}

// The same flash writes different parts to different flag sets: a one-line banner to ToFirst, a
// separator block with the device's print() to ToFile, and begin/complete framing to ToFunction.
TEST_F(FlashTaskTest, OutcomeOfASuccessfulDeviceWritesBeginAndCompletionLines) {
    ScriptedTask& t = makeTask(1);
    t.script[disk(0)->getId()] = raise<FlashTask::ImmediateFlashSuccessException>();
    // The banner shows the device as it was before its flash.
    const std::string printed = disk(0)->print();
    t.run();
    const std::string description = disk(0)->getDescription();
    // Position 0: the banner is the first text written with ToFirst.
    const std::string first = logger.with(ComponentLogger::ToFirst);
    EXPECT_EQ(0u, first.find("Flashing " + description + " [ 1.00 -> 2.00 ]\n")) << first;
    EXPECT_NE(std::string::npos, first.find(": NDU flashing completed successfully\n")) << first;
    const std::string file = logger.with(ComponentLogger::ToFile);
    EXPECT_NE(std::string::npos,
              file.find("\n===========================================================\n"
                        "===========================================================\n"
                        "Flashing device: " +
                        printed + "\n"));
    EXPECT_NE(std::string::npos, file.find("Escalating flash error status\n"));
    EXPECT_NE(std::string::npos, file.find("\nCompleted flash of device: "));
    const std::string framework = logger.with(ComponentLogger::ToFunction);
    EXPECT_NE(std::string::npos, framework.find(" Begin flash\nModel: "));
    EXPECT_NE(std::string::npos, framework.find("Current firmware 1.00, flashing to 2.00\n"));
    EXPECT_NE(std::string::npos, logger.with(ComponentLogger::ToFunction | ComponentLogger::ToFile)
                                     .find(" Complete flash, status 20\n"));
    // One event-log entry: the description, as a success entry.
    ASSERT_EQ(1u, events.entries.size());
    // A single entry of type 0 and event id 0 whose text is the device description widened to
    // UTF-16.
    EXPECT_EQ(0, events.entries[0].type);
    EXPECT_EQ(0u, events.entries[0].eventId);
    EXPECT_EQ(std::u16string(description.begin(), description.end()), events.entries[0].text);
}

// The device disappears from the API during its flash. The recheck after the flash adds a note to
// the message, while the deferred status 21 and its single RebootsNeeded count stay.
TEST_F(FlashTaskTest, OutcomeNotesADeviceGoneAtTheRecheck) {
    ScriptedTask& t = makeTask(1);
    t.script[disk(0)->getId()] = [this](ScriptedTask&, hal::FlashDeviceBase* device) {
        api.knownDevices.erase(device->getId());
        throw FlashTask::DeferredFlashSuccessException(__FILE__, __LINE__);
    };
    t.run();
    EXPECT_EQ(21, t.getStatus());
    const std::string message = t.getStatusMessage();
    EXPECT_NE(std::string::npos, message.find("next system reboot")) << message;
    EXPECT_NE(std::string::npos, message.find("Device is no longer detected on system."))
        << message;
    EXPECT_EQ(1, logger.getCount(ComponentLogger::RebootsNeeded));
}

// A FAILED device status blocks the flash with 103 unless force-ignore-bad-dev-status is given;
// then the device is flashed and a notice is logged. The status stays set on the API for both
// passes.
TEST_F(FlashTaskTest, OutcomeOfABadStatusDependsOnTheForceOption) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        options.set.clear();
        if (force) {
            options.set.insert("force-ignore-bad-dev-status");
        }
        api.set(disk(0)->getId(), "PhysicalDriveAttrStatus", "FAILED");
        ScriptedTask& t = makeTask(1);
        t.script[disk(0)->getId()] = raise<FlashTask::ImmediateFlashSuccessException>();
        t.run();
        if (force) {
            EXPECT_EQ(1u, t.flashed.size());
            EXPECT_NE(std::string::npos,
                      logger.all().find("Status of the device " + disk(0)->getDescription() +
                                        " is now FAILED but ignoring....\n"));
        } else {
            EXPECT_TRUE(t.flashed.empty());
            EXPECT_EQ(103, t.getStatus());
            EXPECT_NE(std::string::npos,
                      t.getStatusMessage().find("The device status is no longer OK."));
        }
    }
}

// With the flag set before run, each device is cancelled before it is begun. There is no "Flashing
// device:" banner and no event-log entry, and each of the two devices adds one interrupted
// attempt.
TEST_F(FlashTaskTest, OutcomeOfAnInterruptCancelsEveryDeviceWithoutBeginning) {
    ScriptedTask& t = makeTask(2);
    FlashTask::interruptRequested = 1;
    t.run();
    EXPECT_TRUE(t.flashed.empty());
    EXPECT_EQ(102, t.getStatus());
    EXPECT_EQ(2, logger.getCount(ComponentLogger::InterruptedFlashAttempts));
    const std::string file = logger.with(ComponentLogger::ToFile);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(std::string::npos,
                  file.find("Canceling Flash of <" + disk(i)->getDescription() + ">\n"));
    }
    EXPECT_EQ(std::string::npos, logger.all().find("Flashing device:"));
    EXPECT_TRUE(events.entries.empty());
}

// A disk with no storage API interface fails with 150 before its flash is called, counting one
// failed attempt.
TEST_F(FlashTaskTest, OutcomeOfADeviceWithoutInterfaceIsAFailure) {
    devicetest::TestDisk orphan("orphan", nullptr, "1.00", 2, "", &controller);
    task.reset(new ScriptedTask({&orphan}, xml, taskXml, logger, options));
    task->run();
    EXPECT_EQ(150, task->getStatus());
    EXPECT_NE(std::string::npos,
              task->getStatusMessage().find("Invalid NULL device node or HW interface"));
    EXPECT_EQ(1, logger.getCount(ComponentLogger::FailedFlashAttempts));
    EXPECT_NE(
        std::string::npos,
        logger.with(ComponentLogger::ToFile).find("Error occurred while reporting flash end\n"));
    EXPECT_TRUE(task->flashed.empty());
}

// The image is read once and reused: the first device's read rewrites the file, yet the second
// device still sees "first". The folder name carries the controller id, so each test gets its own
// folder.
TEST_F(FlashTaskTest, OutcomeOfImagesReadsOneFileOnceForTwoDevices) {
    const fs::path folder = fs::path(testing::TempDir()) / ("cp-flash-" + controllerId);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "image.bin";
    std::ofstream(file, std::ios::binary) << "first";
    ScriptedTask& t = makeTask(2);
    t.imageFile = file.string();
    std::vector<std::string> seen;
    // One script shared by both devices. It throws a success only after reading, so a failed read
    // ends the device with the read's error instead.
    const auto read = [&](ScriptedTask& self, hal::FlashDeviceBase* device) {
        FlashTask::Image* image = self.getImage(device);
        seen.emplace_back(reinterpret_cast<const char*>(image->getData()),
                          static_cast<std::size_t>(image->getSize()));
        // A second read would see this.
        std::ofstream(file, std::ios::binary) << "changed";
        throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
    };
    t.script[disk(0)->getId()] = read;
    t.script[disk(1)->getId()] = read;
    t.run();
    EXPECT_EQ((std::vector<std::string>{"first", "first"}), seen);
    EXPECT_EQ(20, t.getStatus());

    // A missing file fails the device after one retry.
    ScriptedTask& missing = makeTask(1);
    missing.imageFile = (folder / "none.bin").string();
    missing.script[disk(0)->getId()] = read;
    missing.run();
    EXPECT_EQ(150, missing.getStatus());
    EXPECT_NE(std::string::npos, missing.getStatusMessage().find("Failed to find FW Image "));
    EXPECT_NE(std::string::npos,
              logger.all().find("WARNING: First attempt to read/decode FW failed! Trying again"));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// A detail holding format specifiers must arrive verbatim. If it were passed to RecordingLogger as
// the format, vsnprintf would read arguments that were never given.
TEST_F(FlashTaskTest, OutcomeTextsReachTheLogAsArgumentsNotFormats) {
    ScriptedTask& t = makeTask(1);
    t.script[disk(0)->getId()] = raise<FlashTask::FlashFailedException>("%s%n%s");
    t.run();
    EXPECT_EQ(107, t.getStatus());
    EXPECT_NE(std::string::npos, logger.with(ComponentLogger::ToFirst).find("%s%n%s"));
}

// The device list is bracketed, with later descriptions on new lines indented nine spaces. Then
// come ": status" and the message, each line indented by two spaces.
TEST_F(FlashTaskTest, OutcomeToStringListsDevicesStatusAndIndentedMessage) {
    ScriptedTask& t = makeTask(2);
    t.script[disk(0)->getId()] = raise<FlashTask::FlashFailedException>("x");
    t.script[disk(1)->getId()] = raise<FlashTask::ImmediateFlashSuccessException>();
    t.run();
    const std::string text = t.toString();
    EXPECT_EQ(0u, text.find("[" + disk(0)->getDescription() + "\n         " +
                            disk(1)->getDescription() + "]: 107\n  "))
        << text;
    EXPECT_NE(std::string::npos, text.find("Flash failed\n  \tx\n")) << text;
}

// ---- cancellation ---------------------------------------------------------------

TEST_F(FlashTaskTest, CancelledTaskReportsTimeOutAndFlashesNoFurtherDevice) {
    // The first device's flash blocks until released while the pool times the task out. The
    // time-out status stands even after the device then succeeds, and the second device is never
    // begun.
    ScriptedTask& t = makeTask(2);
    TestGate release;
    TestGate blocked;
    t.script[disk(0)->getId()] = [&](ScriptedTask&, hal::FlashDeviceBase*) {
        blocked.open();
        release.wait();
        throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
    };
    TaskPool<CommonThread> pool;
    // The pool's clock in seconds, advanced only by its own sleep calls.
    double now = 0.0;
    pool.setTiming(
        [&](std::uint32_t ms) {
            // The first sleep waits until the flash is inside the device, so the time-out can only
            // fall while the task is blocked there.
            if (now == 0.0) {
                blocked.wait();
            }
            now += ms / 1000.0;
            std::this_thread::yield();
        },
        [&]() { return now; });
    TaskQueue queue;
    queue.push(&t);
    // The pool's output is captured only to keep it off the console; its text is not checked.
    testing::internal::CaptureStderr();
    const bool result = pool.run(&queue);
    testing::internal::GetCapturedStderr();

    EXPECT_FALSE(result);
    // Still blocked, yet already reporting the time-out.
    EXPECT_FALSE(t.hasEnded());
    EXPECT_EQ(140, t.getStatus());
    EXPECT_EQ(FlashTask::kTimedOutText, t.getStatusMessage());

    release.open();
    // ASSERT so the rest is skipped if the task never signals its end.
    ASSERT_TRUE(t.done.wait());
    EXPECT_TRUE(t.hasEnded());
    EXPECT_EQ(std::vector<std::string>{disk(0)->getId()}, t.flashed);
    EXPECT_EQ(140, t.getStatus());
    EXPECT_EQ(FlashTask::kTimedOutText, t.getStatusMessage());
    // Only the first device was begun.
    EXPECT_EQ(1u, events.entries.size());
}

// Another task holds the flash tasks' mutex while the pool gives up on this
// one: when the mutex frees, this task neither pauses nor resumes its
// controller, and flashes nothing.
TEST_F(FlashTaskTest, TaskGivenUpWhileWaitingForTheFlashMutexSendsNothing) {
    // The test thread holds flashTaskMutex while the runner starts and the task is cancelled. When
    // the lock frees, run throws TaskCancelledException and never pauses, resumes or flashes.
    ScriptedTask& t = makeTask(2);
    bool cancelledRun = false;
    std::thread runner;
    // The once flag makes the body run a single pass with the lock held; the lock is released as
    // held leaves scope, after cancel.
    for (CommonLock held(&FlashTask::flashTaskMutex, true); held.once; held.once = 0) {
        runner = std::thread([&]() {
            try {
                t.run();
            } catch (const TaskInterface::TaskCancelledException&) {
                cancelledRun = true;
            }
        });
        t.cancel();
    }
    runner.join();

    EXPECT_TRUE(cancelledRun);
    EXPECT_TRUE(t.hasEnded());
    EXPECT_TRUE(api.backgroundActivityLog.empty());
    EXPECT_EQ(0, FlashTask::pauseCounts[controllerId]);
    EXPECT_TRUE(t.flashed.empty());
    EXPECT_EQ(140, t.getStatus());
    EXPECT_EQ(FlashTask::kTimedOutText, t.getStatusMessage());
}

// Cancelling an ended task with 150 keeps the higher status and only appends the time-out text.
TEST_F(FlashTaskTest, CancelKeepsAHigherStatusAndAddsTheNote) {
    ScriptedTask& t = makeTask(1);
    t.run();
    ASSERT_EQ(150, t.getStatus());
    t.cancel();
    EXPECT_EQ(150, t.getStatus());
    EXPECT_NE(std::string::npos, t.getStatusMessage().find("Flash did not report any status"));
    EXPECT_NE(std::string::npos, t.getStatusMessage().find(FlashTask::kTimedOutText));
}

// ---- background activity ---------------------------------------------------------

TEST_F(FlashTaskTest, BackgroundActivityIsPausedWhileTheTaskFlashes) {
    // One pause before the first flash and one resume after the last, for a task with two devices
    // on the same controller.
    ScriptedTask& t = makeTask(2);
    std::vector<std::string> duringFlash;
    t.script[disk(0)->getId()] = [&](ScriptedTask&, hal::FlashDeviceBase*) {
        duringFlash = api.backgroundActivityLog;
        throw FlashTask::ImmediateFlashSuccessException(__FILE__, __LINE__);
    };
    t.run();
    EXPECT_EQ(std::vector<std::string>{"pause " + controllerId}, duringFlash);
    EXPECT_EQ((std::vector<std::string>{"pause " + controllerId, "resume " + controllerId}),
              api.backgroundActivityLog);
}

// The guard counts pausers per controller. Only a pauser that finds the controller unpaused sends
// a pause, and only the last one out sends a resume.
TEST_F(FlashTaskTest, BackgroundActivityGuardCountsPausersPerController) {
    using Guard = FlashTask::BackgroundActivityControl;
    const std::string pause = "pause " + controllerId;
    const std::string resume = "resume " + controllerId;
    // Two tasks one after another: 0 -> 1 -> 0 twice.
    for (int i = 0; i < 2; ++i) {
        Guard guard(&controller);
        EXPECT_EQ(1, FlashTask::pauseCounts[controllerId]);
    }
    EXPECT_EQ(0, FlashTask::pauseCounts[controllerId]);
    EXPECT_EQ((std::vector<std::string>{pause, resume, pause, resume}), api.backgroundActivityLog);

    // A failed pause is sent again by the next pauser; only the last one out
    // resumes.
    api.backgroundActivityLog.clear();
    api.acceptPause.clear();
    {
        // The pause is refused, so the controller counts one pauser but is not marked paused.
        Guard first(&controller);
        EXPECT_FALSE(FlashTask::pausedControllers[controllerId]);
        api.acceptPause.insert(controllerId);
        {
            // Finding the controller unpaused, the second pauser sends the pause again and it is
            // accepted. The third finds it paused and sends nothing.
            Guard second(&controller);
            EXPECT_TRUE(FlashTask::pausedControllers[controllerId]);
            Guard third(&controller);
            EXPECT_EQ(3, FlashTask::pauseCounts[controllerId]);
        }
        // Count back to 1: no resume yet, and the refused and accepted pauses are the only
        // requests.
        EXPECT_EQ((std::vector<std::string>{pause, pause}), api.backgroundActivityLog);
    }
    EXPECT_EQ((std::vector<std::string>{pause, pause, resume}), api.backgroundActivityLog);
}

// A controller with no interface is counted as paused by this guard, but no request is sent and it
// is never marked paused.
TEST_F(FlashTaskTest, BackgroundActivityWithoutInterfaceCountsButSendsNothing) {
    devicetest::TestController bare(controllerId + "-bare", nullptr, "1.00");
    {
        FlashTask::BackgroundActivityControl guard(&bare);
        EXPECT_EQ(1, FlashTask::pauseCounts[bare.getId()]);
        EXPECT_FALSE(FlashTask::pausedControllers[bare.getId()]);
    }
    EXPECT_EQ(0, FlashTask::pauseCounts[bare.getId()]);
    EXPECT_TRUE(api.backgroundActivityLog.empty());
}

// A task the pool let go while it held its controller's pause lock (inside
// the pause request, which never returned) keeps it: the next pauser of that
// controller neither waits for ever nor counts or sends anything; once the
// lost task is back and gone, pausing works again.
TEST_F(FlashTaskTest, APauseBehindALostPauseOfItsControllerFailsAtOnce) {
    using Guard = FlashTask::BackgroundActivityControl;
    // Its pause waits where the request would, holding the lock.
    heldflash::LetGoThread lost(
        [&](heldflash::LetGoThread& self) { Guard guard(&controller, [&]() { self.held(); }); });
    // The lost thread is now inside its guard's pause, at the callback, holding that controller's
    // pause lock.
    ASSERT_TRUE(lost.isHolding());
    lost.letGo();
    const std::int32_t countBefore = FlashTask::pauseCounts[controllerId];
    api.backgroundActivityLog.clear();
    // The next pauser throws at once instead of waiting for the held lock, and changes neither the
    // count nor the API log.
    EXPECT_THROW(Guard{&controller}, Guard::ControllerHeldException);
    EXPECT_EQ(countBefore, FlashTask::pauseCounts[controllerId]);
    EXPECT_TRUE(api.backgroundActivityLog.empty());

    // Once the lost thread has finished, a new guard pauses and resumes as usual.
    lost.finish();
    api.backgroundActivityLog.clear();
    { Guard again(&controller); }
    EXPECT_EQ((std::vector<std::string>{"pause " + controllerId, "resume " + controllerId}),
              api.backgroundActivityLog);
}

// A task with no devices touches no controller, reports status 0 with an empty message and still
// ends.
TEST_F(FlashTaskTest, BackgroundActivityOfAnEmptyTaskIsUntouched) {
    // The whole map is copied because it is process-wide and already holds other tests' entries.
    const auto counts = FlashTask::pauseCounts;
    ScriptedTask& t = makeTask(0);
    t.run();
    EXPECT_EQ(counts, FlashTask::pauseCounts);
    EXPECT_TRUE(api.backgroundActivityLog.empty());
    EXPECT_EQ(0, t.getStatus());
    EXPECT_EQ("", t.getStatusMessage());
    EXPECT_TRUE(t.hasEnded());
}

// ---- interrupts --------------------------------------------------------------------

TEST(FlashTaskInterrupt, HandlerSetsTheFlagAndInstallingClearsIt) {
    // Installing the handler clears a flag left set. A raised SIGINT sets it to 1 and prints the
    // notice on stderr; removing the handler clears it again.
    FlashTask::interruptRequested = 1;
    FlashTask::installInterruptHandler();
    EXPECT_EQ(0, FlashTask::interruptRequested);
    testing::internal::CaptureStderr();
    std::raise(SIGINT);
    const std::string notice = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, FlashTask::interruptRequested);
    EXPECT_EQ("\nInterrupt detected, please wait while any active flash operations complete...\n",
              notice);
    FlashTask::removeInterruptHandler();
    EXPECT_EQ(0, FlashTask::interruptRequested);
}

} // namespace
