/*
 * Checks CCmpLog2: where its logs lie, which write levels reach the normal and the verbose log,
 * how severities mark a line, and how the verbose file is chosen through CMPLOG2_VERBOSE_FILENAME,
 * SetVerboseFile or EnableVerbose. Each fixture test begins and ends with that variable removed
 * and gets a fresh temporary folder for its verbose files, deleted afterwards.
 */
#include "Source/CmpLog2.h"

#include "platform/CodePage.h"
#include "platform/EnvironmentVariables.h"
#include "platform/HostPath.h"
#include "tests/Source/SourceTestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

// These tests write to the real normal log under the system drive (the
// simulated machine's in the native build). Other runs may append to it at
// the same time, so they look for lines with a token of their own.

namespace {

// A CCmpLog2 built while this variable names a file is verbose and writes to that file.
// SetVerboseFile writes the variable, so any log built later makes the same choice.
const std::u16string kVariable = u"CMPLOG2_VERBOSE_FILENAME";

std::u16string token() {
    // The counter keeps two tokens apart when the clock gives the same count twice, e.g. "t5000n0"
    // and "t5000n1".
    static int n = 0;
    std::string t = "t" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                    "n" + std::to_string(n++);
    return std::u16string(t.begin(), t.end());
}

std::string ansi(const std::u16string& s) {
    // The logs are written in the ANSI code page, so expected text is converted the same way
    // before it is searched for.
    return platform::toAnsiCodePage(s);
}

class CmpLog2Test : public ::testing::Test {
protected:
    void SetUp() override {
        dir = sourcetest::makeTempDir("log");
        // Removing the variable keeps a value from the environment or from an earlier test from
        // making a new log verbose.
        platform::setEnvironmentVariable(kVariable, nullptr);
    }
    void TearDown() override {
        platform::setEnvironmentVariable(kVariable, nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void useVerboseFile(const std::filesystem::path& p) {
        // Call this before constructing the CCmpLog2: the tests read IsVerbose and the verbose
        // path straight after construction and expect the variable's file.
        const std::u16string v = sourcetest::u16(p);
        ASSERT_TRUE(platform::setEnvironmentVariable(kVariable, &v));
    }
    std::string normalLog(const CCmpLog2& log) {
        return sourcetest::readFile(platform::hostPath(log.GetNormalPath()));
    }

    std::filesystem::path dir;
};

TEST_F(CmpLog2Test, LogsLieUnderTheSystemDrive) {
    CCmpLog2 log;
    const std::u16string folder =
        platform::expandEnvironmentStrings(u"%systemdrive%") + u"\\zlksystem\\log\\";
    EXPECT_EQ(folder, std::u16string(log.GetLogFolder()));
    EXPECT_EQ(folder + u"zlksetup.log", std::u16string(log.GetNormalPath()));
    EXPECT_EQ(folder + u"zlksetup.verbose.log", std::u16string(log.GetVerbosePath()));
    EXPECT_EQ(0, log.IsVerbose());
}

TEST_F(CmpLog2Test, LevelsChooseTheLogsAndSeveritiesMarkTheLines) {
    const auto verbosePath = dir / "verbose.log";
    useVerboseFile(verbosePath);
    CCmpLog2 log;
    EXPECT_EQ(1, log.IsVerbose());
    EXPECT_EQ(sourcetest::u16(verbosePath), std::u16string(log.GetVerbosePath()));
    ASSERT_EQ(0, log.Open());
    const std::u16string t = token();
    // Traced through this test: level 0 goes to the normal log only, 1 and 2 to the verbose log
    // only, and 3 and 4 to both. Levels 1 and 3 add a "[time]::file[line] " header with the folder
    // stripped, even with no file ("::[0]"); 2 and 4 add none. Severities 1, 2 and 3 add WARNING,
    // ERROR and CRITICAL, while 0 and 9 add nothing.
    log.Write(0, 0, u"C:\\src\\basecomp.cpp", 5, u"normal only %s\r\n", t.c_str());
    log.Write(1, 1, u"C:\\src\\basecomp.cpp", 7, u"verbose header %s\r\n", t.c_str());
    log.Write(2, 3, u"basecomp.cpp", 8, u"verbose plain %s\r\n", t.c_str());
    log.Write(3, 2, u"C:\\dev\\Source\\pkgdef.cpp", 42, u"Failed! %s\r\n", t.c_str());
    log.Write(4, 0, nullptr, 0, u"Done. %s\r\n", t.c_str());
    log.Write(3, 9, nullptr, 0, u"odd severity %s\r\n", t.c_str());
    // Level 5 is taken by neither log: Write returns 0 and the line appears nowhere.
    EXPECT_EQ(0, log.Write(5, 2, nullptr, 0, u"level five %s\r\n", t.c_str()));
    log.Close();

    const std::string tk = ansi(t);
    const std::string normal = normalLog(log);
    EXPECT_NE(std::string::npos, normal.find("normal only " + tk + "\r\n"));
    EXPECT_NE(std::string::npos, normal.find("**ERROR** - Failed! " + tk + "\r\n"));
    EXPECT_NE(std::string::npos, normal.find("Done. " + tk + "\r\n"));
    EXPECT_NE(std::string::npos, normal.find("odd severity " + tk + "\r\n"));
    EXPECT_EQ(std::string::npos, normal.find("verbose header " + tk));
    EXPECT_EQ(std::string::npos, normal.find("verbose plain " + tk));
    EXPECT_EQ(std::string::npos, normal.find("level five " + tk));

    const std::string verbose = sourcetest::readFile(verbosePath);
    const std::string time = R"(\[[^\]\r\n]+\])";
    // The whole verbose file must match from ^ to $, so it holds exactly these five lines in this
    // order; time stands for any bracketed text without a line break.
    const std::regex expected(
        "^" + time + "::basecomp\\.cpp\\[7\\] \\*\\*WARNING\\*\\* - verbose header " + tk + "\r\n" +
        "\\*\\*CRITICAL\\*\\* - verbose plain " + tk + "\r\n" + time +
        "::pkgdef\\.cpp\\[42\\] \\*\\*ERROR\\*\\* - Failed! " + tk + "\r\n" + "Done\\. " + tk +
        "\r\n" + time + "::\\[0\\] odd severity " + tk + "\r\n$");
    EXPECT_TRUE(std::regex_match(verbose, expected)) << verbose;
}

TEST_F(CmpLog2Test, WithoutSwitchOrVariableOnlyTheNormalLog) {
    CCmpLog2 log;
    ASSERT_EQ(0, log.IsVerbose());
    ASSERT_EQ(0, log.Open());
    const std::u16string t = token();
    // With verbose off, levels 1 and 2 are dropped rather than sent to the normal log.
    log.Write(1, 0, nullptr, 0, u"verbose one %s\r\n", t.c_str());
    log.Write(2, 0, nullptr, 0, u"verbose two %s\r\n", t.c_str());
    log.Write(4, 0, nullptr, 0, u"both %s\r\n", t.c_str());
    log.Close();
    const std::string tk = ansi(t);
    const std::string normal = normalLog(log);
    EXPECT_NE(std::string::npos, normal.find("both " + tk + "\r\n"));
    EXPECT_EQ(std::string::npos, normal.find("verbose one " + tk));
    const std::string verbose =
        sourcetest::readFile(platform::hostPath(log.GetVerbosePath())); // may not exist
    EXPECT_EQ(std::string::npos, verbose.find(tk));

    // "/verbose_log" turns it on with the default verbose file.
    log.EnableVerbose();
    EXPECT_EQ(1, log.IsVerbose());
}

TEST_F(CmpLog2Test, SetVerboseFilePassesThePathOn) {
    CCmpLog2 log;
    // A bare name is placed in the log folder, turns verbose on and is exported through the
    // variable.
    EXPECT_EQ(1, log.SetVerboseFile(u"child.verbose.log"));
    EXPECT_EQ(1, log.IsVerbose());
    const std::u16string expected = std::u16string(log.GetLogFolder()) + u"child.verbose.log";
    EXPECT_EQ(expected, std::u16string(log.GetVerbosePath()));
    std::u16string value;
    ASSERT_TRUE(platform::getEnvironmentVariable(kVariable, value));
    EXPECT_EQ(expected, value);
    CCmpLog2 child;
    EXPECT_EQ(1, child.IsVerbose());
    EXPECT_EQ(expected, std::u16string(child.GetVerbosePath()));
}

TEST_F(CmpLog2Test, AnEmptyVariableNamesNoVerboseFile) {
    const std::u16string empty;
    // An empty value counts as none: the log stays non-verbose and keeps the default verbose name.
    ASSERT_TRUE(platform::setEnvironmentVariable(kVariable, &empty));
    CCmpLog2 log;
    EXPECT_EQ(0, log.IsVerbose());
    EXPECT_EQ(std::u16string(log.GetLogFolder()) + u"zlksetup.verbose.log",
              std::u16string(log.GetVerbosePath()));
    log.EnableVerbose();
    EXPECT_EQ(1, log.IsVerbose());
}

TEST_F(CmpLog2Test, OtherTextIsWrittenAsItStands) {
    const auto verbosePath = dir / "data.log";
    useVerboseFile(verbosePath);
    CCmpLog2 log;
    ASSERT_EQ(0, log.Open());
    // A device's model or serial number may hold "%": it is data, not a format.
    log.WriteString(2, 0, nullptr, 0, u"model 100%d%s%n serial %%\r\n");
    std::u16string big(5000, u'x');
    big += u"\r\n";
    // Write with "%s" passes all 5002 units through, so a formatted line has no fixed length cap.
    log.Write(2, 0, nullptr, 0, u"%s", big.c_str());
    // Level 2 adds no header, so severity 1 gives only the "**WARNING** - " prefix seen in the
    // expected text.
    log.WriteString(2, 1, nullptr, 0, big.c_str());
    log.WriteString(2, 0, nullptr, 0, u"caf\u00E9\r\n");
    log.Close();
    // The verbose file is new in this test's folder, so its entire content can be compared.
    const std::string bigAnsi = std::string(5000, 'x') + "\r\n";
    EXPECT_EQ("model 100%d%s%n serial %%\r\n" + bigAnsi + "**WARNING** - " + bigAnsi +
                  ansi(u"caf\u00E9\r\n"),
              sourcetest::readFile(verbosePath));
}

TEST_F(CmpLog2Test, OpenFailsWhenAFileCannotBeOpened) {
    useVerboseFile(dir / "no-such-folder" / "verbose.log");
    CCmpLog2 log;
    EXPECT_EQ(CCmpLog2::LOG_OPEN_FAILED, log.Open());
    // The normal log opened and is written; the verbose one is skipped.
    const std::u16string t = token();
    // After the failed Open the normal log still takes lines and Write reports 1; after Close it
    // reports 0.
    EXPECT_EQ(1, log.Write(4, 0, nullptr, 0, u"still logged %s\r\n", t.c_str()));
    log.Close();
    EXPECT_NE(std::string::npos, normalLog(log).find("still logged " + ansi(t)));
    EXPECT_EQ(0, log.Write(4, 0, nullptr, 0, u"closed\r\n"));
}

TEST(CmpLog2Time, TimeTextIsShortAndBounded) {
    char16_t buf[256];
    // GetTimeText returns the units written without the terminator: a capacity of 3 leaves room
    // for 2, and a capacity of 0 writes nothing.
    int n = CCmpLog2::GetTimeText(buf, 256);
    EXPECT_GT(n, 4);
    EXPECT_LT(n, 256);
    char16_t tiny[3];
    EXPECT_EQ(2, CCmpLog2::GetTimeText(tiny, 3));
    EXPECT_EQ(0, CCmpLog2::GetTimeText(tiny, 0));
}

} // namespace
