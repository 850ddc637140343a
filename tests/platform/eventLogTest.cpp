#include "platform/EventLog.h"

#include <gtest/gtest.h>

#ifndef _WIN32 // native only: the simulated event log; windows tests its real backend

#include "sim/Machine.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// The simulated event log keeps the loaded machine's entries and appends each
// as one line to the system drive's Windows folder.
TEST(SimulatedEventLog, KeepsTheMachinesEntriesAndWritesOneLineEach) {
    const fs::path folder = fs::path(testing::TempDir()) / "cp-eventlog";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string drive = (folder / "C").string();
    std::ofstream(folder / "machine.json")
        << "{\"name\":\"eventlog\",\"os\":{\"systemDrive\":\"" + drive + "\"}}";
    sim::Machine::load((folder / "machine.json").string());

    platform::EventLog& log = platform::systemEventLog();
    platform::EventSource source = log.registerSource(u"DriveCorvane");
    ASSERT_NE(nullptr, source);
    // The text is the description itself, never a format.
    EXPECT_TRUE(log.report(source, platform::kEventLogSuccess, 0, 0, u"Drive %s at \u00e9"));
    EXPECT_TRUE(log.report(source, platform::kEventLogError, 1, 7, u"second"));
    const auto entries = platform::simulatedEventLogEntries();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(u"DriveCorvane", entries[0].source);
    EXPECT_EQ(u"Drive %s at \u00e9", entries[0].text);
    EXPECT_EQ(7u, entries[1].eventId);
    EXPECT_EQ(1, entries[1].category);

    std::ifstream file(folder / "C" / "Windows" / "eventlog.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ("DriveCorvane\t0\t0\tDrive %s at \xc3\xa9\nDriveCorvane\t1\t7\tsecond\n", text);

    EXPECT_TRUE(log.deregisterSource(source));
    EXPECT_FALSE(log.report(source, platform::kEventLogSuccess, 0, 0, u"gone"));
    EXPECT_FALSE(log.deregisterSource(source));

    // Another machine starts with an empty log.
    std::ofstream(folder / "other.json")
        << "{\"name\":\"other\",\"os\":{\"systemDrive\":\"" + drive + "\"}}";
    sim::Machine::load((folder / "other.json").string());
    EXPECT_TRUE(platform::simulatedEventLogEntries().empty());
    sim::Machine::unload();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace

#endif
