/*
 * Exercises CBaseComponent on a simulated machine, through ComponentProbe (members opened up) and
 * ScriptedComponent (checks overridden). Initialize reads the package XML from the component
 * folder and switches from the command line. GetProperty fills caller buffers of a stated size and
 * returns 0 without writing when the size is too small. GetInstallState runs the individual checks
 * and writes a 4-byte state code followed by a UTF-16 message, and Install dispatches on the
 * install type and opens a ShellExecute file. Each test loads its machine with machine() before
 * building the component it queries.
 */
#include "Source/LocalizedMessages.h"
#include "Source/basecomp.h"
#include "sim/PnpModel.h"
#include "tests/Source/sim/ComponentFolder.h"
#include "tests/Source/sim/ComponentProbe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// The component base class: property queries, install checks and states,
// and the install dispatch, on a simulated machine with a component folder.

namespace {

using sourcetest::ComponentFolderTest;

const char kPackage[] = R"(<?xml version="1.0" encoding="utf-8"?>
<zlk_package>
  <filename>CP123456.xml</filename>
  <version value="2.10.0.0"/>
  <name><name_xlate lang="en">Comp</name_xlate></name>
  <description><description_xlate lang="en"><![CDATA[Firmware]]></description_xlate></description>
  <sw_keys><sw_keys_and><sw_key name="vtsas.sys">
    <sw_key_expectedpath>C:\Windows\System32\drivers</sw_key_expectedpath>
  </sw_key></sw_keys_and></sw_keys>
</zlk_package>
)";

// Reads the state code from the first four bytes of a result buffer in host byte order. memcpy
// avoids an unaligned int read, and the buffer must hold at least 4 bytes.
int32_t IntAt(const std::vector<unsigned char>& b) {
    int32_t v;
    std::memcpy(&v, b.data(), 4);
    return v;
}

class BaseComponentTest : public ComponentFolderTest {};

TEST_F(BaseComponentTest, PropertyBuffers) {
    machine(R"("files": {"C:\\Windows\\System32\\drivers\\vtsas.sys":
                 {"fileVersion": "2.9.0.0", "productVersion": "2.9.1.0"}})");
    write("CP123456.xml", kPackage);
    ComponentProbe c;
    ASSERT_EQ(1, c.Initialize());

    struct Case {
        int type;
        unsigned size;
        int result;
        const char16_t* text;
    } texts[] = {
        {ZLKPROP_NAME, 5, 1, u"Comp"},
        {ZLKPROP_NAME, 4, 0, nullptr}, // must be shorter
        {ZLKPROP_DESCRIPTION, 9, 1, u"Firmware"},
        {ZLKPROP_DESCRIPTION, 8, 0, nullptr},
        {ZLKPROP_VERSIONCURRENT, 8, 1, u"2.9.1.0"},
        {ZLKPROP_VERSIONCURRENT, 7, 0, nullptr},
        {ZLKPROP_VERSIONNEW, 9, 1, u"2.10.0.0"},
        {ZLKPROP_VERSIONNEW, 8, 0, nullptr},
    };
    for (const auto& t : texts) {
        // Sixteen '#' characters show what was written; a call that returns 0 must leave every one
        // of them.
        std::u16string buffer(16, u'#');
        EXPECT_EQ(t.result, c.GetProperty(t.type, &buffer[0], t.size, u"en")) << t.type;
        if (t.text)
            EXPECT_EQ(std::u16string(t.text), std::u16string(buffer.c_str())) << t.type;
        else
            EXPECT_EQ(std::u16string(16, u'#'), buffer) << "nothing written, type " << t.type;
    }

    // With the silent flag cleared, both silent properties report 0, while downgrade reports 1.
    c.m_bSilentSupported = 0;
    struct Flag {
        int type;
        int32_t value;
    } flags[] = {{ZLKPROP_SUPPORTSILENTINSTALL, 0},
                 {ZLKPROP_SUPPORTSILENTUPDATE, 0},
                 {ZLKPROP_SUPPORTDOWNGRADE, 1}};
    for (const auto& f : flags) {
        // Integer properties write exactly four bytes, so byte 4 of this 8-byte buffer stays 0xAB.
        // A size of 3 or a null buffer returns 0 and touches nothing.
        std::vector<unsigned char> b(8, 0xAB);
        EXPECT_EQ(1, c.GetProperty(f.type, b.data(), 4, u"en"));
        EXPECT_EQ(f.value, IntAt(b));
        EXPECT_EQ(0xAB, b[4]);
        std::vector<unsigned char> small(4, 0xAB);
        EXPECT_EQ(0, c.GetProperty(f.type, small.data(), 3, u"en")) << "a size of 3 is too small";
        EXPECT_EQ(std::vector<unsigned char>(4, 0xAB), small);
        EXPECT_EQ(0, c.GetProperty(f.type, nullptr, 4, u"en"));
    }

    // The install state needs 2052 bytes: 4 for the code and 2048 for the message, that is 1024
    // UTF-16 characters. A size of 2051 is refused before byte 0 is written.
    std::vector<unsigned char> state(4096, 0xAB);
    EXPECT_EQ(0, c.GetProperty(ZLKPROP_INSTALLSTATE, state.data(), 2051, u"en"));
    EXPECT_EQ(0xAB, state[0]);
    EXPECT_EQ(1, c.GetProperty(ZLKPROP_INSTALLSTATE, state.data(), 2052, u"en"));
    // 0, 9 and -1 are not property types, so GetProperty returns 0 even with room to spare.
    for (int type : {0, 9, -1})
        EXPECT_EQ(0, c.GetProperty(type, state.data(), 4096, u"en")) << type;
}

