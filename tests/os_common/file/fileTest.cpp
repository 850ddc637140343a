#include "os_common/file/directory.h"
#include "os_common/file/fileHandler.h"
#include "os_common/file/fileUtils.h"
#include "sim/Machine.h"
#include "tests/fixtures/literalPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace FileManager;

namespace {

// A fresh folder per test, removed afterwards.
class FileTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::path(testing::TempDir()) / (std::string("cp-file-") + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string path(const std::string& name) const { return (folder / name).string(); }
    void create(const std::string& name, const std::string& content) {
        std::ofstream(folder / name, std::ios::binary) << content;
    }
    std::string content(const std::string& name) {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path folder;
};

TEST(StreamMode, IsChosenFromTheBitsFirstMatchWins) {
    struct Case {
        std::int32_t mode;
        const char* text;
    };
    for (const Case& c :
         {Case{34, "w"}, Case{5, "a+"}, Case{3, "w+"}, Case{0, ""}, Case{10, "wb"}, Case{1, "r"},
          Case{4, "a"}, Case{13, "a+b"}, Case{7, "a+"}, Case{9, "rb"}, Case{8, ""}}) {
        EXPECT_EQ(c.text, streamMode(c.mode)) << c.mode;
    }
}

TEST_F(FileTest, WritesReadsSeeksAndMeasures) {
    FileHandler file(path("data.bin").c_str(), ModeRead | ModeWrite | ModeBinary);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(-1, file.write("x"));
    ASSERT_TRUE(file.open(nullptr, -1));
    EXPECT_TRUE(file.isReadable());
    EXPECT_TRUE(file.isWritable());
    EXPECT_EQ(5, file.write("hello"));
    EXPECT_EQ(3, file.write(" wo", std::uint64_t{3}));
    EXPECT_EQ(-1, file.write(static_cast<const char*>(nullptr)));
    EXPECT_EQ(8, file.size());
    EXPECT_EQ(8, file.tell());
    EXPECT_EQ(0, file.seek(2, 1));
    EXPECT_EQ("llo wo", file.readAll());
    file.rewind();
    char buffer[4] = {};
    EXPECT_EQ(4, file.read(buffer, 4));
    EXPECT_EQ("hell", std::string(buffer, 4));
    EXPECT_EQ(0, file.seek(1, 0));
    EXPECT_EQ(" wo", file.readAll());
    EXPECT_EQ(-1, file.seek(-1, 1));
    EXPECT_EQ(-1, file.seek(0, 7));
    EXPECT_TRUE(file.close());
    EXPECT_FALSE(file.close());
    EXPECT_EQ(-1, file.size());
    EXPECT_EQ(-1, file.tell());
    EXPECT_EQ("", file.readAll());
    EXPECT_EQ("hello wo", content("data.bin"));
}

// A file of 4 GiB and 100 bytes (sparse: no data is written) measures all of
// its bytes in both builds, never its size modulo 2^32; a position that the
// 32-bit tell cannot hold is no position.
TEST_F(FileTest, SizesBeyondFourGibibytesAreMeasuredWhole) {
    const std::uint64_t size = (std::uint64_t{1} << 32) + 100;
    create("large.bin", "");
    fs::resize_file(folder / "large.bin", size);
    FileHandler file(path("large.bin").c_str(), ModeRead | ModeBinary);
    ASSERT_TRUE(file.open(nullptr, -1));
    EXPECT_EQ(static_cast<std::int64_t>(size), file.size());
    EXPECT_EQ(0, file.tell());
    EXPECT_EQ(0, file.seek(0, 2));
    EXPECT_EQ(-1, file.tell());
    EXPECT_TRUE(file.close());
}

#ifndef _WIN32 // native only: Windows has no always-full device like /dev/full
// A device that refuses every write for want of space: the bytes are only
// copied into the stream's buffer, and it is the flush that fails. Such a
// write must not be reported as complete.
TEST(FileHandlerFullVolume, AFailedFlushIsAFailedWrite) {
    FileHandler file("/dev/full", ModeWrite | ModeBinary);
    ASSERT_TRUE(file.open(nullptr, -1));
    EXPECT_LT(file.write("short text", std::uint64_t{10}), 10);
    EXPECT_EQ(0, file.write("short text"));
}
#endif

TEST_F(FileTest, AppendStartsAtTheEndAndASecondOpenIsRefused) {
    create("log.txt", "abc");
    FileHandler file(nullptr, 0);
    EXPECT_FALSE(file.open(path("log.txt").c_str(), 0));
    ASSERT_TRUE(file.open(path("log.txt").c_str(), ModeRead | ModeAppend | ModeBinary));
    EXPECT_EQ(3, file.tell());
    EXPECT_FALSE(file.open(path("other.txt").c_str(), ModeWrite));
    EXPECT_EQ(path("log.txt"), file.getPath());
    EXPECT_EQ(3, file.write("def"));
    file.close();
    EXPECT_EQ("abcdef", content("log.txt"));
    EXPECT_FALSE(fs::exists(folder / "other.txt"));

    // Write with truncate starts the file anew.
    ASSERT_TRUE(file.reopen(ModeWrite | ModeTruncate | ModeBinary));
    file.write("x");
    file.close();
    EXPECT_EQ("x", content("log.txt"));
}

TEST_F(FileTest, ReadIntoNullBufferThrows) {
    create("in.txt", "data");
    FileHandler file(path("in.txt").c_str(), ModeRead | ModeBinary);
    ASSERT_TRUE(file.open(nullptr, -1));
    try {
        file.read(nullptr, 4);
        FAIL();
    } catch (const IOBase::InvalidNullBufferException& e) {
        EXPECT_EQ("Cannot read/write from/to a NULL buffer\n\tWhen reading from " + path("in.txt"),
                  std::string(e.what()));
    }
    // The interface's own read (everything, cut to the count) refuses it too.
    FileInterface& base = file;
    EXPECT_THROW(base.FileInterface::read(nullptr, 1), IOBase::InvalidNullBufferException);
    char two[2];
    EXPECT_EQ(2, base.FileInterface::read(two, 2));
    EXPECT_EQ("da", std::string(two, 2));
}

TEST_F(FileTest, AFileDeletedAfterOpeningIsNoLongerOpen) {
    FileHandler file(path("gone.txt").c_str(), ModeWrite | ModeBinary);
    ASSERT_TRUE(file.open(nullptr, -1));
    EXPECT_EQ(4, file.write("text"));
    const bool deleted = deleteFile(path("gone.txt"));
#ifdef _WIN32
    // Windows does not delete a file that a process holds open, so the file
    // cannot disappear behind the handler's back there.
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(file.isOpen());
#else
    ASSERT_TRUE(deleted);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(-1, file.write("more"));
    EXPECT_EQ(-1, file.write("more", std::uint64_t{4}));
    EXPECT_FALSE(file.close());
#endif
}

TEST_F(FileTest, PathsWithEitherSeparatorReachTheSameFile) {
    fs::create_directories(folder / "sub");
    const std::string backslashed = folder.string() + "\\sub\\f.txt";
    FileHandler file(backslashed.c_str(), ModeWrite | ModeBinary);
    ASSERT_TRUE(file.open(nullptr, -1));
    file.write("x");
    file.close();
    EXPECT_TRUE(fs::exists(folder / "sub" / "f.txt"));
    EXPECT_TRUE(fileExists(folder.string() + "/sub/f.txt"));
    EXPECT_TRUE(fileExists(backslashed));
    EXPECT_FALSE(fileExists(folder.string() + "/sub"));
    EXPECT_FALSE(fileExists(folder.string() + "/sub/missing.txt"));
    EXPECT_FALSE(fileExists(""));
    EXPECT_FALSE(deleteFile(folder.string() + "/sub/missing.txt"));
    EXPECT_TRUE(deleteFile(folder.string() + "/sub/f.txt"));
    EXPECT_FALSE(fs::exists(folder / "sub" / "f.txt"));
}

// A name from a package or a command line names a file of its folder only
// when nothing in it leads elsewhere: a folder part, a drive, a dot or blank
// at its end (the system reads the name without them: another file, or the
// folder itself), or a name it reads as a device in any folder (the console,
// a port), whatever its case, extension or trailing blanks.
TEST(PathFunctions, APlainFileNameLeadsNowhereElse) {
    struct Case {
        const char* name;
        bool plain;
    };
    for (const Case& c : {Case{"image.bin", true},
                          Case{"CONSOLE.bin", true},
                          Case{"COM10", true},
                          Case{"nul_x.bin", true},
                          Case{"a..b", true},
                          Case{"", false},
                          Case{"../image.bin", false},
                          Case{"sub\\image.bin", false},
                          Case{"C:image.bin", false},
                          Case{" . .", false},
                          Case{"CON", false},
                          Case{"nul.bin", false},
                          Case{"Com1.BIN", false},
                          Case{"LPT9 .bin", false},
                          Case{"conout$", false},
                          Case{"AUX.tar.gz", false},
                          Case{"COM\xC2\xB2.bin", false},
                          Case{"image.bin.", false},
                          Case{"image.bin ", false},
                          Case{"image. bin", true}}) {
        EXPECT_EQ(c.plain, isPlainFileName(c.name)) << c.name;
    }
}

TEST(PathFunctions, JoinNormaliseAndBaseName) {
    EXPECT_EQ("C:\\\\log", joinPath(3, "C:", nullptr, "log"));
    EXPECT_EQ("C:\\zlksystem\\log", joinPath(3, "C:", "zlksystem", "log"));
    EXPECT_EQ("\\", joinPath(0));
    EXPECT_EQ("only", joinPath(1, "only"));
    EXPECT_EQ("a\\b\\c", normalisePath("a/b\\c"));
    struct Case {
        const char* path;
        const char* suffix;
        const char* base;
    };
    for (const Case& c : {Case{"a/b/c.xml", ".xml", "c"}, Case{"a/b/c.xml", ".bin", "c.xml"},
                          Case{"a\\b\\", "", ""}, Case{"", ".xml", ""},
                          Case{"c.xml.xml", ".xml", "c.xml"}, Case{"a/b/c", "", "c"}}) {
        EXPECT_EQ(c.base, getBaseName(c.path, c.suffix)) << c.path << " " << c.suffix;
    }
}

std::vector<std::string> list(Directory& directory) {
    std::vector<std::string> names;
    std::string name;
    while (directory.next(name)) {
        names.push_back(name);
    }
    EXPECT_EQ("", name);
    return names;
}

// In the system's order, letter case aside, as the framework lists the
// folder too: the first package or image file that matches is the same file
// for both.
TEST_F(FileTest, DirectoryListsEveryEntryInNameOrder) {
    create("b.txt", "");
    create("cp000001.xml", "");
    create("CP000002.xml", "");
    create("CP123456.xml", "");
    create("B_.txt", "");
    fs::create_directories(folder / "a");
    Directory directory(folder.string().c_str());
    // "_" lies between the upper- and the lower-case letters: "B_" comes
    // after "B.", as it would in either case.
    const std::vector<std::string> expected = {
        ".", "..", "a", "b.txt", "B_.txt", "cp000001.xml", "CP000002.xml", "CP123456.xml"};
    EXPECT_EQ(expected, list(directory));
    std::string name;
    EXPECT_FALSE(directory.next(name));
    directory.restart();
    EXPECT_EQ(expected, list(directory));
}

TEST_F(FileTest, EmptyAndMissingFolders) {
    fs::create_directories(folder / "empty");
    Directory empty((folder.string() + "/empty").c_str());
    EXPECT_EQ((std::vector<std::string>{".", ".."}), list(empty));
    Directory missing((folder.string() + "\\missing").c_str());
    EXPECT_TRUE(list(missing).empty());
    EXPECT_FALSE(missing.open());
}

// Names outside ASCII, in both builds: the name a listing gives opens,
// measures and removes the same file, and the framework's 16-bit path of it
// names that file as well.
TEST_F(FileTest, NamesOutsideAsciiOpenTheFileTheListingNamed) {
    const std::vector<std::u16string> names = {
        u"fw\u00e9.bin",       // e with an acute accent
        u"fw\u2013\u5143.bin", // en dash and a CJK character
        u"fw\U0001D11E.bin",   // outside the basic plane
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::ofstream(folder / fs::path(names[i]), std::ios::binary) << std::string(i + 1, 'x');
    }
    Directory directory(folder.string().c_str());
    std::vector<std::string> listed = list(directory);
    listed.erase(listed.begin(), listed.begin() + 2);
    ASSERT_EQ(names.size(), listed.size());
    for (const std::string& name : listed) {
        SCOPED_TRACE(name);
        const std::string path = joinPath(2, folder.string().c_str(), name.c_str());
        EXPECT_TRUE(fileExists(path));
        FileHandler file(path.c_str(), ModeRead | ModeBinary);
        ASSERT_TRUE(file.open(nullptr, -1));
        const std::string bytes = file.readAll();
        file.close();
        ASSERT_FALSE(bytes.empty());
        // The listing named the file that was written under that name.
        const std::u16string& written = names[bytes.size() - 1];
        EXPECT_TRUE(fs::equivalent(folder / fs::path(written), hostPath(path)));
        EXPECT_TRUE(deleteFile(path));
        EXPECT_FALSE(fs::exists(folder / fs::path(written)));
    }
}

// Beside "fw.bin", names that end in a dot or a blank (made in the one form
// that keeps them on Windows), which Windows would read as "fw.bin": the
// listing hands out only names that open their own file, and such a name,
// opened, measured, removed or claimed, is its own file (natively) or
// nothing (Windows), never "fw.bin".
TEST_F(FileTest, ANameEndingInADotOrABlankNeverOpensAnotherFile) {
    const std::map<std::string, std::string> files = {
        {"fw.bin", "image"}, {"fw.bin.", "dot"}, {"fw.bin ", "blank"}};
    for (const auto& file : files) {
        std::ofstream(literalpath::in(folder, fs::path(file.first).u16string()), std::ios::binary)
            << file.second;
    }
    Directory directory(folder.string().c_str());
    std::vector<std::string> listed = list(directory);
    for (std::size_t i = 2; i < listed.size(); ++i) {
        FileHandler opened(path(listed[i]).c_str(), ModeRead | ModeBinary);
        ASSERT_TRUE(opened.open(nullptr, -1)) << listed[i];
        EXPECT_EQ(files.at(listed[i]), opened.readAll()) << listed[i];
    }
#ifdef _WIN32
    EXPECT_EQ((std::vector<std::string>{".", "..", "fw.bin"}), listed);
#else
    EXPECT_EQ((std::vector<std::string>{".", "..", "fw.bin", "fw.bin ", "fw.bin."}), listed);
#endif
    for (const char* name : {"fw.bin.", "fw.bin "}) {
        SCOPED_TRACE(files.at(name));
        FileHandler opened(path(name).c_str(), ModeRead | ModeBinary);
        if (opened.open(nullptr, -1)) {
            EXPECT_EQ(files.at(name), opened.readAll());
            opened.close();
        }
#ifdef _WIN32
        EXPECT_FALSE(fileExists(path(name)));
#else
        EXPECT_TRUE(fileExists(path(name)));
#endif
        deleteFile(path(name));
        EXPECT_EQ("image", content("fw.bin"));
    }
    createNewFile(path("new.bin."));
    EXPECT_FALSE(fs::exists(folder / "new.bin"));
    std::error_code ignored;
    for (const char16_t* name : {u"fw.bin.", u"fw.bin ", u"new.bin."}) {
        fs::remove(literalpath::in(folder, name), ignored);
    }
}

// The simulated machine maps drive letters to folders of its own.
TEST_F(FileTest, DriveLettersReachTheSimulatedMachinesDriveFolders) {
    const fs::path drive = folder / "C";
    fs::create_directories(drive / "zlksystem");
    const std::string machine = path("machine.json");
    create("machine.json",
           R"({"name":"files","os":{"systemDrive":")" + drive.generic_string() + R"("}})");
    sim::Machine::load(machine);

    FileHandler file("C:\\zlksystem\\note.txt", ModeWrite | ModeBinary);
    ASSERT_TRUE(file.open(nullptr, -1));
    file.write("x");
    file.close();
    EXPECT_TRUE(fs::exists(drive / "zlksystem" / "note.txt"));
    EXPECT_TRUE(fileExists("c:\\zlksystem\\note.txt"));
    EXPECT_EQ((folder / "D" / "tools").lexically_normal(),
              hostPath("D:\\tools").lexically_normal());
    sim::Machine::unload();
}

} // namespace
