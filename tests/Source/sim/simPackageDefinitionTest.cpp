/*
 * Tests how ComponentProbe reads a component folder's package definition, install.xml and
 * dependency.xml, and what it reports afterwards. Each test writes files into the folder with
 * write() and sets up the simulated machine with machine(). It then builds a fresh ComponentProbe
 * and calls a read or Initialize before any getter, because the getters answer only from what was
 * read. As these tests show, ReadPackageDefinition returns 0 for a file it accepted, 1 when a
 * definition was already read, 3 for a missing file, 4 for null and 5 for malformed XML. The text
 * getters copy into caller buffers and return 1 or 0.
 */
#include "Source/basecomp.h"
#include "tests/Source/sim/ComponentFolder.h"
#include "tests/Source/sim/ComponentProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

// The package definition, install.xml and dependency.xml of a component
// folder.

namespace {

using sourcetest::ComponentFolderTest;

// The sw_key paths appear with and without a trailing backslash, and only the second names a file
// the machine has. The description has a CDATA text and a plain one, the device entries mix the
// case of type and data names and include partial PCI IDs, and the OS list has an empty element
// beside a full one.
const char kFull[] = R"(<?xml version="1.0" encoding="utf-8"?>
<zlk_package>
  <filename>CP098765.xml</filename>
  <version value="4.2.0.17"/>
  <name>
    <name_xlate lang="de">Speicher-Firmware</name_xlate>
    <name_xlate lang="en">Storage firmware</name_xlate>
  </name>
  <description>
    <description_xlate lang="en"><![CDATA[Updates <the> firmware]]></description_xlate>
    <description_xlate lang="fr">Texte simple</description_xlate>
  </description>
  <sw_keys>
    <sw_keys_and><sw_key name="vtmissing.sys">
      <sw_key_expectedpath>%SystemRoot%\System32\drivers\</sw_key_expectedpath>
    </sw_key></sw_keys_and>
    <sw_keys_and><sw_key name="vtsas.sys">
      <sw_key_expectedpath>%SystemRoot%\System32\drivers</sw_key_expectedpath>
    </sw_key></sw_keys_and>
  </sw_keys>
  <installation><install>
    <install_caps silent="YES"/>
    <reboot_required value="no"/>
  </install></installation>
  <prerequisites>
    <required_diskspace size_kb="2048"/>
    <supported_devices>
      <supported_devices_and><supported_device type="pci">
        <supported_device_data name="ven">1234</supported_device_data>
        <supported_device_data name="dev">5678</supported_device_data>
        <supported_device_data name="subven">9ABC</supported_device_data>
        <supported_device_data name="subdev">DEF0</supported_device_data>
      </supported_device></supported_devices_and>
      <supported_devices_and><supported_device type="PCI">
        <supported_device_data name="DEV">5678</supported_device_data>
        <supported_device_data name="ven">1234</supported_device_data>
      </supported_device></supported_devices_and>
      <supported_devices_and><supported_device type="pci">
        <supported_device_data name="ven">1234</supported_device_data>
      </supported_device></supported_devices_and>
      <supported_devices_and><supported_device type="pnp">
        <supported_device_data name="id">ROOT\VTVIRT</supported_device_data>
      </supported_device></supported_devices_and>
      <supported_devices_and><supported_device type="scsi">
        <supported_device_data name="id">SIMSTOR SR-4410</supported_device_data>
      </supported_device></supported_devices_and>
      <supported_devices_and><supported_device type="usb">
        <supported_device_data name="id">USB\X</supported_device_data>
      </supported_device></supported_devices_and>
    </supported_devices>
    <supported_operating_systems>
      <supported_operating_system/>
      <supported_operating_system platform="nt_x86-64" major="10" minor="0" sr="1"
        edition="DcR2Core" minimumbuild="14393" maximumbuild="20348"/>
    </supported_operating_systems>
  </prerequisites>
</zlk_package>
)";