// Every check answered by the table row.
class ScriptedComponent : public CBaseComponent {
public:
    // Each field is what the matching override returns. The defaults describe a supported OS with
    // space, hardware present, the component installed and not marked, the same version, and
    // dependencies and model met.
    int os = 1, disk = 1, present = 1, installed = 1, marked = 0, version = 1, deps = 1, model = 1;
    std::u16string depsMessage, modelMessage;

    int IsOSSupported() override { return os; }
    int IsDiskSpaceAvailable(const char16_t*) override { return disk; }
    int IsHardwarePresent() override { return present; }
    int IsComponentInstalled() override { return installed; }
    int IsMarkedForRemoval() override { return marked; }
    int CompareInstalledVersion() override { return version; }
    // Fills the caller's message buffer, cut to size characters, and returns the scripted result.
    // GetInstallState shows this text when the check fails.
    int CheckDependencies(char16_t* m, int size, const char16_t*) override {
        SafeStrCopy(m, static_cast<size_t>(size), depsMessage.c_str());
        return deps;
    }
    int CheckSystemModel(char16_t* m, int size, const char16_t*) override {
        SafeStrCopy(m, static_cast<size_t>(size), modelMessage.c_str());
        return model;
    }
};

// States observed: 1 same version, 2 older installed (version 0), 3 newer (version 2), 4 hardware
// absent but installed, 5 hardware present and not installed, 6 no hardware and not installed or
// model refused, 7 blocked with a message. OS and disk failures come first with the German texts.
// Marked-for-removal gives 7 with its own text even when a dependency fails too. A failing
// dependency with version 0 gives 7 with the dependency text, but with dependencies met the same
// version 0 gives 2.
TEST_F(BaseComponentTest, InstallStates) {
    struct Case {
        int os, disk, present, installed, marked, version, deps, model;
        const char* deps_text;
        int32_t state;
        const char16_t* message;
    } cases[] = {
        {0, 1, 1, 1, 0, 1, 1, 1, "", 7, MSG_OS_NOT_SUPPORTED[3]},
        {1, 0, 1, 1, 0, 1, 1, 1, "", 7, MSG_NOT_ENOUGH_DISK_SPACE[3]},
        {1, 1, 0, 1, 0, 1, 1, 1, "", 4, u""},
        {1, 1, 0, 0, 0, 1, 1, 1, "", 6, u""},
        {1, 1, 1, 1, 0, 0, 0, 1, "needs agent", 7, u"needs agent"},
        {1, 1, 1, 1, 1, 0, 0, 1, "needs agent", 7, MSG_MARKED_FOR_REMOVAL[3]},
        {1, 1, 1, 1, 1, 1, 1, 1, "", 7, MSG_MARKED_FOR_REMOVAL[3]},
        {1, 1, 1, 0, 0, 1, 1, 1, "", 5, u""},
        {1, 1, 1, 1, 0, 0, 1, 1, "", 2, u""},
        {1, 1, 1, 1, 0, 1, 1, 1, "", 1, u""},
        {1, 1, 1, 1, 0, 2, 1, 1, "", 3, u""},
        {1, 1, 1, 1, 0, 1, 1, 0, "", 6, u"model text"},
    };
    // Each row gets a fresh component. modelMessage is always set but shows in the result only
    // when model is 0.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& k = cases[i];
        ScriptedComponent c;
        c.os = k.os, c.disk = k.disk, c.present = k.present, c.installed = k.installed;
        c.marked = k.marked, c.version = k.version, c.deps = k.deps, c.model = k.model;
        c.depsMessage = std::u16string(k.deps_text, k.deps_text + std::strlen(k.deps_text));
        c.modelMessage = u"model text";
        // 2052 is the smallest size GetInstallState accepts. The message starts at byte 4 and is
        // read up to its terminator.
        std::vector<unsigned char> b(2052, 0xAB);
        // GetInstallState returns 1 whenever it filled the buffer, state 7 included. "de" selects
        // column 3 for the built-in texts.
        ASSERT_EQ(1, c.GetInstallState(b.data(), 2052, u"de")) << i;
        EXPECT_EQ(k.state, IntAt(b)) << i;
        EXPECT_EQ(std::u16string(k.message), std::u16string(reinterpret_cast<char16_t*>(&b[4])))
            << i;
    }
}

