/*
 * Tests the present-device list built from the simulated Plug and Play model, lookup by hardware
 * ID, copied device records, and the PnP driver install through ComponentProbe::Install and
 * CWin2000PnPDriver. SetUp writes a driver package into the component folder, made up of an inf,
 * catalog, driver, packed tool and co-installer. It also writes a second inf under root, outside
 * the folder, which device entries can name as their current driver. Install copies the package to
 * ZLKSYSTEM\pnpdrvs on the system drive and hands matching devices to the driver update.
 * sim::pnp::records() keeps those calls for the tests to check.
 */
#include "Source/LocalizedMessages.h"
#include "Source/Win2000DeviceList.h"
#include "Source/Win2000PnPDriver.h"
#include "Source/basecomp.h"
#include "platform/DriverUpdate.h"
#include "platform/HostPath.h"
#include "sim/PnpModel.h"
#include "tests/Source/sim/ComponentFolder.h"
#include "tests/Source/sim/ComponentProbe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

// The present-device list and the Plug and Play driver update.

namespace {

namespace fs = std::filesystem;
using sourcetest::ComponentFolderTest;

// A host path as a JSON string, quoted and escaped (Windows paths hold
// backslashes).
std::string jsonPath(const fs::path& path) {
    // nlohmann's dump adds the quotes and doubles each backslash, so the result can be pasted into
    // the machine JSON as it is.
    return nlohmann::json(path.string()).dump();
}

// CopyFiles names both a file section and a single @file. The tool entry names drvtool.ex_ as its
// source, so the package lists that packed name.
const char kDrvInf[] = R"([Version]
Signature = "$Windows NT$"
Class = SCSIAdapter
ClassGUID = {4D36E97B-E325-11CE-BFC1-08002BE10318}
CatalogFile.ntamd64 = drv.cat

[Manufacturer]
Vantrel = Models, NTamd64

[Models.NTamd64]
Adapter = Drv_Inst, PCI\VEN_1234&DEV_5678

[Drv_Inst]
CopyFiles = Drv.Files, @drvcoinst.dll

[Drv_Inst.Services]
AddService = vtdrv, 2, Drv_Service

[Drv_Service]
StartType = 0

[Drv.Files]
drv.sys
drvtool.exe, drvtool.ex_
)";

// Installs a different service (othersvc), which gives the no-overwrite cases a driver that is not
// the package's own.
const char kOtherInf[] = R"([Version]
Signature = "$Windows NT$"
[Inst.Services]
AddService = othersvc, 2, Svc
)";

// ids is the inside of a JSON array and may be empty. An empty driver leaves out the driver key,
// so the device has no driver installed.
std::string device(const std::string& ids, const std::string& driver) {
    return "{\"hardwareIds\": [" + ids + "], \"class\": \"SCSIAdapter\", \"classGuid\": " +
           "\"{4D36E97B-E325-11CE-BFC1-08002BE10318}\"" +
           (driver.empty() ? std::string() : ", \"driver\": " + driver) + "}";
}

class PnpTest : public ComponentFolderTest {
protected:
    void SetUp() override {
        ComponentFolderTest::SetUp();
        write("drv.inf", kDrvInf);
        write("drv.cat", "catalog");
        write("drv.sys", "driver");
        write("drvtool.ex_", "packed tool");
        write("drvcoinst.dll", "co-installer");
        sourcetest::writeFile(root / "other.inf", kOtherInf);
    }
    // The flag value 0x100000 (1048576) is the one RecordsOutliveTheirSet reads back as
    // kDnfInboxDriver.
    std::string otherDriver(int flags) const {
        return "{\"inf\": " + jsonPath(root / "other.inf") +
               ", \"section\": \"Inst\", \"installFlags\": " + std::to_string(flags) + "}";
    }
    // The folder Install copies the package into.
    fs::path package() const { return drive / "ZLKSYSTEM" / "pnpdrvs"; }
};

