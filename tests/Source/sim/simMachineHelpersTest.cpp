/*
 * Loads small simulated machines described in JSON and checks the system helpers against them:
 * service state and paths, device nodes, registry values, file version records, free disk space
 * and computer model queries. sim::Machine holds one loaded machine as shared global state, so
 * each test loads a machine before touching any helper and unloads it afterwards. MachineTest does
 * this in SetUp and TearDown with a shared fixture file, while the other tests write their own
 * JSON into a temporary folder and remove that folder at the end. The BrokenMachine tests require
 * malformed machines to fail with a sim::MachineError whose text names the file.
 */
#include "Source/FileVersion.h"
#include "Source/RegistryKey.h"
#include "Source/ServiceManager.h"
#include "Source/SysUtil.h"
#include "Source/WmiQuery.h"

#include "platform/EnvironmentVariables.h"
#include "sim/Machine.h"
#include "tests/Source/SourceTestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// The system helpers against small simulated machines.

namespace {

// Builds the path of a machine file from the CP_TEST_FIXTURES folder, for example
// "framework-services.json" becomes CP_TEST_FIXTURES + "/machines/framework-services.json".
std::string fixture(const char* name) {
    return std::string(CP_TEST_FIXTURES) + "/machines/" + name;
}

class MachineTest : public ::testing::Test {
protected:
    // Every test of this fixture starts from a freshly loaded machine, so state left by one test
    // cannot leak into the next.
    void SetUp() override { sim::Machine::load(fixture("framework-services.json")); }
    void TearDown() override { sim::Machine::unload(); }