TEST_F(BaseComponentTest, LongDependencyMessageIsCutToTheBuffer) {
    ScriptedComponent c;
    c.deps = 0;
    c.depsMessage = std::u16string(4096, u'x');
    // (2052 - 4) / 2 = 1024 characters fit, one of them the terminator, so 1023 'x' remain. The
    // buffer is 2100 bytes so that byte 2052 can show nothing was written beyond the stated size.
    std::vector<unsigned char> b(2100, 0xAB);
    ASSERT_EQ(1, c.GetInstallState(b.data(), 2052, u"en"));
    const std::u16string message(reinterpret_cast<char16_t*>(&b[4]));
    EXPECT_EQ(1023u, message.size()); // (2052 - 4) / 2 characters with the terminator
    EXPECT_EQ(0xAB, b[2052]) << "nothing written past the caller's size";
}

// Free space is 102400 bytes, or 100 KB, and SetRequiredDiskSpace takes kilobytes, so 100 passes
// and 101 fails. With no requirement set the check passes, and a null path reads the system
// drive's free space.
TEST_F(BaseComponentTest, DiskSpace) {
    machine(R"("freeSpace": {"C:\\": 102400})"); // 100 KB
    ComponentProbe c;
    EXPECT_EQ(1, c.IsDiskSpaceAvailable(nullptr)) << "no requirement";
    c.SetRequiredDiskSpace(100);
    EXPECT_EQ(1, c.IsDiskSpaceAvailable(nullptr));
    c.SetRequiredDiskSpace(101);
    EXPECT_EQ(0, c.IsDiskSpaceAvailable(nullptr));
    std::vector<unsigned char> b(2052);
    // With 101 KB required, GetInstallState stops at the disk check with state 7 and the German
    // disk-space text.
    ASSERT_EQ(1, c.GetInstallState(b.data(), 2052, u"de"));
    EXPECT_EQ(7, IntAt(b));
    EXPECT_EQ(std::u16string(MSG_NOT_ENOUGH_DISK_SPACE[3]),
              std::u16string(reinterpret_cast<char16_t*>(&b[4])));
    // Free space that cannot be read is never enough.
    c.SetRequiredDiskSpace(1);
    EXPECT_EQ(0, c.IsDiskSpaceAvailable(u"Q:\\absent"));

    // Counts above 4 GB compare in 64 bits.
    machine(R"("freeSpace": {"C:\\": 5497558138880})"); // 5 TB
    // 0xFFFFFFFF KB is 4294967295 × 1024 = 4398046510080 bytes, below the 5497558138880 bytes
    // free, so the check passes.
    c.SetRequiredDiskSpace(0xFFFFFFFFu);
    EXPECT_EQ(1, c.IsDiskSpaceAvailable(nullptr));
}

