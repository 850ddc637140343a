/*
 * Tests how a component logger fans one formatted message out to a callback, a file buffer and two
 * memory texts chosen by flag bits, and how it keeps per-category counts that become summary
 * sentences. The tests also cover a debug tracer that writes nothing until its switch is on, and
 * engineering log paths built from a folder, a component name and a clock. Log folders are checked
 * on the real system and on simulated machines loaded from JSON files, which must be unloaded
 * after each test so later tests see the real system.
 */
#include "os_common/logging/componentLogger.h"
#include "os_common/generic/stringUtils.h"
#include "os_common/logging/debugTracer.h"
#include "os_common/logging/logLocations.h"
#include "os_common/operating_system/environment.h"
#include "os_common/timing/commonTime.h"
#include "platform/OsInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "sim/Machine.h"

#include <filesystem>
#include <fstream>

namespace {

// Collects what the logger hands to the callback; each case clears it before logging.
std::string framework;
// Narrows each 16-bit character to a char, which keeps the ASCII test texts as they are.
void toFramework(const char16_t* text) {
    for (const char16_t* c = text; *c != 0; ++c) {
        framework += static_cast<char>(*c);
    }
}

// Bits 0x01, 0x02, 0x04 and 0x08 choose the callback, file buffer, first text and second text;
// 0x10 reaches the same three as 0x07 but not the second text.
TEST(ComponentLogger, FlagsChooseTheDestinations) {
    struct Case {
        std::int32_t flags;
        bool function, file, first, second;
    };
    const Case cases[] = {
        {0x00, false, false, false, false}, {0x01, true, false, false, false},
        {0x02, false, true, false, false},  {0x04, false, false, true, false},
        {0x08, false, false, false, true},  {0x07, true, true, true, false},
        {0x09, true, false, false, true},   {0x10, true, true, true, false},
    };
    for (const Case& c : cases) {
        // A fresh logger per case, so each comparison sees only this one call.
        ComponentLogger logger;
        framework.clear();
        logger.functionLogStream().setFunction(&toFramework);
        logger.log(c.flags, "text %d\n", c.flags);
        const std::string expected = "text " + std::to_string(c.flags);
        // The callback and the file buffer get "\r\n" line ends, while the two memory texts keep
        // "\n".
        EXPECT_EQ(c.function, framework == expected + "\r\n") << c.flags;
        EXPECT_EQ(c.file, logger.getFileStream().getBuffer() == expected + "\r\n") << c.flags;
        EXPECT_EQ(c.first, logger.getFirstText() == expected + "\n") << c.flags;
        EXPECT_EQ(c.second, logger.getSecondText() == expected + "\n") << c.flags;
    }
    ComponentLogger logger;
    // Even with every flag set, a null format leaves the file buffer and first text empty.
    logger.log(0x1F, nullptr);
    EXPECT_EQ("", logger.getFileStream().getBuffer());
    EXPECT_EQ("", logger.getFirstText());
}

// A worker given up after a time-out may still log while its replacement does.
TEST(ComponentLogger, ThreadsLoggingAtOnceKeepEveryLineOfTheMemoryStreams) {
    // Four workers of 200 lines each give 800 line feeds in each text only if no line is lost or
    // merged.
    ComponentLogger logger;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 200; ++i)
                logger.log(0x0C, "worker %d line %d\n", t, i);
        });
    for (auto& th : threads)
        th.join();
    for (const std::string& text : {logger.getFirstText(), logger.getSecondText()}) {
        EXPECT_EQ(800, std::count(text.begin(), text.end(), '\n'));
        EXPECT_NE(std::string::npos, text.find("worker 3 line 199\n"));
    }
}

TEST(ComponentLogger, CountsByCategory) {
    ComponentLogger logger;
    EXPECT_EQ(0, logger.getCount(3));
    // addCount returns the new total, so 0 + 2 gives 2 and then 2 - 1 gives 1.
    EXPECT_EQ(2, logger.addCount(3, 2));
    EXPECT_EQ(1, logger.addCount(3, -1));
    // takeCount returns the count and leaves the category at zero.
    EXPECT_EQ(1, logger.takeCount(3));
    EXPECT_EQ(0, logger.getCount(3));
    logger.addCount(0, 5);
    logger.clearCounts();
    EXPECT_EQ(0, logger.getCount(0));
}