TEST_F(PnpTest, DeviceListEntries) {
    machine(R"("pnp": {"devices": [)" +
            device(R"("PCI\\VEN_1234&DEV_5678&SUBSYS_00011234&REV_01",
                      "PCI\\VEN_1234&DEV_5678&SUBSYS_00011234",
                      "pci\\ven_1234&dev_5678", "PCI\\VEN_1234&CC_0104")",
                   "") +
            "," + device("", "") + "]}");
    ComponentProbe c;
    ASSERT_EQ(1, c.BuildPnPDeviceList());
    std::vector<std::u16string> ids;
    for (const auto& e : c.m_vPnPDevices)
        ids.push_back(e.sHardwareId.GetStdString());
    // The first ID as it stands, the others in upper case; revisions and
    // class codes are left out, and so is a device without IDs.
    EXPECT_EQ((std::vector<std::u16string>{u"PCI\\VEN_1234&DEV_5678&SUBSYS_00011234",
                                           u"PCI\\VEN_1234&DEV_5678"}),
              ids);
    PNP_DEVICE_ENTRY* entry = nullptr;
    // The lookup ignores case and hands back the stored entry, and a null out pointer is accepted.
    EXPECT_EQ(1, c.FindPnPDevice(u"pci\\ven_1234&dev_5678&subsys_00011234", &entry));
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(u"PCI\\VEN_1234&DEV_5678&SUBSYS_00011234", entry->sHardwareId.GetStdString());
    EXPECT_EQ(0, c.FindPnPDevice(u"PCI\\VEN_9999&DEV_0001", nullptr));
}

// A driver may answer a hardware-ID list without its terminators; the walk
// ends with the bytes it returned, also when they fill the whole buffer.
TEST_F(PnpTest, UnterminatedHardwareIdsEndWithTheBytesReturned) {
    const std::u16string first = u"PCI\\VEN_1234&DEV_5678";
    const std::u16string prefix = u"PCI\\VEN_1234&DEV_5678&SUBSYS_";
    // The first ID, its terminator and the second fill 1024 characters, the
    // 2048 bytes the list is read into.
    const std::u16string second =
        prefix + std::u16string(1024 - first.size() - 1 - prefix.size(), u'A');
    const std::u16string third = u"PCI\\VEN_4321&DEV_0001";
    // Escapes only backslashes and narrows each character, which is enough for these ASCII IDs.
    const auto json = [](const std::u16string& id) {
        std::string text;
        for (char16_t c : id)
            text += c == u'\\' ? std::string("\\\\") : std::string(1, static_cast<char>(c));
        return "\"" + text + "\"";
    };
    const auto unterminated = [](const std::string& ids) {
        // hardwareIdsUnterminated makes the model return the list without its terminators.
        return "{\"hardwareIds\": [" + ids + "], \"hardwareIdsUnterminated\": true}";
    };
    machine(R"("pnp": {"devices": [)" + unterminated(json(first) + ", " + json(second)) + "," +
            unterminated(json(third)) + "]}");
    ComponentProbe c;
    ASSERT_EQ(1, c.BuildPnPDeviceList());
    std::vector<std::u16string> ids;
    for (const auto& e : c.m_vPnPDevices)
        ids.push_back(e.sHardwareId.GetStdString());
    // The second ID is kept whole although no terminator follows it, and the next device is still
    // read.
    EXPECT_EQ((std::vector<std::u16string>{first, second, third}), ids);
}

TEST_F(PnpTest, RecordsOutliveTheirSet) {
    machine(R"("pnp": {"devices": [)" +
            device(R"("PCI\\VEN_1234&DEV_5678")",
                   R"({"inf": "oem7.inf", "description": "Inbox", "installFlags": 1048576})") +
            "]}");
    std::vector<W2KDEVINST> copies;
    {
        CWin2000DeviceList list;
        ASSERT_EQ(1, list.EnumeratePresentDevices());
        ASSERT_EQ(1, list.GetCount());
        // An index past the count gives null instead of an item.
        EXPECT_EQ(nullptr, list.GetItem(1));
        char16_t small[4];
        // The size is in bytes: 4 characters make 8 bytes. The needed size is the 22 characters of
        // the ID with its terminator (44 bytes) plus 2 for the list's closing terminator.
        uint32_t size = sizeof small;
        EXPECT_EQ(0, list.GetHardwareIds(0, small, &size));
        EXPECT_EQ(sizeof(u"PCI\\VEN_1234&DEV_5678") + 2, size) << "the size it needs";
        // One copy is taken from the list's item and one from that copy, so both copy routes are
        // checked.
        copies.push_back(*list.GetItem(0));
        W2KDEVINST second = copies[0];
        copies.push_back(second);
    } // the list releases its driver lists and destroys its set here
    for (const auto& r : copies) {
        // The driver details were copied into the record, so they outlive the list. Registry
        // properties need the destroyed set and answer 0.
        EXPECT_EQ(platform::kDnfInboxDriver, r.HasDriverFlag(platform::kDnfInboxDriver));
        EXPECT_EQ(std::u16string(u"oem7.inf"), std::u16string(r.DrvInfoDetail.infFileName));
        uint32_t type = 0, required = 0;
        char16_t ids[64];
        EXPECT_EQ(
            0, r.GetRegistryProperty(platform::kSpdrpHardwareId, &type, ids, sizeof ids, &required))
            << "the set is gone: the record answers nothing, and nothing breaks";
    }
}