    // Expanded through the platform helper rather than written out, so that expectations follow
    // whatever system root the loaded machine reports.
    std::u16string systemRoot() { return platform::expandEnvironmentStrings(u"%systemroot%"); }
};

TEST_F(MachineTest, ServiceStatesFromTheMachine) {
    struct Case {
        const char16_t* name;
        int exists, disabled, marked;
    } cases[] = {
        {u"vtsas", 1, 0, 0},
        {u"VTSAS", 1, 0, 0}, // service names ignore case
        {u"vtold", 1, 1, 0},
        {u"vtgone", 1, 0, 1},
        {u"vtnone", 0, 0, 0},
        // Not a service, but its legacy device node is started and to be removed.
        {u"vtpending", 0, 0, 1},
        {u"", 0, 0, 0},
    };
    // The name is streamed into each expectation so that a failure shows which case broke,
    // including the empty name.
    for (const auto& c : cases) {
        CServiceInfo info(c.name);
        EXPECT_EQ(c.exists, info.Exists()) << sourcetest::narrow(c.name);
        EXPECT_EQ(c.disabled, info.IsDisabled()) << sourcetest::narrow(c.name);
        EXPECT_EQ(c.marked, info.IsMarkedForDeletion()) << sourcetest::narrow(c.name);
    }
}

TEST_F(MachineTest, DeviceNodesOfServices) {
    // The lowercase argument still matches, because the lookup upper-cases the service name.
    EXPECT_EQ(1, LegacyDeviceExists(u"vtsas")); // looked up in upper case
    EXPECT_EQ(1, LegacyDeviceExists(u"vtpending"));
    EXPECT_EQ(0, LegacyDeviceExists(u"vtagent"));
    EXPECT_EQ(1, RootDeviceExists(u"vtvirt"));
    EXPECT_EQ(0, RootDeviceExists(u"vtsas"));
    // An empty name finds no root device node.
    EXPECT_EQ(0, RootDeviceExists(u""));
}

TEST_F(MachineTest, ExecutablePathsOfServices) {
    CServiceManager manager;
    // Open must succeed before GetServiceExecutablePath is called on this manager.
    ASSERT_EQ(1, manager.Open());
    struct Case {
        const char16_t* service;
        const char16_t* path;
    } cases[] = {
        // Only a path that begins with "\SystemRoot" changes.
        {u"vtsas", u"%systemroot%\\System32\\drivers\\vtsas.sys"},
        {u"vtagent", u"C:\\Program Files\\Vantrel\\vtagent.exe"},
        {u"vtold", u"System32\\drivers\\vtold.sys"},
    };
    for (const auto& c : cases) {
        CStr path;
        ASSERT_EQ(1, manager.GetServiceExecutablePath(c.service, path));
        // The result keeps %systemroot% unexpanded, unlike FindServiceExecutablePath below, which
        // returns the expanded system root.
        EXPECT_EQ(std::u16string(c.path), path.GetStdString());
    }
    CStr none;
    // An unknown service returns 0 and leaves its error code in GetLastError.
    EXPECT_EQ(0, manager.GetServiceExecutablePath(u"vtnone", none));
    EXPECT_EQ(1060, manager.GetLastError());
    manager.Close();
    // Close clears the handle, so a later GetHandle returns nullptr.
    EXPECT_EQ(nullptr, manager.GetHandle());

    CServiceManager remote(u"otherhost");
    // Opening a manager on another host fails on this machine, and the code of that failure is
    // kept in GetLastError.
    EXPECT_EQ(0, remote.Open());
    EXPECT_EQ(1722, remote.GetLastError());
}

TEST_F(MachineTest, FindServiceExecutablePath) {
    CServiceManager manager;
    CStr path;
    // vtsasmon comes first and names "vtsas" too, but its file does not exist.
    ASSERT_EQ(1, manager.FindServiceExecutablePath(u"vtsas", path));
    // The path comes back with the system root expanded, and the next line checks that the
    // simulated file really exists there.
    EXPECT_EQ(systemRoot() + u"\\System32\\drivers\\vtsas.sys", path.GetStdString());
    EXPECT_EQ(1, FileExists(path.GetString()));
    // The name is looked for with its case.
    EXPECT_EQ(0, manager.FindServiceExecutablePath(u"VTSAS", path));
    EXPECT_EQ(0, manager.FindServiceExecutablePath(u"vtagent", path));
    EXPECT_EQ(0, manager.FindServiceExecutablePath(u"", path));
}

TEST_F(MachineTest, RegistryValuesByType) {
    CRegistryKey key(u"SOFTWARE\\Vantrel\\Framework");
    uint32_t count = 0;
    EXPECT_EQ(1, key.ReadDword(u"Count", count));
    EXPECT_EQ(3u, count);
    CStr text;
    EXPECT_EQ(1, key.ReadString(u"name", text)); // value names ignore case
    EXPECT_EQ(std::u16string(u"Vantrel Storage"), text.GetStdString());
    // Only the expected type is read.
    EXPECT_EQ(0, key.ReadString(u"Path", text)); // REG_EXPAND_SZ
    EXPECT_EQ(0, key.ReadString(u"Count", text));
    EXPECT_EQ(0, key.ReadDword(u"Name", count));
    // A REG_QWORD is refused by ReadDword even though the value is numeric; the types must match
    // exactly.
    EXPECT_EQ(0, key.ReadDword(u"Big", count)); // REG_QWORD
    // A text of 129 characters fits the buffer; 130 do not.
    EXPECT_EQ(1, key.ReadString(u"Fits", text));
    EXPECT_EQ(129, text.GetLength());
    // Too long a text fails outright rather than coming back cut short.
    EXPECT_EQ(0, key.ReadString(u"Long", text));
    EXPECT_EQ(0, key.ReadDword(u"Missing", count));

    // A service's key carries its values.
    CRegistryKey service(u"System\\CurrentControlSet\\Services\\vtold");
    EXPECT_EQ(1, service.ReadDword(u"Start", count));
    // The Start value of the disabled service vtold reads as 4.
    EXPECT_EQ(4u, count);

    CRegistryKey remote(u"otherhost", u"SOFTWARE");
    EXPECT_EQ(0, remote.Exists());
    CRegistryKey user(platform::regCurrentUser(), u"Software");
    // The current-user hive exists on the local simulated machine, while the same kind of lookup
    // on another host fails.
    EXPECT_EQ(1, user.Exists());
}

TEST_F(MachineTest, VersionRecordOfAListedFile) {
    CFileVersion v(u"C:\\Windows\\System32\\drivers\\VTSAS.SYS");
    EXPECT_EQ(1, v.HasData());
    EXPECT_EQ(std::u16string(u"6.2.1.0"), v.GetVersionText().GetStdString());
    EXPECT_EQ(std::u16string(u"6.2.1.40"), v.GetFileVersion().GetStdString());
    EXPECT_EQ(0x00060002u, v.GetFileVersionMS());
    // The low word packs the last two parts: 0x0001 is 1 and 0x0028 is 40.
    EXPECT_EQ(0x00010028u, v.GetFileVersionLS());
    EXPECT_EQ(std::u16string(u"Vantrel Systems"), v.GetCompanyName().GetStdString());
    EXPECT_EQ(std::u16string(u"vtsas.sys"), v.GetInternalName().GetStdString());
    EXPECT_EQ(81920u, v.GetFileSize());
    EXPECT_EQ(std::u16string(u"3/5/2024"), v.GetDate().GetStdString());
    EXPECT_EQ(std::u16string(u"2:07 PM"), v.GetTime().GetStdString());

    // The same file through %systemroot%, as a service path names it.
    CFileVersion same((systemRoot() + u"\\System32\\drivers\\vtsas.sys").c_str());
    // IsSameVersion compares the two records, so the file must be found through either spelling of
    // its path.
    EXPECT_EQ(1, same.IsSameVersion(v));

    CFileVersion plain(u"C:\\Windows\\System32\\drivers\\vtplain.sys");
    EXPECT_EQ(1, plain.HasData());
    // A file with no version data still has a record, whose version text is empty and whose size
    // is 100.
    EXPECT_TRUE(plain.GetVersionText().IsEmpty());
    EXPECT_EQ(100u, plain.GetFileSize());
}

TEST_F(MachineTest, FreeSpaceFromTheMachine) {
    EXPECT_EQ(5368709120u, GetFreeDiskSpace(nullptr));
    EXPECT_EQ(5368709120u, GetFreeDiskSpace(u"C:\\Windows"));
    // C:\Full\inner and C:\Fuller share the text C:\Full yet expect different values, so matching
    // goes by whole folder names rather than by text prefix.
    EXPECT_EQ(1024u, GetFreeDiskSpace(u"C:\\Full\\inner"));
    EXPECT_EQ(5368709120u, GetFreeDiskSpace(u"C:\\Fuller"));
}

TEST_F(MachineTest, ComputerModel) {
    CWmiQuery query;
    EXPECT_EQ(0, query.GetError());
    // Matching ignores case and trailing whitespace such as "\r\n", but a shorter model such as
    // "420" is no match.
    EXPECT_EQ(1, query.MatchComputerModel(u"vantrel node 4200\r\n"));
    EXPECT_EQ(1, query.MatchComputerModel(u"Vantrel Node 4200"));
    EXPECT_EQ(0, query.MatchComputerModel(u"Vantrel Node 420"));
    EXPECT_EQ(0, query.MatchComputerModel(nullptr));

    CWmiQuery other;
    EXPECT_EQ(1, other.Connect(u"root\\cimv2"));
    EXPECT_EQ(0, other.ExecQuery(u"Win32_NoSuchClass"));
    char16_t buf[256];
    // GetPropertyValue fails until a successful ExecQuery; the query for a missing class left
    // nothing to read.
    EXPECT_EQ(0, other.GetPropertyValue(u"Model", buf, sizeof buf));
    EXPECT_EQ(1, other.ExecQuery(u"Win32_ComputerSystem"));
    EXPECT_EQ(0, other.GetPropertyValue(u"NoSuchProperty", buf, sizeof buf));
    // A small buffer takes what fits, terminated.
    char16_t small[5];
    // sizeof passes 10 bytes, room for five char16_t, so four characters plus the terminator are
    // kept.
    EXPECT_EQ(1, other.GetPropertyValue(u"Model", small, sizeof small));
    EXPECT_EQ(std::u16string(u"Vant"), std::u16string(small));
    // A class name too long for the query is refused.
    std::u16string longName(300, u'x');
    EXPECT_EQ(0, other.ExecQuery(longName.c_str()));

    CWmiQuery wrongNamespace;
    EXPECT_EQ(0, wrongNamespace.Connect(u"ROOT\\NOWHERE"));
    EXPECT_EQ(CWmiQuery::WMI_ERROR, wrongNamespace.GetError());
    // After a failed Connect the object is in WMI_ERROR and every model match fails.
    EXPECT_EQ(0, wrongNamespace.MatchComputerModel(u"Vantrel Node 4200"));
}

TEST(PreInstallationMachine, WinPEAndNoWmi) {
    sim::Machine::load(fixture("framework-winpe.json"));
    EXPECT_EQ(1, IsWinPE());
    CWmiQuery query;
    EXPECT_EQ(CWmiQuery::WMI_ERROR, query.GetError());
    EXPECT_EQ(std::u16string(u"An error occurred initializing the COM environment."),
              std::u16string(query.GetErrorText()));
    // Even an empty model fails here, unlike the modelless machine below, so the WMI error is
    // checked before any comparison.
    EXPECT_EQ(0, query.MatchComputerModel(u""));
    sim::Machine::unload();
}

TEST(PreInstallationMachine, ModellessMachine) {
    auto dir = sourcetest::makeTempDir("machine");
    sourcetest::writeFile(dir / "m.json", R"({"name": "modelless"})");
    sim::Machine::load((dir / "m.json").string());
    EXPECT_EQ(0, IsWinPE());
    CWmiQuery query;
    // A null model matches only an empty one.
    EXPECT_EQ(0, query.MatchComputerModel(u"Vantrel Node 4200"));
    // Two spaces count as empty once trimmed, so they match the missing model.
    EXPECT_EQ(1, query.MatchComputerModel(u"  "));
    sim::Machine::unload();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST(RegistryMachine, AKeyExistsWhenAListedKeyLiesBelowIt) {
    // Keys that begin with the same text sort between a key and its subkeys.
    auto dir = sourcetest::makeTempDir("machine");
    // " " and "1" sort before "\" by character code, so "Drv A" and "Drv1" fall between "Drv" and
    // "Drv\Parameters"; a lookup must not stop at the first key beginning with "Drv".
    sourcetest::writeFile(dir / "m.json", R"({"registry": {
        "HKLM\\SOFTWARE\\Vt\\Drv A": {}, "HKLM\\SOFTWARE\\Vt\\Drv1": {},
        "HKLM\\SOFTWARE\\Vt\\Drv\\Parameters": {"Level": 2}}})");
    sim::Machine::load((dir / "m.json").string());
    EXPECT_EQ(1, CRegistryKey(u"SOFTWARE\\Vt\\Drv").Exists());
    EXPECT_EQ(1, CRegistryKey(u"SOFTWARE\\Vt\\Drv\\Parameters").Exists());
    EXPECT_EQ(1, CRegistryKey(u"SOFTWARE\\Vt\\Drv1").Exists());
    // "Dr" and "Drv\Param" are text prefixes of listed keys but not whole key names, so they do
    // not exist.
    EXPECT_EQ(0, CRegistryKey(u"SOFTWARE\\Vt\\Dr").Exists());
    EXPECT_EQ(0, CRegistryKey(u"SOFTWARE\\Vt\\Drv\\Param").Exists());
    uint32_t level = 0;
    EXPECT_EQ(1, CRegistryKey(u"SOFTWARE\\Vt\\Drv\\Parameters").ReadDword(u"Level", level));
    EXPECT_EQ(2u, level);
    sim::Machine::unload();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST(BrokenMachine, ABadSectionNamesTheFile) {
    auto dir = sourcetest::makeTempDir("machine");
    sourcetest::writeFile(dir / "bad.json",
                          R"({"registry": {"HKXX\\Software": {}}, "services": {"x": 1}})");
    try {
        sim::Machine::load((dir / "bad.json").string());
        // This lookup lets the test pass whether the error is raised while loading or at first
        // use.
        CRegistryKey(u"SOFTWARE").Exists();
        FAIL() << "no error";
    } catch (const sim::MachineError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("bad.json"));
    }
    // Unload runs even after a failed load, so the next test starts from no machine.
    sim::Machine::unload();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST(BrokenMachine, AnEntryOfTheWrongKindNamesTheFile) {
    // Each entry is wrong in one way; the error must name the file rather
    // than pass as some other exception or as a quietly changed value.
    struct Case {
        const char* machine;
        // The helper call that would read the faulty entry, in case load alone did not reject it.
        std::function<void()> use;
    } cases[] = {
        {R"({"services": [{"name": "vt", "markedForDeletion": "yes"}]})",
         [] { CServiceInfo(u"vt").IsMarkedForDeletion(); }},
        {R"({"computer": {"preInstallationEnvironment": 1}})", [] { IsWinPE(); }},
        {R"({"computer": [true]})", [] { IsWinPE(); }},
        {R"({"computer": {"wmiAvailable": "no"}})", [] { CWmiQuery query; }},
        // 4294967300 would wrap to 4, "disabled".
        {R"({"services": [{"name": "vt", "startType": 4294967300}]})",
         [] { CServiceInfo(u"vt").IsDisabled(); }},
        {R"({"services": [{"name": "vt", "type": 4294967297, "imagePath": "x"}]})",
         [] {
             CStr path;
             CServiceManager(nullptr).GetServiceExecutablePath(u"vt", path);
         }},
    };
    auto dir = sourcetest::makeTempDir("machine");
    for (const auto& c : cases) {
        // Each case overwrites the same file, so the error text must name "wrong.json".
        sourcetest::writeFile(dir / "wrong.json", c.machine);
        try {
            // The machine is checked as it loads; the use would be too late.
            sim::Machine::load((dir / "wrong.json").string());
            c.use();
            // ADD_FAILURE rather than FAIL, because FAIL would return from the test and skip the
            // remaining cases.
            ADD_FAILURE() << "no error for " << c.machine;
        } catch (const sim::MachineError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("wrong.json")) << c.machine;
        } catch (const std::exception& e) {
            // Any other exception escaping means the loader let a wrongly typed entry reach code
            // that failed in an unrelated way.
            ADD_FAILURE() << "unnamed error '" << e.what() << "' for " << c.machine;
        }
        // Unloading after every case keeps one case's machine from being reused by the next.
        sim::Machine::unload();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST(FreeSpaceMachine, AFolderWithoutDriveLiesInTheMachineFolder) {
    auto dir = sourcetest::makeTempDir("machine");
    std::filesystem::create_directories(dir / "vol" / "inner");
    sourcetest::writeFile(dir / "m.json", R"({"freeSpace": {"C:\\": 7000, "vol": 42, "": 9}})");
    sim::Machine::load((dir / "m.json").string());
    // "vol" has no drive, so it is resolved against the folder holding m.json, and its inner
    // folder inherits 42.
    EXPECT_EQ(42u, GetFreeDiskSpace(sourcetest::u16(dir / "vol" / "inner").c_str()));
    // The machine folder itself takes the value of the empty key.
    EXPECT_EQ(9u, GetFreeDiskSpace(sourcetest::u16(dir).c_str()));
    // The empty key is the machine folder, not every folder.
    EXPECT_EQ(7000u, GetFreeDiskSpace(u"C:\\Windows"));
    sim::Machine::unload();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
