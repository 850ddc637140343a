#include "tests/tesslib/TesslibSupport.h"

#include "os_dep_windows/threads/commonThread.h"
#include "platform/Folders.h"

#include "sim/Machine.h"

#include <regex>

namespace tesslibtest {
namespace {

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override { CSLDebug_CleanUp(); }
    void TearDown() override {
        CSLDebug_CleanUp();
        CSLSystem_SetOob(0);
    }

    void Init(const std::string& config) {
        folder.write("tesslibconf.ini", config);
        CSLDebug_Init();
    }
    std::string log(const std::string& name = "tesslibdebug.txt") const {
        return folder.read(name);
    }

    TempFolder folder;
};

std::string Here() {
    std::string here;
    platform::currentDirectoryA(here);
    return here;
}

TEST_F(DebugLogTest, ConfigurationFile) {
    std::filesystem::create_directories(folder.path / "logs");
    struct Case {
        const char* text;
        int level;
        const char* logPath; // "" when the path is left as it was
        std::uint8_t append;
        std::uint32_t mask;
    };
    const Case cases[] = {
        {"DEBUGLEVEL=2\nDEBUGDIR=logs\\\n", 2, "logs\\tesslibdebug.txt", 1, 0},
        {"DEBUGLEVEL=2\r\nDEBUGDIR=logs\r\n", 2, "logs\\tesslibdebug.txt", 1, 0},
        {"DEBUGLEVEL = 2\nDEBUGDIR=logs\n", 0, "logs\\tesslibdebug.txt", 1, 0},
        {"DEBUGLEVEL=3\nDEBUGDIR=logs\n", 0, "logs\\tesslibdebug.txt", 1, 0},
        {"#DEBUGLEVEL=2\nDEBUGDIR=logs\n", 0, "logs\\tesslibdebug.txt", 1, 0},
        {"DEBUGLEVEL=\nDEBUGLEVEL=2junk\nDEBUGDIR=logs\n", 2, "logs\\tesslibdebug.txt", 1, 0},
        {"DEBUGLEVEL=2\nDEBUGLEVEL2MASK=0x3\nDEBUGDIR=logs\n", 2, "logs\\tesslibdebug.txt", 1, 3},
        {"DEBUGLEVEL=2\nDEBUGLEVEL2MASK=010\nDEBUGDIR=logs\n", 2, "logs\\tesslibdebug.txt", 1, 8},
        {"OVERWRITE=1\nDEBUGLEVEL=1\nDEBUGDIR=logs\n", 1, "logs\\tesslibdebug.txt", 0, 0},
        {"OVERWRITE=2\nDEBUGLEVEL=1\nDEBUGDIR=logs\n", 1, "logs\\tesslibdebug.txt", 1, 0},
        {"DEBUGLEVEL=2\nDEBUGDIR=missing\n", 0, "", 1, 0},
        {"DEBUGLEVEL=0\n", 0, "", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string before = CSLDebug_GetLogPath();
        Init(c.text);
        EXPECT_EQ(CSLDebug_GetLevel(), c.level);
        EXPECT_EQ(CSLDebug_GetLogPath(), std::string(*c.logPath ? c.logPath : before.c_str()));
        EXPECT_EQ(CSLDebug_GetAppend(), c.append);
        EXPECT_EQ(CSLDebug_GetLevel2Mask(), c.mask);
    }
    // At level 1 without a folder the log goes to the current folder.
    Init("DEBUGLEVEL=1\n");
    EXPECT_EQ(CSLDebug_GetLogPath(), Here() + "\\tesslibdebug.txt");
    // Settings kept for the registry and the out-of-band transport.
    Init("OOB=1\nLIBPATH=C:\\lib\\x.dll\nROTATELOGSIZE=64\nOOBCOMMANDRETRYCOUNT=300\n");
    EXPECT_EQ(CSLSystem_GetOob(), 1);
    EXPECT_STREQ(CSLSystem_GetLibPath(), "C:\\lib\\x.dll");
    EXPECT_EQ(CSLDebug_GetRotateSize(), 64u);
    EXPECT_EQ(CSLDebug_GetOobSettings().commandRetryCount, 300);
}

// Lines are read whole, however long: a long comment never ends in a setting,
// and a long folder is taken as written. A line or a value too long for the
// settings is skipped with nothing taken from it.
TEST_F(DebugLogTest, LongConfigurationLines) {
    // A folder whose first 90 characters name another folder that exists.
    const std::string shortName(90, 'a');
    const std::string longName = shortName + std::string(40, 'b');
    std::filesystem::create_directories(folder.path / longName);
    std::filesystem::create_directories(folder.path / "logs");
    const std::string comment = "#" + std::string(98, 'x');
    const std::string longValue(1500, 'c');
    const std::string longLine = "DEBUGDIR=logs" + std::string(3000, ' ') + "x";
    struct Case {
        std::string text;
        int level;
        std::string logPath;
    };
    const Case cases[] = {
        {comment + "DEBUGLEVEL=2\nDEBUGDIR=logs\n", 0, "logs\\tesslibdebug.txt"},
        {comment + "DEBUGLEVEL=2\r\nDEBUGLEVEL=1\nDEBUGDIR=logs\n", 1, "logs\\tesslibdebug.txt"},
        {"DEBUGLEVEL=2\nDEBUGDIR=" + longName + "\n", 2, longName + "\\tesslibdebug.txt"},
        {"DEBUGLEVEL=2\nDEBUGDIR=" + longName, 2, longName + "\\tesslibdebug.txt"},
        // Too long for a folder: the earlier one stays.
        {"DEBUGLEVEL=2\nDEBUGDIR=logs\nDEBUGDIR=" + longValue + "\n", 2,
         "logs\\tesslibdebug.txt"},
        // A line past the longest one read: skipped whole, the next line is read.
        {"DEBUGLEVEL=2\nDEBUGDIR=" + longName + "\n" + longLine + "DEBUGLEVEL=1\n", 2,
         longName + "\\tesslibdebug.txt"},
        {longLine + "\nDEBUGLEVEL=1\nDEBUGDIR=logs\n", 1, "logs\\tesslibdebug.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 160));
        Init(c.text);
        EXPECT_EQ(CSLDebug_GetLevel(), c.level);
        EXPECT_EQ(CSLDebug_GetLogPath(), c.logPath);
    }
    // The other text settings refuse a value too long for them, too.
    Init("LIBPATH=C:\\lib\\x.dll\nOOB_DRIVER_NAME=drv\nLIBPATH=" + longValue +
         "\nOOB_DRIVER_NAME=" + longValue + "\n");
    EXPECT_STREQ(CSLSystem_GetLibPath(), "C:\\lib\\x.dll");
    EXPECT_STREQ(CSLDebug_GetOobSettings().driverName, "drv");
}

TEST_F(DebugLogTest, SettersRefuseBadValues) {
    Init("DEBUGLEVEL=1\nDEBUGDIR=.\n");
    EXPECT_EQ(CSLDebug_SetLevel(3), SL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(CSLDebug_SetAppend(2), SL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(CSLDebug_SetDebugDir("missing"), SL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(CSLDebug_GetLevel(), 1);
    EXPECT_EQ(CSLDebug_GetAppend(), 1);
    EXPECT_EQ(CSLDebug_GetLogPath(), std::string(".\\tesslibdebug.txt"));
}

TEST_F(DebugLogTest, ClassesWrittenByLevel) {
    struct Case {
        const char* config;
        std::uint32_t messageClass;
        bool written;
    };
    const Case cases[] = {
        {"DEBUGLEVEL=0\nDEBUGDIR=.\n", SL_LOG_ERROR, true},
        {"DEBUGLEVEL=0\nDEBUGDIR=.\n", SL_LOG_WARNING, true},
        {"DEBUGLEVEL=0\nDEBUGDIR=.\n", SL_LOG_TRACE, false},
        {"DEBUGLEVEL=0\nDEBUGDIR=.\n", SL_LOG_DETAIL, false},
        {"DEBUGLEVEL=1\nDEBUGDIR=.\n", SL_LOG_TRACE, true},
        {"DEBUGLEVEL=1\nDEBUGDIR=.\n", SL_LOG_ERROR, false},
        {"DEBUGLEVEL=2\nDEBUGDIR=.\n", SL_LOG_DETAIL, true},
        {"DEBUGLEVEL=2\nDEBUGLEVEL2MASK=0x3\nDEBUGDIR=.\n", SL_LOG_TRACE, false},
        {"DEBUGLEVEL=2\nDEBUGLEVEL2MASK=0x3\nDEBUGDIR=.\n", SL_LOG_DETAIL, false},
        {"DEBUGLEVEL=2\nDEBUGLEVEL2MASK=0x3\nDEBUGDIR=.\n", SL_LOG_WARNING, true},
        {"DEBUGLEVEL=2\nDISABLELOG=2\nDEBUGDIR=.\n", SL_LOG_ERROR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.config) + " class " + std::to_string(c.messageClass));
        std::filesystem::remove(folder.path / "tesslibdebug.txt");
        Init(c.config);
        SL_LOG(c.messageClass, "%s: marker %d", "Test", 7);
        EXPECT_EQ(log().find("Test: marker 7") != std::string::npos, c.written);
        CSLDebug_CleanUp();
    }
}

TEST_F(DebugLogTest, LineLayout) {
    Init("DEBUGLEVEL=2\nDEBUGDIR=.\n");
    SL_LOG(SL_LOG_ERROR, "%s: failed 0x%x", "SendDCMD", 0x8017);
    SL_LOG(SL_LOG_ERROR, "%s: %s", "Long", std::string(2000, 'x').c_str());
    const std::string text = log();
    const std::string id = std::to_string(CommonThread::getCurrentThreadId());
    const std::regex line("( +)[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}"
                          "\\.[0-9]{1,3} [0-9]{4} : " +
                          id + ": SendDCMD: failed 0x8017\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, line)) << text.substr(0, 200);
    EXPECT_EQ(m.position(0), 0);
    EXPECT_EQ(text.find(": " + id + ": "), 30u); // the time prefix fills 30 characters
    // A message is cut at 1023 characters.
    const std::size_t start = text.find("Long: ");
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(text.find('\n', start) - start, 1023u);
}

TEST_F(DebugLogTest, DumpLayout) {
    Init("DEBUGLEVEL=2\nDEBUGDIR=.\n");
    std::uint8_t bytes[18];
    for (int i = 0; i < 18; ++i)
        bytes[i] = static_cast<std::uint8_t>(i + 0xF0 - 16 * (i / 16));
    CSLDebug_Dump(SL_LOG_DUMP, "psp Dump", bytes, sizeof bytes);
    const std::string text = log();
    const std::string id = std::to_string(CommonThread::getCurrentThreadId());
    ASSERT_EQ(text[0], '\n');
    EXPECT_EQ(text.substr(33, std::string::npos),
              id + ": psp Dump; Length: 18\n"
                   "\n0000: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF "
                   "\n0010: F0 F1 \n\n");
    // Dumps are written at level 2 only, and not with DISABLELOG=1.
    for (const char* config :
         {"DEBUGLEVEL=1\nDEBUGDIR=.\n", "DEBUGLEVEL=2\nDISABLELOG=1\nDEBUGDIR=.\n",
          "DEBUGLEVEL=2\nDEBUGLEVEL2MASK=0x10\nDEBUGDIR=.\n"}) {
        std::filesystem::remove(folder.path / "tesslibdebug.txt");
        Init(config);
        CSLDebug_Dump(SL_LOG_DUMP, "psp Dump", bytes, sizeof bytes);
        EXPECT_FALSE(folder.exists("tesslibdebug.txt")) << config;
    }
}

TEST_F(DebugLogTest, OverwriteAtStart) {
    folder.write("tesslibdebug.txt", "old\n");
    Init("OVERWRITE=2\nDEBUGLEVEL=1\nDEBUGDIR=.\n");
    EXPECT_EQ(log(), "old\n");
    Init("OVERWRITE=1\nDEBUGLEVEL=1\nDEBUGDIR=.\n");
    EXPECT_FALSE(folder.exists("tesslibdebug.txt"));
}

TEST_F(DebugLogTest, LinesAfterCleanUpAreDropped) {
    Init("DEBUGLEVEL=2\nDEBUGDIR=.\n");
    CSLDebug_CleanUp();
    SL_LOG(SL_LOG_ERROR, "%s: late", "Test");
    EXPECT_FALSE(folder.exists("tesslibdebug.txt"));
}

// Fills the log past its limit and writes one more line.
void Grow(std::size_t bytes) {
    const std::string chunk(100, 'y');
    for (std::size_t n = 0; n < bytes; n += 150)
        SL_LOG(SL_LOG_ERROR, "%s: %s", "Fill", chunk.c_str());
}

TEST_F(DebugLogTest, RotationKeepsSevenCopiesAboveLevel0) {
    Init("DEBUGLEVEL=2\nROTATELOGSIZE=1\nDEBUGDIR=.\n");
    for (int round = 0; round < 10; ++round)
        Grow(1100);
    for (int k = 1; k <= 7; ++k)
        EXPECT_TRUE(folder.exists("tesslibdebug.txt." + std::to_string(k))) << k;
    EXPECT_FALSE(folder.exists("tesslibdebug.txt.8"));
    EXPECT_LE(log().size(), 1024u + 200u);
}

// Limits of 2 GiB and more, in kilobytes, are far above a small log: no
// line rotates it (a 32-bit product once gave a negative or zero limit).
TEST_F(DebugLogTest, LargeRotationLimitsKeepASmallLog) {
    for (const char* kilobytes : {"2097151", "2097152", "4194304", "4194305"}) {
        SCOPED_TRACE(kilobytes);
        std::filesystem::remove(folder.path / "tesslibdebug.txt");
        std::filesystem::remove(folder.path / "tesslibdebug.txt.1");
        Init(std::string("DEBUGLEVEL=2\nROTATELOGSIZE=") + kilobytes + "\nDEBUGDIR=.\n");
        Grow(600);
        EXPECT_FALSE(folder.exists("tesslibdebug.txt.1"));
        EXPECT_GT(log().size(), 500u);
        CSLDebug_CleanUp();
    }
}

TEST_F(DebugLogTest, RotationAtLevel0KeepsOneCopyThenGrows) {
    Init("DEBUGLEVEL=0\nDEBUGDIR=.\n");
    Grow(800);
    EXPECT_TRUE(folder.exists("tesslibdebug.txt.1"));
    const std::string first = log("tesslibdebug.txt.1");
    Grow(1500);
    // ".1" is never replaced, so the current file goes on growing.
    EXPECT_EQ(log("tesslibdebug.txt.1"), first);
    EXPECT_GT(log().size(), 1400u);
    EXPECT_FALSE(folder.exists("tesslibdebug.txt.2"));
}

#ifndef _WIN32 // native only: the Windows build's C++ library sees no symbolic links
// A link or a second hard link where the log or its copies live is never
// written, renamed or deleted, and a linked folder is not used.
TEST_F(DebugLogTest, LinksAreNotFollowed) {
    namespace fs = std::filesystem;
    fs::create_directories(folder.path / "real");
    folder.write("victim", "keep\n");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* config;
        std::function<void()> act;
    };
    auto logLine = [] { SL_LOG(SL_LOG_ERROR, "%s: line", "Test"); };
    const Case cases[] = {
        {"log is a symbolic link",
         [&] { fs::create_symlink(folder.path / "victim", folder.path / "tesslibdebug.txt"); },
         "DEBUGLEVEL=2\nDEBUGDIR=.\n", logLine},
        {"log has a second hard link",
         [&] { fs::create_hard_link(folder.path / "victim", folder.path / "tesslibdebug.txt"); },
         "DEBUGLEVEL=2\nDEBUGDIR=.\n", logLine},
        {"copy is a symbolic link",
         [&] {
             folder.write("tesslibdebug.txt", std::string(600, 'z'));
             fs::create_symlink(folder.path / "victim", folder.path / "tesslibdebug.txt.1");
         },
         "DEBUGLEVEL=0\nDEBUGDIR=.\n", logLine},
        {"deleted at start",
         [&] { fs::create_symlink(folder.path / "victim", folder.path / "tesslibdebug.txt"); },
         "OVERWRITE=1\nDEBUGLEVEL=1\nDEBUGDIR=.\n", [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* n : {"tesslibdebug.txt", "tesslibdebug.txt.1", "tesslibdebug.txt.2"})
            fs::remove(folder.path / n);
        c.arrange();
        Init(c.config);
        c.act();
        EXPECT_EQ(log("victim"), "keep\n");
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder.path / "tesslibdebug.txt")));
        CSLDebug_CleanUp();
    }
    // A debug folder that is itself a link is not written.
    fs::create_directory_symlink(folder.path / "real", folder.path / "linked");
    Init("DEBUGLEVEL=2\nDEBUGDIR=linked\n");
    logLine();
    EXPECT_TRUE(fs::is_empty(folder.path / "real"));
}
#endif

// Without a configuration file warnings and errors go to the Windows folder;
// a file there is read when the current folder has none.
TEST_F(DebugLogTest, WindowsFolder) {
    const std::string drive = (folder.path / "C").generic_string();
    folder.write("machine.json",
                 "{\"name\":\"tesslib\",\"os\":{\"systemDrive\":\"" + drive + "\"}}");
    sim::Machine::load((folder.path / "machine.json").string());
    CSLDebug_Init();
    EXPECT_EQ(CSLDebug_GetLevel(), 0);
    SL_LOG(SL_LOG_ERROR, "%s: failed", "Test");
    EXPECT_NE(folder.read("C/Windows/tesslibdebug.txt").find("Test: failed"), std::string::npos);

    folder.write("C/Windows/tesslibconf.ini", "DEBUGLEVEL=2\nDEBUGDIR=.\n");
    CSLDebug_Init();
    EXPECT_EQ(CSLDebug_GetLevel(), 2);
    EXPECT_EQ(CSLDebug_GetLogPath(), std::string(".\\tesslibdebug.txt"));
    sim::Machine::unload();
}

} // namespace
} // namespace tesslibtest