// Categories 0 to 6 have a sentence each; a count of zero, or a category outside 0 to 6 such as 7
// or -1, gives an empty text.
TEST(ComponentLogger, CategoryTextsUseSingularForOne) {
    struct Case {
        std::int32_t category;
        std::int32_t count;
        const char* text;
    };
    const Case cases[] = {
        {0, 1, "1 flash attempt failed"},
        {0, 2, "2 flash attempts failed"},
        {1, 1, "Corvane opted to not flash 1 device"},
        {1, 3, "Corvane opted to not flash 3 devices"},
        {2, 2, "User opted to not flash 2 devices"},
        {3, 1, "1 new FW image has been activated"},
        {3, 4, "4 new FW images have been activated"},
        {4, 1, "Reboot needed to activate 1 new FW image"},
        {5, 2, "Power cycle needed to activate 2 new FW images"},
        {6, 1, "1 flash attempt failed due to user interrupt"},
        {6, 0, ""},
        {7, 5, ""},
        {-1, 5, ""},
    };
    for (const Case& c : cases) {
        ComponentLogger logger;
        logger.addCount(c.category, c.count);
        EXPECT_EQ(c.text, logger.getCategoryText(c.category)) << c.category << "/" << c.count;
    }
}

// Lines follow category order, not the order of the addCount calls, with category 7 left out and
// no line feed after the last line.
TEST(ComponentLogger, SummaryJoinsTheCountedCategoriesInOrder) {
    ComponentLogger logger;
    EXPECT_EQ("", logger.getSummary());
    logger.addCount(4, 1);
    logger.addCount(0, 2);
    logger.addCount(7, 9);
    EXPECT_EQ("2 flash attempts failed\nReboot needed to activate 1 new FW image",
              logger.getSummary());
}

// Keeps every text it is given and reports its length as written.
class RecordingSink : public PrintInterface {
public:
    std::int32_t write(const char* text) override {
        received += text;
        return static_cast<std::int32_t>(std::string(text).size());
    }
    using PrintInterface::write;
    std::string received;
};

TEST(DebugTracer, CountsTheAddedLineFeedAndTracesNothingWhileOff) {
    DebugTracer tracer;
    RecordingSink sink;
    DebugTracer::setTraceTarget(&sink);
    const std::string before = DebugTracer::getTraceBuffer();
    // The count includes one line feed: "abc" gives 4, "abc\n" also 4, "" gives 1, and null gives
    // 0.
    EXPECT_EQ(4, tracer.write("abc"));
    EXPECT_EQ(4, tracer.write("abc\n"));
    EXPECT_EQ(1, tracer.write(""));
    EXPECT_EQ(0, tracer.write(static_cast<const char*>(nullptr)));
    // While the switch is off, nothing reaches the sink or the trace buffer.
    EXPECT_EQ("", sink.received);
    EXPECT_EQ(before, DebugTracer::getTraceBuffer());

    // Switched on (which the component never does), every sink gets the text.
    DebugTracer::setTraceSwitch(true);
    // Stderr is captured because a switched-on tracer also writes there.
    testing::internal::CaptureStderr();
    tracer.printf("n=%d", 5);
    const std::string errors = testing::internal::GetCapturedStderr();
    // Switched off again before the checks, so no later write traces.
    DebugTracer::setTraceSwitch(false);
    EXPECT_EQ("n=5\n", sink.received);
    EXPECT_EQ("n=5\n", errors);
    EXPECT_EQ(before + "n=5\n", DebugTracer::getTraceBuffer());
    // setTraceTarget returns the target it replaces, and clearing it drops the pointer to this
    // stack object.
    EXPECT_EQ(&sink, DebugTracer::setTraceTarget(nullptr));
}

class FixedTime : public TimeInterface {
public:
    std::int64_t currentTime() const override { return 0; }
    // tm_year counts from 1900 and tm_mon from 0, so this is the 5th of March 2024 at 09:07:03.
    bool localTime(std::int64_t, std::tm& result) const override {
        result = std::tm{};
        result.tm_year = 124;
        result.tm_mon = 2;
        result.tm_mday = 5;
        result.tm_hour = 9;
        result.tm_min = 7;
        result.tm_sec = 3;
        return true;
    }
};

