// The file calls of each build's own backend and names that end in a dot or a
// blank: Windows drops those from any path not in the "\\?\" form, so such a
// name would open the file of the shorter name. In the windows build these
// are the real calls (under wine); natively the simulated machine's, whose
// host takes every name as written.

#include "platform/Files.h"
#include "platform/FileInfo.h"
#include "platform/FileOps.h"
#include "platform/HostPath.h"
#include "tests/fixtures/literalPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(SystemNames, ANameEndingInADotOrABlankIsNotKeptAsWritten) {
    struct Case {
        const char16_t* path;
        bool kept;
    };
    for (const Case& c : {
             Case{u"", true},
             Case{u"fw.bin", true},
             Case{u"fw.bin.", false},
             Case{u"fw.bin ", false},
             Case{u"a..b", true},
             Case{u"...", false},
             Case{u".\\fw.bin", true},
             Case{u"..\\..\\fw.bin", true},
             Case{u"C:\\zlksystem\\log\\", true},
             Case{u"C:\\\\log", true},
             // A folder's name is reworked as well.
             Case{u"C:\\pkg.\\fw.bin", false},
             Case{u"C:/pkg /fw.bin", false},
             Case{u"\\\\server\\share\\fw.bin", true},
             Case{u"\\\\server\\share.\\fw.bin", false},
             // Only this exact form is passed on untouched.
             Case{u"\\\\?\\C:\\pkg.\\fw.bin.", true},
             Case{u"//?/C:/fw.bin.", false},
             Case{u"\\\\.\\C:\\fw.bin.", false},
         }) {
        const std::u16string path = c.path;
        EXPECT_EQ(c.kept, platform::namesKeptAsWritten(path))
            << std::string(path.begin(), path.end());
        const std::string narrow(path.begin(), path.end());
        EXPECT_EQ(c.kept, platform::namesKeptAsWritten(narrow)) << narrow;
    }
}

// "fw.bin" beside two files that only the "\\?\" form can make on Windows.
class SystemNamesFolder : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::path(testing::TempDir()) / (std::string("cp-names-") + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& file : files) {
            std::ofstream(literalpath::in(folder, file.first), std::ios::binary) << file.second;
        }
        for (const auto& file : files) {
            ASSERT_EQ(file.second, bytes(literalpath::in(folder, file.first)));
        }
    }
    void TearDown() override {
        std::error_code ignored;
        // Removed by the names they were made under: on Windows a removal of
        // the folder's entries by their plain paths would miss them.
        for (const char16_t* name : {u"fw.bin.", u"fw.bin ", u"new.bin.", u"dir."}) {
            fs::remove(literalpath::in(folder, name), ignored);
        }
        fs::remove_all(folder, ignored);
    }
    // The plain path, as the component builds it.
    std::u16string plain(const std::u16string& name) const {
        return folder.u16string() + u"\\" + name;
    }
    static std::string bytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::string bytes(std::FILE* file) {
        std::string read;
        char buffer[64];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            read.append(buffer, got);
        }
        std::fclose(file);
        return read;
    }

    fs::path folder;
    const std::map<std::u16string, std::string> files = {
        {u"fw.bin", "image"}, {u"fw.bin.", "dot"}, {u"fw.bin ", "blank"}};
};

TEST_F(SystemNamesFolder, AListedNameOpensTheFileItNames) {
    std::vector<fs::path> listed;
    ASSERT_TRUE(platform::listFolder(platform::hostPath(folder.u16string()), listed));
    std::vector<std::u16string> names;
    for (const fs::path& name : listed) {
        names.push_back(name.u16string());
        std::FILE* file = platform::openFile(platform::hostPath(plain(names.back())), "rb");
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(files.at(names.back()), bytes(file));
    }
#ifdef _WIN32
    EXPECT_EQ(std::vector<std::u16string>{u"fw.bin"}, names);
#else
    EXPECT_EQ((std::vector<std::u16string>{u"fw.bin", u"fw.bin ", u"fw.bin."}), names);
#endif
}

// Opened, measured, copied, removed or made by its plain path, such a name
// is itself (natively) or nothing (Windows), never "fw.bin".
TEST_F(SystemNamesFolder, ANameEndingInADotOrABlankNeverReachesAnotherFile) {
    for (const char16_t* name : {u"fw.bin.", u"fw.bin "}) {
        const std::u16string path = plain(name);
        SCOPED_TRACE(files.at(name));
        std::FILE* file = platform::openFile(platform::hostPath(path), "rb");
        if (file != nullptr) {
            EXPECT_EQ(files.at(name), bytes(file));
        }
        platform::FileFacts facts;
        if (platform::readFileFacts(path, facts)) {
            EXPECT_EQ(files.at(name).size(), facts.size);
        }
        if (platform::copyFile(path, plain(u"copy.bin"), false) == 0) {
            EXPECT_EQ(files.at(name), bytes(folder / "copy.bin"));
        }
        fs::remove(folder / "copy.bin");
#ifdef _WIN32
        EXPECT_EQ(nullptr, file);
        EXPECT_EQ(platform::FileKind::Missing, platform::fileKind(path));
#else
        EXPECT_NE(nullptr, file);
        EXPECT_EQ(platform::FileKind::File, platform::fileKind(path));
#endif
        platform::deleteFile(path);
        platform::removeFile(platform::hostPath(path));
        EXPECT_EQ("image", bytes(folder / "fw.bin"));
    }
    platform::createNewFile(plain(u"new.bin."));
    platform::makeFolder(platform::hostPath(plain(u"dir.")));
    EXPECT_FALSE(fs::exists(folder / "new.bin"));
    EXPECT_FALSE(fs::exists(folder / "dir"));
}

} // namespace