// With noOverwrite, a device using another driver is kept unless that driver carries the in-box
// flag or is the package's own inf.
TEST_F(PnpTest, InstallOutcomes) {
    const std::string present = device(R"("PCI\\VEN_1234&DEV_5678")", "");
    struct Case {
        const char* name;
        std::string pnp;
        bool noOverwrite;
        int result;
        const char16_t* message;
        size_t updates;
    } cases[] = {
        {"updated", "\"devices\": [" + present + "]", false, 1, u"", 1},
        {"reboot", "\"devices\": [" + present + "], \"updateDriver\": {\"needsReboot\": true}",
         false, 2, u"", 1},
        {"update fails", "\"devices\": [" + present + "], \"updateDriver\": {\"error\": 5}", false,
         0, MSG_INSTALL_FAILED_ON_DEVICE[0], 1},
        {"no device", "\"devices\": []", false, 0, MSG_NO_DEVICES_FOUND[0], 0},
        {"kept other driver",
         "\"devices\": [" + device(R"("PCI\\VEN_1234&DEV_5678")", otherDriver(0)) + "]", true, 1,
         u"", 0},
        {"in-box driver replaced",
         "\"devices\": [" + device(R"("PCI\\VEN_1234&DEV_5678")", otherDriver(0x100000)) + "]",
         true, 1, u"", 1},
        {"same service kept current",
         "\"devices\": [" +
             device(R"("PCI\\VEN_1234&DEV_5678")",
                    "{\"inf\": " + jsonPath(folder / "drv.inf") + "}") +
             "]",
         true, 1, u"", 1},
        {"no device, no overwrite", "\"devices\": []", true, 0, MSG_NO_DEVICES_FOUND[0], 0},
    };
    for (const auto& k : cases) {
        machine("\"pnp\": {" + k.pnp + "}");
        ComponentProbe c;
        c.Initialize(); // opens the log, whose folder holds the package folder
        c.SetInfFile(u"drv.inf", ZLK_INSTALL_PNP);
        c.AddSupportedDevice(u"PCI\\VEN_1234&DEV_5678");
        c.AddSupportedDevice(u"PCI\\VEN_1234&DEV_5678"); // listed twice, updated once
        c.m_bNoOverwrite = k.noOverwrite;
        // Only the text up to the first terminator is compared, so an empty expected message means
        // nothing was written.
        std::u16string message(512, u'\0');
        EXPECT_EQ(k.result, c.Install(0, 0, &message[0], 512, u"en")) << k.name;
        EXPECT_EQ(std::u16string(k.message), std::u16string(message.c_str())) << k.name;
        const auto& updates = sim::pnp::records().driverUpdates;
        ASSERT_EQ(k.updates, updates.size()) << k.name;
        if (!updates.empty()) {
            EXPECT_EQ(u"PCI\\VEN_1234&DEV_5678", updates[0].hardwareId);
            // On the system drive (the host folder that stands for it).
            const std::u16string folder = sourcetest::u16(drive);
            ASSERT_EQ(folder, updates[0].infPath.substr(0, folder.size())) << k.name;
            EXPECT_EQ(u"\\ZLKSYSTEM\\pnpdrvs\\drv.inf", updates[0].infPath.substr(folder.size()));
            EXPECT_TRUE(fs::exists(drive / "zlksystem" / "pnpdrvs" / "drv.sys"));
            // Each update is forced and points at the copied inf, not at the component folder.
            EXPECT_EQ(platform::kInstallFlagForce, updates[0].flags);
        }
    }
}

// Without Initialize or supported devices, Install fails early. For "ja" it uses entry 5 of the
// message table, where "en" uses entry 0.
TEST_F(PnpTest, NothingSupported) {
    ComponentProbe c;
    c.SetInfFile(u"drv.inf", ZLK_INSTALL_PNP);
    std::u16string message(512, u'\0');
    EXPECT_EQ(0, c.Install(0, 0, &message[0], 512, u"ja"));
    EXPECT_EQ(std::u16string(MSG_NO_SUPPORTED_DEVICES[5]), std::u16string(message.c_str()));
}

