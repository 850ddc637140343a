#include "Source/Inf.h"
#include "platform/EnvironmentVariables.h"
#include "tests/Source/SourceTestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// INF file lists over the real file calls: what the system answers for a
// folder where a file is named and for a file copied onto itself.

namespace {

namespace fs = std::filesystem;

std::string windowsPath(const fs::path& p) {
    std::string s = p.string();
    for (auto& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

class Win32InfTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = sourcetest::makeTempDir("win32inf");
        dest = dir / "dest";
        fs::create_directories(dest);
        sourcetest::writeFile(dir / "vtsim.sys", "new driver");
        // The INF names its folders by directory id: the test's folder
        // stands for the program files folder.
        hadProgramFiles = platform::getEnvironmentVariable(u"ProgramFiles", programFiles);
        const std::string own = windowsPath(dir);
        const std::u16string value(own.begin(), own.end());
        platform::setEnvironmentVariable(u"ProgramFiles", &value);
    }
    void TearDown() override {
        platform::setEnvironmentVariable(u"ProgramFiles",
                                         hadProgramFiles ? &programFiles : nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Installs section Inst of an INF whose files go to the folder the
    // DestinationDirs fields name.
    int install(const std::string& destination, const std::string& lines, int& reboot) {
        sourcetest::writeFile(dir / "test.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
                                                "[DestinationDirs]\r\nDefaultDestDir = " +
                                                    destination + "\r\n[Inst]\r\n" + lines);
        const std::string inf = windowsPath(dir / "test.inf");
        CInf file(std::u16string(inf.begin(), inf.end()).c_str());
        EXPECT_EQ(1, file.IsOpen());
        reboot = -1;
        const int result = file.InstallSection(u"Inst", &reboot, 0);
        EXPECT_EQ(0, file.IsRebootNeeded());
        return result;
    }

    // The entries of the destination folder other than the given one.
    size_t othersIn(const fs::path& folder, const std::string& except) {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            n += e.path().filename().string() != except;
        return n;
    }

    fs::path dir, dest;
    std::u16string programFiles;
    bool hadProgramFiles = false;
};

TEST_F(Win32InfTest, FolderInPlaceOfAFileFails) {
    struct Case {
        const char* name;
        const char* folder;
        const char* lines;
    } cases[] = {
        {"copy target", "vtsim.sys", "CopyFiles = Driver.Files\r\n[Driver.Files]\r\nvtsim.sys\r\n"},
        {"deleted entry", "vtgone.sys", "DelFiles = Old.Files\r\n[Old.Files]\r\nvtgone.sys\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fs::create_directories(dest / k.folder);
        int reboot = -1;
        EXPECT_EQ(0, install("16422, dest", k.lines, reboot));
        EXPECT_EQ(0, reboot);
        EXPECT_TRUE(fs::is_directory(dest / k.folder));
        EXPECT_EQ(0u, othersIn(dest, k.folder)) << "nothing staged beside it";
        fs::remove_all(dest / k.folder);
    }
}

TEST_F(Win32InfTest, FileCopiedOntoItselfCountsAsCopied) {
    int reboot = -1;
    EXPECT_EQ(
        1, install("16422", "CopyFiles = Driver.Files\r\n[Driver.Files]\r\nvtsim.sys\r\n", reboot));
    EXPECT_EQ(0, reboot);
    EXPECT_EQ("new driver", sourcetest::readFile(dir / "vtsim.sys"));
    EXPECT_FALSE(fs::exists(dir / "vtsim~1.sys"));
}

} // namespace