// Adds nothing to ComponentFolderTest, which supplies write(), machine(), drive and the folder the
// probe reads.
class PackageDefinitionTest : public ComponentFolderTest {};

TEST_F(PackageDefinitionTest, FullDefinition) {
    // Only vtsas.sys exists on this machine, so the target comes from the second sw_key and
    // vtmissing.sys is passed over. %SystemRoot% expands onto the host folder that stands for the
    // drive, giving drive + \Windows\System32\drivers\vtsas.sys.
    machine(
        R"("files": {"C:\\Windows\\System32\\drivers\\vtsas.sys": {"fileVersion": "4.1.0.0"}})");
    write("CP098765.xml", kFull);
    ComponentProbe c;
    ASSERT_EQ(0, c.ReadPackageDefinition(u"CP098765.xml"));
    // A second read returns 1 and the fields below keep what the first read stored.
    EXPECT_EQ(1, c.ReadPackageDefinition(u"CP098765.xml")) << "read once";
    // The filename element loses its ".xml": CP098765.xml gives CP098765.
    EXPECT_EQ(std::u16string(u"CP098765"), std::u16string(c.m_szPackageFile));
    EXPECT_EQ(sourcetest::u16(drive) + u"\\Windows\\System32\\drivers\\vtsas.sys",
              c.m_sTargetFile.GetStdString());
    // The upper-case silent="YES" still reads as 1.
    EXPECT_EQ(1, c.m_bSilentSupported);
    EXPECT_EQ(0, c.m_bRebootRequired);
    EXPECT_EQ(2048u, c.m_nRequiredDiskSpaceKB);

    // Traced entries: subven 9ABC and subdev DEF0 become SUBSYS_DEF09ABC, with subdev first. The
    // type="PCI" entry with an upper-case DEV name and ven listed second gives
    // PCI\VEN_1234&DEV_5678. The entry with only ven gives an empty string.
    std::vector<std::u16string> devices;
    for (const auto& d : c.m_vSupportedDevices)
        devices.push_back(d.GetStdString());
    // In the tree's child order: the first child, then the others from the last
    // back (the usb entry is skipped, the scsi one goes to its own list).
    EXPECT_EQ((std::vector<std::u16string>{u"PCI\\VEN_1234&DEV_5678&SUBSYS_DEF09ABC",
                                           u"ROOT\\VTVIRT", u"", u"PCI\\VEN_1234&DEV_5678"}),
              devices);
    // The scsi id is kept as written, space included, apart from the PnP list.
    ASSERT_EQ(1u, c.m_vScsiDevices.size());
    EXPECT_EQ(u"SIMSTOR SR-4410", c.m_vScsiDevices[0].GetStdString());

    // The empty supported_operating_system element still adds an entry holding open values: an
    // empty platform, major -1, edition 0xFFFF and maximum build 0xFFFFFFFF.
    ASSERT_EQ(2u, c.m_vSupportedOS.size());
    const auto& any = c.m_vSupportedOS[0];
    EXPECT_EQ(std::u16string(), std::u16string(any.szPlatform));
    EXPECT_EQ(-1, any.nMajor);
    EXPECT_EQ(0xFFFF, any.nEdition);
    EXPECT_EQ(0xFFFFFFFFu, any.nMaximumBuild);
    const auto& e = c.m_vSupportedOS[1];
    EXPECT_EQ(std::u16string(u"nt_x86-64"), std::u16string(e.szPlatform));
    EXPECT_EQ(10, e.nMajor);
    // sr maps to nServicePack, and the edition name DcR2Core goes through GetEditionFromName,
    // which the EditionNames test expects to give 0x0408.
    EXPECT_EQ(1, e.nServicePack);
    EXPECT_EQ(0x0408, e.nEdition);
    EXPECT_EQ(14393u, e.nMinimumBuild);
    EXPECT_EQ(20348u, e.nMaximumBuild);

    // "DE" matches lang="de" without regard to case, while "ja" has no entry and a null language
    // names none, so both fall back to the English name.
    char16_t text[64] = {};
    struct Case {
        const char16_t* language;
        int result;
        const char16_t* name;
    } names[] = {{u"DE", 1, u"Speicher-Firmware"},
                 {u"ja", 1, u"Storage firmware"},
                 {nullptr, 1, u"Storage firmware"}};
    for (const auto& n : names) {
        EXPECT_EQ(n.result, c.GetName(text, 64, n.language));
        EXPECT_EQ(std::u16string(n.name), std::u16string(text));
    }
    // "it" has no description, so the English CDATA text is used, and its angle brackets come out
    // as written.
    EXPECT_EQ(1, c.GetDescription(text, 64, u"it"));
    EXPECT_EQ(std::u16string(u"Updates <the> firmware"), std::u16string(text));
    text[0] = u'#';
    EXPECT_EQ(0, c.GetDescription(text, 64, u"fr")) << "a plain-text description is not found";
    // The version comes from the value attribute of the version element.
    EXPECT_EQ(1, c.GetVersionNew(text, 64));
    EXPECT_EQ(std::u16string(u"4.2.0.17"), std::u16string(text));
}