// This machine reports 6.2 build 9200 from its older version query and 10.0.20348 from the runtime
// version, and IsOSSupported uses the runtime one. The platform text it gives is matched without
// regard to case, as the "NT_X86-64" row shows.
TEST_F(BaseComponentTest, OperatingSystemEntries) {
    machine(R"("os": {"systemDrive": "C", "versionMajor": 6, "versionMinor": 2, "build": 9200,
                      "servicePackText": "Service Pack 2", "productType": 8,
                      "processorArchitecture": 9,
                      "runtimeVersion": {"major": 10, "minor": 0, "build": 20348}})");
    // Builds one supported-OS entry. -1 in major, minor or service pack accepts any value, 0xFFFF
    // as edition accepts this machine's edition, and the build range includes both ends:
    // 20348..20348 matches build 20348 and a minimum of 20349 does not.
    auto entry = [](const char16_t* platform, int major, int minor, int sp, uint16_t edition,
                    uint32_t minBuild, uint32_t maxBuild) {
        SUPPORTED_OS_ENTRY e;
        SafeStrCopy(e.szPlatform, 64, platform);
        e.nMajor = major, e.nMinor = minor, e.nServicePack = sp, e.nEdition = edition;
        e.nMinimumBuild = minBuild, e.nMaximumBuild = maxBuild;
        return e;
    };
    struct Case {
        SUPPORTED_OS_ENTRY e;
        int expected;
    } cases[] = {
        {entry(u"nt_x86-64", -1, -1, -1, 0xFFFF, 0, 0xFFFFFFFF), 1},
        {entry(u"NT_X86-64", 10, 0, 2, 0x0405, 20348, 20348), 1},   // runtime version, SP 2
        {entry(u"nt", -1, -1, -1, 0xFFFF, 0, 0xFFFFFFFF), 0},       // another platform
        {entry(u"nt_x86-64", 6, -1, -1, 0xFFFF, 0, 0xFFFFFFFF), 0}, // GetVersionEx's 6 is not used
        {entry(u"nt_x86-64", 10, 1, -1, 0xFFFF, 0, 0xFFFFFFFF), 0},
        {entry(u"nt_x86-64", 10, 0, 3, 0xFFFF, 0, 0xFFFFFFFF), 0},
        {entry(u"nt_x86-64", 10, 0, -1, 0x0404, 0, 0xFFFFFFFF), 0}, // an R2 edition only
        {entry(u"nt_x86-64", 10, 0, -1, 0, 0, 0xFFFFFFFF), 0},      // mask 0 matches nothing
        {entry(u"nt_x86-64", 10, 0, -1, 0xFFFF, 20349, 0xFFFFFFFF), 0},
        {entry(u"", -1, -1, -1, 0xFFFF, 0, 0xFFFFFFFF), 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ComponentProbe c;
        c.AddSupportedOS(cases[i].e);
        EXPECT_EQ(cases[i].expected, c.IsOSSupported()) << i;
        EXPECT_EQ(20348, c.m_nOSBuild) << "the build's top bits are cleared";
    }
    // With no entries added, IsOSSupported accepts the system.
    ComponentProbe none;
    EXPECT_EQ(1, none.IsOSSupported()) << "no entries: every system";

    // Without the runtime export the version comes from GetVersion, build 0.
    machine(R"("os": {"systemDrive": "C", "versionMajor": 6, "versionMinor": 1,
                      "runtimeVersion": false, "platformId": 1})");
    ComponentProbe old;
    // Platform id 1 gives the empty platform text, so the empty-platform entry for 6.1 matches.
    // The build is 0, inside the range 0..0.
    old.AddSupportedOS(entry(u"", 6, 1, -1, 0xFFFF, 0, 0));
    EXPECT_EQ(1, old.IsOSSupported()) << "not an NT platform: the empty platform text";
    EXPECT_EQ(0, old.m_nOSBuild);
    EXPECT_EQ(0, old.Is64BitOS());

    // An entry for another platform makes GetInstallState stop with state 7 and the French OS
    // text, "fr" being column 1.
    ComponentProbe other;
    other.AddSupportedOS(entry(u"nt", -1, -1, -1, 0xFFFF, 0, 0xFFFFFFFF));
    std::vector<unsigned char> b(2052);
    ASSERT_EQ(1, other.GetInstallState(b.data(), 2052, u"fr"));
    EXPECT_EQ(7, IntAt(b));
    EXPECT_EQ(std::u16string(MSG_OS_NOT_SUPPORTED[1]),
              std::u16string(reinterpret_cast<char16_t*>(&b[4])));
}

