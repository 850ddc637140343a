/*
 * Writes a small INF into a fresh temporary folder and opens it in SetUp. The tests check line
 * lookup, field access, section listing and the CInf reader against it. TearDown closes the INF
 * and deletes the folder.
 */
#include "platform/InfFile.h"
#include "Source/Inf.h"
#include "tests/Source/SourceTestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// One INF read through the platform layer: the simulated reader and the
// system's SetupAPI must answer alike.

namespace {

// The fixture holds each case the tests probe: a trailing comment, two CopyFiles keys that differ
// in case, empty and quoted fields, a hexadecimal number, and a %Desc% string whose quoted value
// holds a comma.
const char kInf[] = "[Version]\r\n"
                    "Signature = \"$Windows NT$\"\r\n"
                    "Class = SCSIAdapter ; a comment\r\n"
                    "ClassGUID = {4D36E97B-E325-11CE-BFC1-08002BE10318}\r\n"
                    "\r\n"
                    "[Inst]\r\n"
                    "CopyFiles = Files.A, Files.B\r\n"
                    "AddReg = Reg\r\n"
                    "copyfiles = Files.C\r\n"
                    "\r\n"
                    "[Files.A]\r\n"
                    "drv.sys,,,0x10\r\n"
                    "\"two words.txt\", src.txt\r\n"
                    "\r\n"
                    "[Inst.Services]\r\n"
                    "AddService = vtsim, 0x00000002, Svc\r\n"
                    "\r\n"
                    "[Svc]\r\n"
                    "StartType = 3\r\n"
                    "DisplayName = %Desc%\r\n"
                    "\r\n"
                    "[Strings]\r\n"
                    "Desc = \"Simulated, adapter\"\r\n";

class InfFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = sourcetest::makeTempDir("inf");
        sourcetest::writeFile(dir / "fixture.inf", kInf);
        path = (dir / "fixture.inf").u16string();
        // The setup functions are given a backslash path, so any forward slash from the host path
        // is turned round.
        for (auto& c : path)
            if (c == u'/')
                c = u'\\';
        uint32_t error = 0;
        inf = platform::setupOpenInfFile(path, platform::kInfStyleWin4, error);
        ASSERT_NE(nullptr, inf) << error;
    }
    void TearDown() override {
        // The INF is closed before its folder is removed, since an open file can block its
        // deletion.
        platform::setupCloseInfFile(inf);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::u16string field(const platform::InfContext& c, uint32_t index) {
        std::u16string v;
        // EXPECT rather than ASSERT: a missing field yields an empty string and the test goes on,
        // with the index in the message.
        EXPECT_TRUE(platform::setupGetStringField(c, index, v)) << index;
        return v;
    }

    std::filesystem::path dir;
    std::u16string path;
    platform::InfHandle inf = nullptr;
};

TEST_F(InfFileTest, LinesAndFields) {
    platform::InfContext c;
    const std::u16string cls(u"CLASS");
    // Section and key names match without regard to case: "version" and "CLASS" find [Version] and
    // Class.
    ASSERT_TRUE(platform::setupFindFirstLine(inf, u"version", &cls, c));
    EXPECT_EQ(u"Class", field(c, 0));
    EXPECT_EQ(u"SCSIAdapter", field(c, 1)) << "the comment is not part of the field";
    // Field 0 is the key, and the field count leaves it out, so "Class = SCSIAdapter" counts 1.
    EXPECT_EQ(1u, platform::setupGetFieldCount(c));

    const std::u16string copyFiles(u"CopyFiles");
    ASSERT_TRUE(platform::setupFindFirstLine(inf, u"Inst", &copyFiles, c));
    EXPECT_EQ(2u, platform::setupGetFieldCount(c));
    EXPECT_EQ(u"Files.B", field(c, 2));
    // The search resumes after the current line and also matches "copyfiles"; passing c as both
    // start and result is allowed.
    ASSERT_TRUE(platform::setupFindNextMatchLine(c, copyFiles, c));
    EXPECT_EQ(u"Files.C", field(c, 1));
    EXPECT_FALSE(platform::setupFindNextMatchLine(c, copyFiles, c));

    ASSERT_TRUE(platform::setupFindFirstLine(inf, u"Files.A", nullptr, c));
    // The line has no key, so its four comma-separated values are fields 1 to 4; field 4, "0x10",
    // reads as 16.
    EXPECT_EQ(4u, platform::setupGetFieldCount(c));
    int32_t flags = 0;
    EXPECT_TRUE(platform::setupGetIntField(c, 4, flags));
    EXPECT_EQ(0x10, flags);
    std::u16string none;
    // An empty field between commas reads as an empty string; field 5 is past the end and fails.
    EXPECT_TRUE(platform::setupGetStringField(c, 2, none));
    EXPECT_EQ(u"", none);
    EXPECT_FALSE(platform::setupGetStringField(c, 5, none));
    ASSERT_TRUE(platform::setupFindNextLine(c, c));
    EXPECT_EQ(u"two words.txt", field(c, 1));
    EXPECT_EQ(u"src.txt", field(c, 2));
    EXPECT_FALSE(platform::setupFindNextLine(c, c));

    const std::u16string name(u"DisplayName");
    ASSERT_TRUE(platform::setupFindFirstLine(inf, u"Svc", &name, c));
    // %Desc% is replaced from [Strings], and the quotes keep the comma inside the value.
    EXPECT_EQ(u"Simulated, adapter", field(c, 1)) << "the string, quotes removed";

    EXPECT_EQ(2, platform::setupGetLineCount(inf, u"Files.A"));
    EXPECT_EQ(-1, platform::setupGetLineCount(inf, u"Absent"));
    EXPECT_FALSE(platform::setupFindFirstLine(inf, u"Absent", nullptr, c));
}

TEST_F(InfFileTest, SectionNamesAndTheInfReader) {
    // Section names come back once each, in file order.
    EXPECT_EQ((std::vector<std::u16string>{u"Version", u"Inst", u"Files.A", u"Inst.Services",
                                           u"Svc", u"Strings"}),
              platform::iniSectionNames(path, 16384));
    CInf reader(path.c_str());
    ASSERT_EQ(1, reader.IsOpen());
    EXPECT_EQ(std::u16string(u"SCSIAdapter"), reader.GetClass());
    char16_t service[16] = {};
    // With a null first argument the reader still finds the service named in [Inst.Services], and
    // StartType 3 in [Svc], the section that line points to.
    EXPECT_EQ(1, reader.GetServiceName(nullptr, service, 16));
    EXPECT_EQ(std::u16string(u"vtsim"), std::u16string(service));
    int start = 0;
    EXPECT_EQ(1, reader.GetServiceStartType(nullptr, &start));
    EXPECT_EQ(3, start);

    uint32_t error = 0;
    EXPECT_EQ(nullptr,
              platform::setupOpenInfFile(path + u".absent", platform::kInfStyleWin4, error));
    EXPECT_NE(0u, error);
}

} // namespace