// The size is the caller's word for how much its buffer holds: a text that
// fits is copied whatever the size, and 1 always means the text was written.
TEST_F(PackageDefinitionTest, TextPropertiesForEverySize) {
    write("CP098765.xml", kFull);
    ComponentProbe c;
    ASSERT_EQ(0, c.ReadPackageDefinition(u"CP098765.xml"));
    struct Property {
        int type;
        std::u16string text;
    } properties[] = {{ZLKPROP_NAME, u"Storage firmware"},
                      {ZLKPROP_DESCRIPTION, u"Updates <the> firmware"},
                      {ZLKPROP_VERSIONNEW, u"4.2.0.17"}};
    // The sizes cover zero, one too small, one that fits, and values at and past the signed 32-bit
    // limit. For example, the 8-character version needs a size of at least 9.
    const unsigned int sizes[] = {0, 3, 256, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    for (const Property& p : properties) {
        for (unsigned int size : sizes) {
            char16_t buffer[256];
            std::fill(std::begin(buffer), std::end(buffer), u'#');
            // The comparison is strict so that the terminator has room: a 16-character name fits
            // in 17 but not in 16.
            const bool fits = p.text.size() < size;
            EXPECT_EQ(fits ? 1 : 0, c.GetProperty(p.type, buffer, size, u"en"))
                << p.type << " " << size;
            if (fits) {
                EXPECT_EQ(p.text, std::u16string(buffer, p.text.size())) << p.type << " " << size;
                EXPECT_EQ(u'\0', buffer[p.text.size()]) << p.type << " " << size;
                // The '#' after the terminator shows that nothing past text plus terminator is
                // written, even when the size claims more than the 256-character buffer.
                EXPECT_EQ(u'#', buffer[p.text.size() + 1]) << p.type << " " << size;
            }
        }
    }
}

// cp_a.xml has a zlk_install root and broken.xml has no cp prefix. The match on the prefix and
// extension ignores case, and Cp_b.XML is returned ahead of cp_c.xml.
TEST_F(PackageDefinitionTest, FindsTheFirstPackageAmongCpFiles) {
    write("cp_a.xml", "<zlk_install/>");
    write("Cp_b.XML", "<zlk_package><filename>AB</filename></zlk_package>");
    write("cp_c.xml", "<zlk_package/>");
    write("broken.xml", "<zlk_package>");
    char16_t name[260] = {};
    ComponentProbe c;
    ASSERT_EQ(1, c.FindPackageDefinitionFile(name, 260));
    EXPECT_EQ(std::u16string(u"Cp_b.XML"), std::u16string(name));
    ASSERT_EQ(0, c.ReadPackageDefinition(name));
    EXPECT_EQ(std::u16string(), std::u16string(c.m_szPackageFile)) << "too short for an extension";
}

// Initialize finds cp1.xml in the folder by itself, without a file name from the test.
TEST_F(PackageDefinitionTest, NoEnglishName) {
    write("cp1.xml", R"(<zlk_package><name><name_xlate lang="de">Nur</name_xlate></name>
                        <description><description_xlate lang="ja">x</description_xlate>
                        </description></zlk_package>)");
    ComponentProbe c;
    ASSERT_EQ(1, c.Initialize());
    char16_t text[16] = {u'#'};
    // There is neither a "ja" nor an English name, so the result is 0 and the buffer is left
    // untouched.
    EXPECT_EQ(0, c.GetName(text, 16, u"ja"));
    EXPECT_EQ(u'#', text[0]);
    EXPECT_EQ(1, c.GetName(text, 16, u"de"));
}

// Separate probes are used so each read is a first read and not answered with 1.
TEST_F(PackageDefinitionTest, ReadResults) {
    ComponentProbe c;
    EXPECT_EQ(4, c.ReadPackageDefinition(nullptr));
    EXPECT_EQ(3, c.ReadPackageDefinition(u"absent.xml"));
    ComponentProbe d;
    write("bad.xml", "<zlk_package><unclosed></zlk_package>");
    EXPECT_EQ(5, d.ReadPackageDefinition(u"bad.xml"));
    char16_t text[8];
    // After a malformed file, the getters have nothing to copy.
    EXPECT_EQ(0, d.GetName(text, 8, u"en"));
    ComponentProbe e;
    write("other.xml", "<something/>");
    EXPECT_EQ(0, e.ReadPackageDefinition(u"other.xml")) << "no zlk_package: nothing read";
    // ReadInstallXml also returns 4 for a null name.
    EXPECT_EQ(4, e.ReadInstallXml(nullptr));
}

// install.xml offers an nt5-specific inf and a general one, and the type text is matched in either
// case ("LEGACY", "virtual").
TEST_F(PackageDefinitionTest, InstallXmlByVersion) {
    const char* xml = R"(<zlk_install><inf_information>
        <inf_file_nt5 filename="nt5.inf" type="LEGACY"/>
        <inf_file filename="any.inf" type="virtual" section="Inst" service_name="vtvirt"/>
      </inf_information>
      <ShellExecute><ShellExecute_Info file="%ProgramFiles%\Vantrel\setup.exe"
        DefaultDir="%ProgramFiles%\Vantrel"/></ShellExecute></zlk_install>)";
    write("install.xml", xml);
    struct Case {
        int major;
        const char16_t* inf;
        int type;
    } cases[] = {{6, u"any.inf", ZLK_INSTALL_VIRTUAL},
                 {5, u"nt5.inf", ZLK_INSTALL_LEGACY},
                 {4, u"any.inf", ZLK_INSTALL_VIRTUAL}};
    for (const auto& k : cases) {
        // A new machine and a new probe in each pass, since a probe reads the folder against the
        // OS it sees at Initialize.
        machine(R"("os": {"systemDrive": "C", "versionMajor": )" + std::to_string(k.major) + "}");
        ComponentProbe c;
        ASSERT_EQ(1, c.Initialize());
        EXPECT_EQ(std::u16string(k.inf), c.m_sInfFile.GetStdString()) << k.major;
        EXPECT_EQ(k.type, c.m_nInstallType) << k.major;
    }
    ComponentProbe c;
    // Read directly, the file gives 0. %ProgramFiles% expands to drive + \Program Files in both
    // the file and DefaultDir attributes.
    ASSERT_EQ(0, c.ReadInstallXml(u"install.xml"));
    EXPECT_EQ(u"Inst", c.m_sInfSection.GetStdString());
    EXPECT_EQ(u"vtvirt", c.m_sServiceName.GetStdString());
    EXPECT_EQ(sourcetest::u16(drive) + u"\\Program Files\\Vantrel\\setup.exe",
              std::u16string(c.m_szShellExecuteFile));
    EXPECT_EQ(sourcetest::u16(drive) + u"\\Program Files\\Vantrel",
              std::u16string(c.m_szShellExecuteDir));
}