// The high byte follows the product type: 0x04 for 8 and 12, 0x02 for 25 and 9, 0x01 for 14 and
// 13, 0xFF for 7 and 0. The low byte follows the product and the R2 flag; for product 8 it is 0x04
// with R2 and 0x05 without.
TEST_F(BaseComponentTest, EditionsFromTheSystem) {
    struct Case {
        uint32_t product;
        int r2;
        uint16_t mask;
    } cases[] = {{8, 1, 0x0404},  {8, 0, 0x0405},  {25, 1, 0x0204}, {9, 0, 0x0205}, {12, 1, 0x0408},
                 {12, 0, 0x040A}, {14, 1, 0x0108}, {13, 0, 0x0102}, {7, 1, 0xFF04}, {0, 0, 0xFF05}};
    for (const auto& k : cases)
        EXPECT_EQ(k.mask, CBaseComponent::GetWindowsEditionFromSystemValue(k.product, k.r2))
            << k.product;
}

// A switch followed by more characters still counts, since "/NO_OVERWRITEnow" sets m_bNoOverwrite.
// With no package file Initialize still returns 1, but the name property has nothing to give and
// returns 0.
TEST_F(BaseComponentTest, SwitchesFromTheCommandLine) {
    machine(R"("process": {"commandLine": "host.exe /Silent /NO_OVERWRITEnow"})");
    ComponentProbe c;
    EXPECT_EQ(1, c.Initialize()) << "no package definition is no failure";
    EXPECT_EQ(1, c.m_bNoOverwrite);
    char16_t name[16] = {};
    EXPECT_EQ(0, c.GetProperty(ZLKPROP_NAME, name, 16, u"en"));

    machine(R"("process": {"commandLine": "host.exe /silent"})");
    ComponentProbe plain;
    plain.Initialize();
    EXPECT_EQ(0, plain.m_bNoOverwrite);
}

// With install type 0, Install returns 0 and writes the Japanese bad-INF-type text cut to 9
// characters plus the terminator, within size 10. It still opens the ShellExecute file with verb
// "open" and show 0, as the simulated PnP records show.
TEST_F(BaseComponentTest, InstallDispatchAndShellExecute) {
    write("readme.txt", "read me");
    ComponentProbe c;
    c.Initialize();
    // Unset install type: the message, no install; the program still opens.
    SafeStrCopy(c.m_szShellExecuteFile, 260, u"readme.txt");
    SafeStrCopy(c.m_szShellExecuteDir, 260, sourcetest::u16(folder).c_str());
    std::u16string message(64, u'#');
    EXPECT_EQ(0, c.Install(0, 0, &message[0], 10, u"ja"));
    EXPECT_EQ(std::u16string(MSG_BAD_INF_TYPE[5]).substr(0, 9), std::u16string(message.c_str()));
    EXPECT_EQ(u'#', message[10]) << "the message stays within its size";
    const auto& shells = sim::pnp::records().shellExecutes;
    ASSERT_EQ(1u, shells.size());
    EXPECT_EQ(u"open", shells[0].verb);
    EXPECT_EQ(u"readme.txt", shells[0].file);
    EXPECT_EQ(0, shells[0].show);

    // A program that cannot be opened fails the install.
    c.SetInfFile(u"absent.inf", ZLK_INSTALL_PNP);
    c.AddSupportedDevice(u"PCI\\VEN_1234&DEV_5678");
    SafeStrCopy(c.m_szShellExecuteFile, 260, u"missing.exe");
    message.assign(256, u'#');
    // A ShellExecute file that does not exist makes Install return 0 with the shell-execute error,
    // the same text in every language.
    EXPECT_EQ(0, c.Install(0, 0, &message[0], 256, u"en"));
    EXPECT_EQ(std::u16string(MSG_SHELLEXECUTE_ERROR[0]), std::u16string(message.c_str()));
}

TEST_F(BaseComponentTest, VersionComparison) {
    machine(R"("files": {"C:\\Windows\\System32\\drivers\\vtsas.sys": {"fileVersion": "2.9.0.0"},
                         "C:\\same.sys": {"fileVersion": "2.10.0.0"},
                         "C:\\newer.sys": {"fileVersion": "2.10.0.1"},
                         "C:\\plain.sys": {"size": 10}})");
    write("CP123456.xml", kPackage);
    ComponentProbe c;
    ASSERT_EQ(1, c.Initialize());
    struct Case {
        const char16_t* target;
        int expected;
    } cases[] = {{u"C:\\Windows\\System32\\drivers\\vtsas.sys", 0}, // 2.9 is older than 2.10
                 {u"C:\\same.sys", 1},
                 {u"C:\\newer.sys", 2},
                 {u"C:\\absent.sys", 0}};
    for (const auto& k : cases) {
        c.SetTargetFile(k.target);
        EXPECT_EQ(k.expected, c.CompareInstalledVersion()) << sourcetest::narrow(k.target);
    }
}

} // namespace