// The long ID is 4 + 18 + 240 = 262 characters. Install reports a failure for it but still updates
// the device whose ID fits.
TEST_F(PnpTest, OverlongIdFailsRatherThanBeingCut) {
    const std::string tail = "VEN_1234&DEV_5678&" + std::string(240, 'X');
    const std::string longId = "PCI\\" + tail;
    machine(R"("pnp": {"devices": [)" + device("\"PCI\\\\" + tail + "\"", "") + "," +
            device(R"("PCI\\VEN_1234&DEV_5678")", "") + "]}");
    ComponentProbe c;
    c.Initialize();
    c.SetInfFile(u"drv.inf", ZLK_INSTALL_PNP);
    c.AddSupportedDevice(std::u16string(longId.begin(), longId.end()).c_str());
    c.AddSupportedDevice(u"PCI\\VEN_1234&DEV_5678");
    std::u16string message(512, u'\0');
    EXPECT_EQ(0, c.Install(0, 0, &message[0], 512, u"en"));
    EXPECT_EQ(std::u16string(MSG_INSTALL_FAILED_ON_DEVICE[0]), std::u16string(message.c_str()));
    const auto& updates = sim::pnp::records().driverUpdates;
    ASSERT_EQ(1u, updates.size()) << "only the ID that fits is handed on";
    EXPECT_EQ(u"PCI\\VEN_1234&DEV_5678", updates[0].hardwareId);
}

// CopyPackage takes the files from the current folder, which is the component folder here.
TEST_F(PnpTest, PackageCopiedFromTheCurrentFolder) {
    CWin2000PnPDriver driver(u"drv.inf", 1);
    fs::create_directories(package().parent_path());
    const std::u16string target = sourcetest::u16(package());
    driver.CopyPackage(target.c_str());
    std::vector<std::u16string> files;
    for (const auto& f : driver.GetPackageFiles())
        files.push_back(f.GetStdString());
    // Each file is listed with its packed name beside it, the inf, catalog and co-installer before
    // the CopyFiles section files. drvtool.ex_ is already packed and is listed once.
    EXPECT_EQ((std::vector<std::u16string>{u"drv.inf", u"drv.in_", u"drv.cat", u"drv.ca_",
                                           u"drvcoinst.dll", u"drvcoinst.dl_", u"drv.sys",
                                           u"drv.sy_", u"drvtool.ex_"}),
              files);
    for (const char* f : {"drv.inf", "drv.cat", "drvcoinst.dll", "drv.sys", "drvtool.ex_"})
        EXPECT_TRUE(fs::exists(package() / f)) << f;

    // A name that leaves the folder is not copied.
    write("bad.inf", "[Version]\nSignature=\"$Windows NT$\"\n[I]\nCopyFiles=@..\\escape.sys\n");
    sourcetest::writeFile(root / "escape.sys", "x");
    CWin2000PnPDriver bad(u"bad.inf", 1);
    EXPECT_EQ(0, bad.CopyPackage(target.c_str()));
    EXPECT_FALSE(fs::exists(drive / "ZLKSYSTEM" / "escape.sys"));
}

// A packed name replaces the last character of the name with '_' when the extension has three or
// more characters. It appends '_' to a shorter extension, and adds "._" when there is no
// extension. Adding a name twice lists it once, and an empty name adds nothing.
TEST_F(PnpTest, PackageFileNames) {
    struct Case {
        const char16_t* name;
        std::vector<std::u16string> listed;
    } cases[] = {{u"drv.inf", {u"drv.inf", u"drv.in_"}},
                 {u"drv.sy", {u"drv.sy", u"drv.sy_"}},
                 {u"readme", {u"readme", u"readme._"}},
                 {u"drv.inf_x", {u"drv.inf_x", u"drv.inf__"}},
                 {u"", {}}};
    for (const auto& k : cases) {
        CWin2000PnPDriver driver(u"x.inf", 0);
        driver.AddPackageFile(k.name);
        driver.AddPackageFile(k.name);
        std::vector<std::u16string> files;
        for (const auto& f : driver.GetPackageFiles())
            files.push_back(f.GetStdString());
        EXPECT_EQ(k.listed, files) << sourcetest::narrow(k.name);
    }
    // With no devices listed, only the call with both arguments set to 1 returns 0.
    CWin2000PnPDriver none(u"x.inf", 0);
    EXPECT_EQ(1, none.UpdateDevices(0, 0));
    EXPECT_EQ(1, none.UpdateDevices(1, 0));
    EXPECT_EQ(0, none.UpdateDevices(1, 1)) << "the devices keep their other drivers";
}

} // namespace