// The path is over 300 characters, and the reader leaves the field empty instead of storing a
// truncated path.
TEST_F(PackageDefinitionTest, OverlongShellExecutePathIsNotCut) {
    const std::string longPath = "C:\\" + std::string(300, 'a') + "\\run.exe";
    write("install.xml", "<zlk_install><inf_information><inf_file type=\"bogus\"/>"
                         "</inf_information><ShellExecute><ShellExecute_Info file=\"" +
                             longPath + "\"/></ShellExecute></zlk_install>");
    ComponentProbe c;
    ASSERT_EQ(0, c.ReadInstallXml(u"install.xml"));
    EXPECT_EQ(std::u16string(), std::u16string(c.m_szShellExecuteFile));
    EXPECT_EQ(ZLK_INSTALL_UNSET, c.m_nInstallType) << "an unknown type leaves it unset";
}

// The service database entry for vtsas, whose image path starts with \SystemRoot\, gives the
// target, not the C:\Elsewhere expected path from the sw_key.
TEST_F(PackageDefinitionTest, TargetFromTheServiceDatabase) {
    machine(R"("services": [{"name": "vtsas", "type": "kernelDriver",
                             "imagePath": "\\SystemRoot\\System32\\drivers\\vtsas.sys"}],
               "files": {"C:\\Windows\\System32\\drivers\\vtsas.sys": {"size": 1}})");
    write("CP1.xml", R"(<zlk_package><sw_keys><sw_keys_and><sw_key name="vtsas.sys">
        <sw_key_expectedpath>C:\Elsewhere</sw_key_expectedpath></sw_key></sw_keys_and>
        </sw_keys></zlk_package>)");
    ComponentProbe c;
    ASSERT_EQ(0, c.ReadPackageDefinition(u"CP1.xml"));
    EXPECT_EQ(sourcetest::u16(drive) + u"\\Windows\\System32\\drivers\\vtsas.sys",
              c.m_sTargetFile.GetStdString());
}