namespace {

// An INF whose install section adds the service vtsim. IsComponentInstalled and IsMarkedForRemoval
// look that service up on the machine.
const char kServiceInf[] = R"([Version]
Signature = "$Windows NT$"
Class = SCSIAdapter
ClassGUID = {4D36E97B-E325-11CE-BFC1-08002BE10318}
[Inst.Services]
AddService = vtsim, 2, Svc
[Svc]
StartType = 0
)";

// A PnP install counts as installed only when the service exists, is not disabled and its Enum
// key's first device is not a root legacy node. A legacy install type gives 0 on the same machine,
// and a service marked for deletion makes IsMarkedForRemoval return 1.
TEST_F(BaseComponentTest, InstalledComponentChecks) {
    const std::string device =
        R"("pnp": {"devices": [{"hardwareIds": ["PCI\\VEN_1234&DEV_5678"]}]})";
    // extra goes before the closing brace, so any text passed must begin with a comma.
    auto services = [](const std::string& extra) {
        return R"("services": [{"name": "vtsim", "type": "kernelDriver")" + extra + "}]";
    };
    // first is JSON text inside a C++ literal, so one backslash in the device name is written as
    // four.
    auto enumKey = [](const std::string& first) {
        return R"("registry": {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\vtsim\\Enum":
                  {"Count": 1, "0": ")" +
               first + "\"}}";
    };
    write("vtsim.inf", kServiceInf);
    struct Case {
        const char* name;
        std::string members;
        int installType;
        int installed, marked;
    } cases[] = {
        {"all devices use it", device + "," + services("") + "," + enumKey("PCI\\\\VEN_1234"),
         ZLK_INSTALL_PNP, 1, 0},
        {"only a legacy node", device + "," + services("") + "," + enumKey("Root\\\\LEGACY_VTSIM"),
         ZLK_INSTALL_PNP, 0, 0},
        {"not a PnP install", device + "," + services("") + "," + enumKey("PCI\\\\VEN_1234"),
         ZLK_INSTALL_LEGACY, 0, 0},
        {"disabled",
         device + "," + services(R"(, "startType": "disabled")") + "," + enumKey("PCI\\\\VEN_1234"),
         ZLK_INSTALL_PNP, 0, 0},
        {"marked", device + "," + services(R"(, "markedForDeletion": true)"), ZLK_INSTALL_PNP, 0,
         1},
        {"no service", device, ZLK_INSTALL_PNP, 0, 0},
    };
    for (const auto& k : cases) {
        machine(k.members);
        ComponentProbe c;
        c.SetInfFile(u"vtsim.inf", k.installType);
        c.AddSupportedDevice(u"PCI\\VEN_1234&DEV_5678");
        EXPECT_EQ(k.installed, c.IsComponentInstalled()) << k.name;
        EXPECT_EQ(k.marked, c.IsMarkedForRemoval()) << k.name;
        EXPECT_EQ(1, c.IsHardwarePresent()) << k.name;
    }

    // Without an INF the target file decides.
    machine(R"("files": {"C:\\vt.sys": {"size": 1}})");
    ComponentProbe plain;
    plain.SetTargetFile(u"C:\\vt.sys");
    EXPECT_EQ(1, plain.IsComponentInstalled());
    plain.SetTargetFile(u"C:\\absent.sys");
    EXPECT_EQ(0, plain.IsComponentInstalled());
    // Without an INF, a supported device on a machine listing no PnP devices is not present, and
    // the state becomes 6.
    plain.AddSupportedDevice(u"PCI\\VEN_1234&DEV_5678");
    EXPECT_EQ(0, plain.IsHardwarePresent());
    std::vector<unsigned char> b(2052);
    ASSERT_EQ(1, plain.GetInstallState(b.data(), 2052, u"en"));
    EXPECT_EQ(6, IntAt(b)) << "no hardware, not installed";
}

} // namespace