TEST(LogLocations, EngineeringLogIsNamedAfterComponentAndTime) {
    FixedTime clock;
    const CommonTime time(clock);
    // The name is the folder, a backslash, the component, an underscore and the time as
    // year_month_day_hour_minute_second, then ".log".
    EXPECT_EQ("C:\\zlksystem\\log\\CP012345_2024_03_05_09_07_03.log",
              Corvane::formatEngineeringLogPath("C:\\zlksystem\\log", "CP012345", time));
    // A path that does not fit 511 characters is cut, never overrun.
    const std::string longFolder(600, 'f');
    // A 600-character folder yields only its first 511 characters.
    EXPECT_EQ(longFolder.substr(0, 511),
              Corvane::formatEngineeringLogPath(longFolder, "CP012345", time));
    EXPECT_STREQ("zlksetup.log", Corvane::frameworkLogFileName);
}

TEST(LogLocations, LogFolderIsOnTheSystemDrive) {
    EXPECT_EQ(platform::systemDrive() + "\\zlksystem\\log", Corvane::getLogFolder());
}

// Joins the CP_TEST_FIXTURES folder with the machines subfolder and the given file name.
std::string fixture(const std::string& name) {
    return std::string(CP_TEST_FIXTURES) + "/machines/" + name;
}

// With the machine loaded, its drive is the fixture folder os-drive instead of the host's system
// drive.
TEST(LogLocations, TheSimulatedMachineNamesTheDrive) {
    sim::Machine::load(fixture("os-full.json"));
    std::string drive = fixture("os-drive");
#ifdef _WIN32
    // The Windows build names the machine's folders with its own separator.
    std::replace(drive.begin(), drive.end(), '/', '\\');
#endif
    EXPECT_EQ(drive + "\\zlksystem\\log", Corvane::getLogFolder());
    // Unloading returns later tests to the real system.
    sim::Machine::unload();
}

TEST(LogLocations, ADriveThatIsNoTextIsAnErrorOfTheMachineFile) {
    const std::string folder = testing::TempDir() + "cp-log-bad-drive";
    std::filesystem::create_directories(folder);
    const std::string machine = folder + "/machine.json";
    // Both the name and systemDrive are numbers here.
    std::ofstream(machine) << R"({"name": 5, "os": {"systemDrive": 7}})";
    try {
        // The machine is checked as it loads.
        sim::Machine::load(machine);
        ADD_FAILURE();
    } catch (const sim::MachineError& e) {
        const std::string what = e.what();
        // The error names the machine file and the offending key, on a single line.
        EXPECT_NE(std::string::npos, what.find(machine)) << what;
        EXPECT_NE(std::string::npos, what.find("systemDrive")) << what;
        EXPECT_EQ(std::string::npos, what.find('\n')) << what;
    }
    // Without a drive (and without a usable name) the drive is a folder of
    // its own under the temporary folder.
    std::ofstream(machine, std::ios::trunc) << R"({"name": 5, "os": {}})";
    sim::Machine::load(machine);
    // (Its host path has either build's separators.)
    std::string logFolder = Corvane::getLogFolder();
    std::replace(logFolder.begin(), logFolder.end(), '/', '\\');
    // Only the segment naming the simulated drive is checked, since the prefix is the host's
    // temporary folder.
    EXPECT_NE(std::string::npos, logFolder.find("\\cp-sim\\machine\\C\\zlksystem")) << logFolder;
    sim::Machine::unload();
    std::filesystem::remove_all(folder);
}

TEST(LogLocations, ABrokenMachineFileGivesOneLineNamingIt) {
    // The machine file to load is taken from CP_SIM_MACHINE once none is loaded, so the variable
    // is saved here and restored afterwards.
    auto& env = SystemInterface::environment();
    const std::string saved = env.exists("CP_SIM_MACHINE") ? env.get("CP_SIM_MACHINE") : "";
    const std::string broken = fixture("os-broken.json");
    env.set("CP_SIM_MACHINE", broken.c_str(), 1);
    // Unloading first makes getLogFolder load the broken file named by the variable.
    sim::Machine::unload();
    try {
        Corvane::getLogFolder();
        ADD_FAILURE();
    } catch (const std::exception& e) {
        const std::string what = e.what();
        EXPECT_NE(std::string::npos, what.find(broken)) << what;
        EXPECT_EQ(std::string::npos, what.find('\n')) << what;
    }
    // An empty saved value is restored by removing the variable.
    if (saved.empty()) {
        env.unset("CP_SIM_MACHINE");
    } else {
        env.set("CP_SIM_MACHINE", saved.c_str(), 1);
    }
    sim::Machine::unload();
}

} // namespace