// The same probe is reused while dependency.xml is rewritten, and each answer follows the current
// file, so CheckSystemModel reads it on every call.
TEST_F(PackageDefinitionTest, DependencyXml) {
    machine(R"("computer": {"model": "Vantrel Node 4200 "})");
    ComponentProbe c;
    char16_t message[64] = {};
    EXPECT_EQ(1, c.CheckSystemModel(message, 64, u"en")) << "no dependency.xml";
    write("dependency.xml", "<componentdependencies><dependent_hardware/></componentdependencies>");
    // A dependent_hardware element without platforms rejects the model and writes the English
    // message.
    EXPECT_EQ(0, c.CheckSystemModel(message, 64, u"en"));
    EXPECT_EQ(std::u16string(u"System model not supported."), std::u16string(message));
    // The model matches the third platform, despite its case and the trailing space on one side
    // and newline on the other. The platform with no model and the "Other" one do not match.
    write("dependency.xml", R"(<componentdependencies><dependent_hardware><platforms>
        <platform/><platform model="Other"/><platform model="vantrel node 4200
"/></platforms></dependent_hardware></componentdependencies>)");
    EXPECT_EQ(1, c.CheckSystemModel(message, 64, u"en"));
    write("dependency.xml", "<componentdependencies>");
    EXPECT_EQ(1, c.CheckSystemModel(message, 64, u"en")) << "unreadable counts as supported";
}

// Lower-case names are accepted, an empty name gives 0xFFFF, and an unknown name gives 0.
TEST_F(PackageDefinitionTest, EditionNames) {
    struct Case {
        const char16_t* name;
        uint16_t mask;
    } cases[] = {{u"", 0xFFFF},      {u"SRVR", 0xFF05}, {u"DcR2Core", 0x0408},
                 {u"ebsr2", 0x0207}, {u"sbs", 0x0205},  {u"datacenter", 0}};
    for (const auto& k : cases)
        EXPECT_EQ(k.mask, CBaseComponent::GetEditionFromName(k.name)) << sourcetest::narrow(k.name);
}

} // namespace
