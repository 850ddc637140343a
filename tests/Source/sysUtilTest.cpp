/*
 * Checks system helpers against the host itself, not the simulated machine, using registry keys,
 * WinPE detection, free disk space, file and folder helpers, the module folder, and CFileVersion's
 * reading and comparing of version records. Tests that create files use temporary folders and
 * remove them with error_code overloads, so a failed cleanup does not throw.
 */
#include "Source/SysUtil.h"
#include "Source/FileVersion.h"
#include "Source/RegistryKey.h"

#include "platform/HostPath.h"
#include "platform/Module.h"
#include "tests/Source/SourceTestFiles.h"

#include <gtest/gtest.h>

#include <string>

// What every Windows has, so these hold natively and under wine alike.

namespace {

using sourcetest::u16;

TEST(SystemHelpers, RegistryRootKeysOpen) {
    EXPECT_EQ(1, CRegistryKey(u"SOFTWARE").Exists());
    // The two-argument form names the root explicitly and asks only for read access.
    CRegistryKey control(platform::regLocalMachine(), u"SYSTEM\\CurrentControlSet\\Control");
    control.SetAccess(platform::kKeyRead);
    EXPECT_EQ(1, control.Exists());
    // A missing key and an empty path both give 0.
    EXPECT_EQ(0, CRegistryKey(u"SOFTWARE\\No Such Key 7f3a").Exists());
    EXPECT_EQ(0, CRegistryKey(u"").Exists());
    uint32_t dword = 0;
    EXPECT_EQ(0, CRegistryKey(u"SOFTWARE").ReadDword(u"No Such Value 7f3a", dword));
}

TEST(SystemHelpers, NotAPreInstallationEnvironment) {
    EXPECT_EQ(0, IsWinPE());
}

TEST(SystemHelpers, FreeSpaceOfTheTemporaryFolder) {
    EXPECT_GT(GetFreeDiskSpace(u16(std::filesystem::temp_directory_path()).c_str()), 0u);
    auto missing = std::filesystem::temp_directory_path() / "cp-fw-no-such-folder-7f3a";
    // A missing folder gives 0 free space instead of an error.
    EXPECT_EQ(0u, GetFreeDiskSpace(u16(missing).c_str()));
}

TEST(SystemHelpers, FilesAndFolders) {
    auto dir = sourcetest::makeTempDir("sys");
    sourcetest::writeFile(dir / "file.txt", "x");
    // FileExists gives 1 only for a file, not a folder, a missing name or null.
    EXPECT_EQ(1, FileExists(u16(dir / "file.txt").c_str()));
    EXPECT_EQ(0, FileExists(u16(dir).c_str()));
    EXPECT_EQ(0, FileExists(u16(dir / "missing.txt").c_str()));
    EXPECT_EQ(0, FileExists(nullptr));

    // Every level is created; separators of both kinds; existing levels are fine.
    std::u16string nested = u16(dir) + u"\\one/two\\three\\";
    // The second call checks that existing levels are fine. The null and empty calls only need to
    // return without harm.
    CreateDirectoryPath(nested.c_str());
    CreateDirectoryPath(nested.c_str());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "one" / "two" / "three"));
    CreateDirectoryPath(nullptr);
    CreateDirectoryPath(u"");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST(SystemHelpers, ModuleFolderIsTheExecutablesFolder) {
    char16_t folder[260];
    // The folder is the executable's path up to its last backslash, without a trailing separator.
    ASSERT_EQ(1, GetModuleFolder(folder, 260));
    const std::u16string exe = platform::processExecutablePath();
    const std::u16string f(folder);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(exe.substr(0, exe.rfind(u'\\')), f);
    EXPECT_TRUE(std::filesystem::is_directory(platform::hostPath(f)));
    char16_t tiny[4];
    // A 4-character buffer still gives 1, with the path cut to 3 characters, while size 0 gives 0.
    EXPECT_EQ(1, GetModuleFolder(tiny, 4));
    EXPECT_EQ(3u, std::u16string(tiny).size());
    EXPECT_EQ(0, GetModuleFolder(tiny, 0));
}

TEST(SystemHelpers, RelativeVersionPathsAreTakenBesideTheExecutable) {
    char16_t folder[260];
    ASSERT_EQ(1, GetModuleFolder(folder, 260));
    const auto moduleDir = platform::hostPath(folder);
    const std::string name = "cp-fw-version-probe.txt";
    sourcetest::writeFile(moduleDir / name, "no version resource here");
    // The current folder is somewhere else, with a file of the same name.
    auto elsewhere = sourcetest::makeTempDir("cwd");
    sourcetest::writeFile(elsewhere / name, "a different file of the same name, longer");
    const auto before = std::filesystem::current_path();
    // The current folder is changed only around the constructor and restored at once, so a failing
    // check below cannot leave it changed.
    std::filesystem::current_path(elsewhere);

    CFileVersion v(std::u16string(name.begin(), name.end()).c_str());

    std::filesystem::current_path(before);
    EXPECT_EQ(std::u16string(folder) + u"\\" + std::u16string(name.begin(), name.end()),
              v.GetPath().GetStdString());
    // 24 is the length of "no version resource here", which tells this file apart from the longer
    // one in the current folder.
    EXPECT_EQ(24u, v.GetFileSize());
    // No version resource: the time alone makes the record, without a version text.
    EXPECT_EQ(1, v.HasData());
    EXPECT_TRUE(v.GetVersionText().IsEmpty());
    // ReadVersionInfo returns 0 because the file has no version resource.
    EXPECT_EQ(0, v.ReadVersionInfo());
    std::error_code ec;
    std::filesystem::remove(moduleDir / name, ec);
    std::filesystem::remove_all(elsewhere, ec);

    CFileVersion missing(u16(elsewhere / "missing.sys").c_str());
    EXPECT_EQ(0, missing.HasData());
    EXPECT_TRUE(missing.GetVersionText().IsEmpty());
}

TEST(SystemHelpers, VersionRecordsCompareByFileVersion) {
    // The third and fourth values hold the file version. IsSameVersion ignores the first two and
    // the last two: same differs there yet matches.
    CFileVersion installed(0x00060002, 0x00010000, 0x00060002, 0x00010028, 0, 0);
    CFileVersion same(0x00070000, 0, 0x00060002, 0x00010028, 1, 2);
    CFileVersion newerLow(0, 0, 0x00060002, 0x00020000, 0, 0);
    CFileVersion olderHigh(0, 0, 0x00050009, 0xFFFFFFFF, 0, 0);
    EXPECT_EQ(1, installed.IsSameVersion(same));
    EXPECT_EQ(0, installed.IsNewerThan(same));
    // The high part is compared first. 0x00060002/0x00020000 is newer than 0x00060002/0x00010028,
    // but 0x00050009/0xFFFFFFFF is older despite its large low part.
    EXPECT_EQ(1, newerLow.IsNewerThan(installed));
    EXPECT_EQ(0, installed.IsNewerThan(newerLow));
    EXPECT_EQ(1, installed.IsNewerThan(olderHigh));
    EXPECT_EQ(0, olderHigh.IsNewerThan(installed));
    EXPECT_EQ(std::u16string(u"6.2.1.0"), installed.GetVersionText().GetStdString());
    EXPECT_EQ(std::u16string(u"6.2.1.40"), installed.GetFileVersion().GetStdString());
    EXPECT_EQ(0, CFileVersion(0, 0, 0, 0, 0, 0).HasData());
}

} // namespace
