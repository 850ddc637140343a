/*
 * Checks CCmpLog2 on a simulated machine whose system drive "C" is a temporary folder. The log
 * folder is zlksystem\log below that drive, and Open creates zlksetup.log there or appends to an
 * existing one. EnableVerbose before Open adds zlksetup.verbose.log, and Write routes each line to
 * the normal log, the verbose log or both by its level. The files are read whole after Close or
 * after the log leaves scope.
 */
#include "Source/CmpLog2.h"

#include "platform/EnvironmentVariables.h"
#include "sim/Machine.h"
#include "tests/Source/SourceTestFiles.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

// The framework logs on a simulated machine whose system drive is a folder
// of the test's own, so that the files can be read whole.

namespace {

class SimLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing this variable before and after each test keeps a value set in one test from
        // reaching the next.
        platform::setEnvironmentVariable(u"CMPLOG2_VERBOSE_FILENAME", nullptr);
        dir = sourcetest::makeTempDir("simlog");
        drive = dir / "C";
        sourcetest::writeFile(dir / "m.json",
                              "{\"name\": \"log\", \"os\": {\"systemDrive\": \"C\"}}");
        sim::Machine::load((dir / "m.json").string());
    }
    void TearDown() override {
        sim::Machine::unload();
        platform::setEnvironmentVariable(u"CMPLOG2_VERBOSE_FILENAME", nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path dir, drive;
};

TEST_F(SimLogTest, FilesAppearUnderTheSystemDrive) {
    CCmpLog2 log;
    EXPECT_EQ(sourcetest::u16(drive) + u"\\zlksystem\\log\\", std::u16string(log.GetLogFolder()));
    log.EnableVerbose();
    ASSERT_EQ(0, log.Open());
    // Level 3 with a source path and line writes the plain text to the normal log, and to the
    // verbose log a "[hh:mm:ss]::basecomp.cpp[12]" header using only the file name. Level 0 with
    // no source goes to the normal log only.
    log.Write(3, 0, u"/src/Source/basecomp.cpp", 12, u"Initializing installer DLL\r\n");
    log.Write(0, 0, nullptr, 0, u"engine line\r\n");
    log.Close();
    const auto folder = drive / "zlksystem" / "log";
    EXPECT_EQ("Initializing installer DLL\r\nengine line\r\n",
              sourcetest::readFile(folder / "zlksetup.log"));
    const std::string verbose = sourcetest::readFile(folder / "zlksetup.verbose.log");
    EXPECT_TRUE(std::regex_match(
        verbose, std::regex(R"(\[\d\d:\d\d:\d\d\]::basecomp\.cpp\[12\] Initializing installer DLL)"
                            "\r\n")))
        << verbose;
}

// Without EnableVerbose no verbose file is made. Writes append to the earlier text without a
// separator, so two level-4 writes build one line.
TEST_F(SimLogTest, AnExistingLogIsAppendedTo) {
    const auto folder = drive / "zlksystem" / "log";
    std::filesystem::create_directories(folder);
    sourcetest::writeFile(folder / "zlksetup.log", "earlier run\r\n");
    {
        CCmpLog2 log;
        ASSERT_EQ(0, log.Open());
        log.Write(4, 0, nullptr, 0, u"Initiating installation... ");
        log.Write(4, 0, nullptr, 0, u"Done.\r\n");
    }
    EXPECT_EQ("earlier run\r\nInitiating installation... Done.\r\n",
              sourcetest::readFile(folder / "zlksetup.log"));
    EXPECT_FALSE(std::filesystem::exists(folder / "zlksetup.verbose.log"));
}

// Per level: 0 writes normal only; 1 verbose with a header; 2 verbose plain; 3 both, with a header
// in verbose; 4 both plain; 5 and above nothing. The second argument 2 adds the "**ERROR** - "
// prefix.
TEST_F(SimLogTest, LevelTable) {
    struct Case {
        unsigned level;
        bool normal, verbose, header;
    } cases[] = {
        {0, true, false, false},
        {1, false, true, true},
        {2, false, true, false},
        {3, true, true, true},
        {4, true, true, false},
        {5, false, false, false},
        {0xFFFFFFFFu, false, false, false},
    };
    const auto folder = drive / "zlksystem" / "log";
    for (const auto& c : cases) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        CCmpLog2 log;
        log.EnableVerbose();
        ASSERT_EQ(0, log.Open());
        log.Write(c.level, 2, u"C:\\x\\f.cpp", 3, u"text\r\n");
        log.Close();
        const std::string normal = sourcetest::readFile(folder / "zlksetup.log");
        const std::string verbose = sourcetest::readFile(folder / "zlksetup.verbose.log");
        EXPECT_EQ(c.normal ? "**ERROR** - text\r\n" : "", normal) << c.level;
        if (!c.verbose)
            EXPECT_EQ("", verbose) << c.level;
        else if (!c.header)
            EXPECT_EQ("**ERROR** - text\r\n", verbose) << c.level;
        else
            EXPECT_TRUE(std::regex_match(
                verbose, std::regex(R"(\[[^\]]+\]::f\.cpp\[3\] \*\*ERROR\*\* - text)"
                                    "\r\n")))
                << c.level << ": " << verbose;
    }
}

// drive is dir / "C", and SetUp never created it, so the file takes the drive's place. Open
// returns LOG_OPEN_FAILED and a later Write returns 0.
TEST_F(SimLogTest, AFolderThatCannotBeCreatedFailsTheOpen) {
    // A file stands where the log folder should be.
    sourcetest::writeFile(drive.parent_path() / "C", "not a folder");
    CCmpLog2 log;
    EXPECT_EQ(CCmpLog2::LOG_OPEN_FAILED, log.Open());
    EXPECT_EQ(0, log.Write(4, 0, nullptr, 0, u"nowhere\r\n"));
}

} // namespace
