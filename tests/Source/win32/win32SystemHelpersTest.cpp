/*
 * Runs the system helpers against the Windows under test, so each check relies only on things such
 * a system carries: registry values under the Windows control and CurrentVersion keys, the
 * PlugPlay service, kernel32.dll's version resource and the computer system's WMI model. Hosts,
 * services, programs and WMI namespaces that must not exist carry a suffix unlikely to be present,
 * so each of them has to answer 0 or an error.
 */
#include "Source/FileVersion.h"
#include "Source/RegistryKey.h"
#include "Source/ServiceManager.h"
#include "Source/SysUtil.h"
#include "Source/WmiQuery.h"

#include "platform/EnvironmentVariables.h"

#include <gtest/gtest.h>

#include <string>

// The system helpers over the real Windows calls, against what the Windows
// under test (wine's included) provides.

namespace {

std::u16string systemFolder() {
    // Expanded through the environment, so the folder follows the system's own root wherever it
    // lies.
    return platform::expandEnvironmentStrings(u"%systemroot%\\system32");
}

TEST(Win32Helpers, RegistryValues) {
    CRegistryKey windows(u"SYSTEM\\CurrentControlSet\\Control\\Windows");
    windows.SetAccess(platform::kKeyRead);
    uint32_t dword = 0;
    EXPECT_EQ(1, windows.ReadDword(u"CSDVersion", dword));
    CRegistryKey current(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    current.SetAccess(platform::kKeyRead);
    CStr build;
    ASSERT_EQ(1, current.ReadString(u"CurrentBuildNumber", build));
    EXPECT_FALSE(build.IsEmpty());
    // CurrentBuildNumber is read as a string just above, so the dword read of the same value is
    // expected to fail.
    EXPECT_EQ(0, current.ReadDword(u"CurrentBuildNumber", dword));
    CRegistryKey remote(u"\\\\no-such-host-7f3a", u"SOFTWARE");
    EXPECT_EQ(0, remote.Exists());
}

TEST(Win32Helpers, Services) {
    CServiceInfo plugPlay(u"PlugPlay");
    EXPECT_EQ(1, plugPlay.Exists());
    EXPECT_EQ(0, plugPlay.IsDisabled());
    EXPECT_EQ(0, plugPlay.IsMarkedForDeletion());
    CServiceInfo none(u"NoSuchService7f3a");
    EXPECT_EQ(0, none.Exists());
    EXPECT_EQ(0, none.IsMarkedForDeletion());
    EXPECT_EQ(0, LegacyDeviceExists(u"NoSuchService7f3a"));
}

TEST(Win32Helpers, ServiceExecutablePaths) {
    CServiceManager manager;
    CStr path;
    ASSERT_EQ(1, manager.GetServiceExecutablePath(u"PlugPlay", path));
    // A path that does not begin with "\SystemRoot" is returned as it stands.
    // (this one names its folder with a drive), so it stays usable.
    EXPECT_NE(-1, path.Find(u"plugplay.exe"));
    // Any answer other than 0 means the path does not begin with the unexpanded %systemroot%.
    EXPECT_NE(0, path.Find(u"%systemroot%"));
    EXPECT_EQ(1, FileExists(path.GetString()));
    CStr found;
    // Looked up by program name alone, in lower case, the executable found must still exist on
    // disk.
    ASSERT_EQ(1, manager.FindServiceExecutablePath(u"plugplay", found));
    EXPECT_EQ(1, FileExists(found.GetString()));
    EXPECT_EQ(0, manager.FindServiceExecutablePath(u"no-such-program-7f3a", found));
}

TEST(Win32Helpers, VersionResourceOfASystemFile) {
    CFileVersion kernel((systemFolder() + u"\\kernel32.dll").c_str());
    EXPECT_EQ(1, kernel.HasData());
    CStr version = kernel.GetVersionText();
    // Seven is the length of the shortest four-part dotted version, 1.0.0.0.
    EXPECT_GE(version.GetLength(), 7);
    EXPECT_NE(0u, kernel.GetFileVersionMS());
    EXPECT_NE(0u, kernel.GetFileSize());
    EXPECT_FALSE(kernel.GetDate().IsEmpty());
    EXPECT_FALSE(kernel.GetTime().IsEmpty());
    EXPECT_EQ(1, kernel.ReadVersionInfo());
}

TEST(Win32Helpers, ComputerModelThroughWmi) {
    CWmiQuery query;
    ASSERT_EQ(0, query.GetError()) << "COM could not be started";
    ASSERT_EQ(1, query.Connect(u"ROOT\\CIMV2"));
    ASSERT_EQ(1, query.ExecQuery(u"Win32_ComputerSystem"));
    char16_t model[256] = {};
    // The size passed is in bytes: 256 characters of two bytes each give 512.
    ASSERT_EQ(1, query.GetPropertyValue(u"Model", model, sizeof model));
    std::u16string m(model);
    CWmiQuery match;
    // Blanks and a line break after the model still match, while an added suffix does not.
    EXPECT_EQ(1, match.MatchComputerModel((m + u" \r\n").c_str()));
    EXPECT_EQ(0, match.MatchComputerModel((m + u"-other").c_str()));

    CWmiQuery wrong;
    EXPECT_EQ(0, wrong.Connect(u"ROOT\\NOWHERE7F3A"));
    EXPECT_EQ(CWmiQuery::WMI_ERROR, wrong.GetError());
}

} // namespace
