/*
 * Runs CInf and the component's legacy and virtual installs on a simulated machine and checks what
 * they leave behind: files, registry keys, services and root devices. InfTest puts vtsim.inf and
 * its source files in the component folder and vtsim.old in the simulated drivers folder. Each
 * test installs a section, then reads host folders, the PnP records of created devices, delayed
 * moves and driver updates, and the service manager. Other cases pin which destinations and file
 * names an install refuses and how in-use or self-copied files are handled.
 */
#include "Source/CmpLog2.h"
#include "Source/Inf.h"
#include "Source/RegistryKey.h"
#include "Source/ServiceManager.h"
#include "Source/basecomp.h"
#include "platform/FileOps.h"
#include "platform/HostPath.h"
#include "platform/Services.h"
#include "sim/PnpModel.h"
#include "tests/Source/sim/ComponentFolder.h"
#include "tests/Source/sim/ComponentProbe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// INF installation against a simulated machine: files, services, the root
// device, and the absorbed sharing and existence errors.

namespace {

namespace fs = std::filesystem;
using sourcetest::ComponentFolderTest;

// DefaultDestDir 12 is the drivers folder, and Tools.Files goes to a folder below directory id
// 16422, Program Files here. The 0x10 entry keeps an existing copy. Ren.Files gives the new name
// first, so vtsim.old becomes vtsim.bak.
const char kInf[] = R"([Version]
Signature = "$Windows NT$"
Class = SCSIAdapter
ClassGUID = {4D36E97B-E325-11CE-BFC1-08002BE10318}
CatalogFile = vtsim.cat

[DestinationDirs]
DefaultDestDir = 12
Tools.Files = 16422, Vantrel

[Manufacturer]
%Mfg% = Models, NTamd64

[Models.NTamd64]
%Desc% = VtSim_Inst, ROOT\VTSIM

[DefaultInstall]
CopyFiles = Driver.Files, Tools.Files
DelFiles = Old.Files
RenFiles = Ren.Files

[DefaultInstall.Services]
AddService = vtsim, 2, VtSim_Service

[DefaultInstall.SoftwareSettings]
AddReg = VtSim_Reg

[VtSim_Reg]
HKR,,Mode,0x00010001,1

[VtSim_Service]
ServiceType = 1
StartType = 0 ; boot
ErrorControl = 1

[Driver.Files]
vtsim.sys

[Tools.Files]
vttool.exe,,,0x10

[Old.Files]
vtgone.sys

[Ren.Files]
vtsim.bak, vtsim.old

[Strings]
Mfg = "Vantrel"
Desc = "Vantrel Simulated Adapter"
)";

// After SetUp the drivers folder holds vtsim.old, so Ren.Files has a file to rename.
class InfTest : public ComponentFolderTest {
protected:
    void SetUp() override {
        ComponentFolderTest::SetUp();
        write("vtsim.inf", kInf);
        write("vtsim.sys", "new driver");
        write("vttool.exe", "new tool");
        fs::create_directories(drivers());
        sourcetest::writeFile(drivers() / "vtsim.old", "old copy");
    }
    // The host path of the drivers folder, spelled "system32" as the directory ids resolve it.
    fs::path drivers() const { return drive / "Windows" / "system32" / "drivers"; }
};

// The INF path is made absolute from the current folder, the component folder. Directory ids
// resolve below the simulated drive: 11 system32, 12 drivers, 24 the drive root, 16422 Program
// Files, 16419 ProgramData\Application Data. Id 99 gives 0 and an empty path.
TEST_F(InfTest, VersionServiceAndFolders) {
    CInf inf(u"vtsim.inf");
    ASSERT_EQ(1, inf.IsOpen());
    EXPECT_EQ(sourcetest::u16(folder) + u"\\vtsim.inf", inf.GetInfPath().GetStdString());
    EXPECT_EQ(std::u16string(u"$Windows NT$"), inf.GetSignature());
    EXPECT_EQ(std::u16string(u"SCSIAdapter"), inf.GetClass());
    char16_t service[32] = {};
    // With a null section, both queries find the AddService line themselves; start type 0 comes
    // from VtSim_Service.
    EXPECT_EQ(1, inf.GetServiceName(nullptr, service, 32));
    EXPECT_EQ(std::u16string(u"vtsim"), std::u16string(service));
    int start = -1;
    EXPECT_EQ(1, inf.GetServiceStartType(nullptr, &start));
    EXPECT_EQ(0, start);

    const std::u16string windows = sourcetest::u16(drive) + u"\\Windows";
    struct Case {
        int id;
        int result;
        std::u16string folder;
    } cases[] = {{11, 1, windows + u"\\system32"},
                 {12, 1, windows + u"\\system32\\drivers"},
                 {24, 1, sourcetest::u16(drive)},
                 {16422, 1, sourcetest::u16(drive) + u"\\Program Files"},
                 {16419, 1, sourcetest::u16(drive) + u"\\ProgramData\\Application Data"},
                 {99, 0, u""}};
    for (const auto& k : cases) {
        CStr path;
        EXPECT_EQ(k.result, inf.GetDirIdPath(k.id, path)) << k.id;
        EXPECT_EQ(k.folder, path.GetStdString()) << k.id;
    }
    // A missing file leaves CInf unopened, and InstallAll on it returns 0.
    CInf missing(u"absent.inf");
    EXPECT_EQ(0, missing.IsOpen());
    EXPECT_EQ(0, missing.InstallAll(nullptr));
}

// InstallLegacy runs all of DefaultInstall. It copies but leaves the existing 0x10 tool, renames
// vtsim.old to vtsim.bak, and creates the ROOT\LEGACY_VTSIM device, the service and its Device0
// key.
TEST_F(InfTest, InstallAllOnce) {
    ComponentProbe c;
    c.SetInfFile(u"vtsim.inf", ZLK_INSTALL_LEGACY);
    fs::create_directories(drive / "Program Files" / "Vantrel");
    sourcetest::writeFile(drive / "Program Files" / "Vantrel" / "vttool.exe", "kept");
    ASSERT_EQ(1, c.InstallLegacy(0, 0, nullptr, 0, u"en"));
    EXPECT_EQ("new driver", sourcetest::readFile(drivers() / "vtsim.sys"));
    EXPECT_EQ("kept", sourcetest::readFile(drive / "Program Files" / "Vantrel" / "vttool.exe"))
        << "a no-overwrite file stays";
    EXPECT_EQ("old copy", sourcetest::readFile(drivers() / "vtsim.bak"));
    EXPECT_FALSE(fs::exists(drivers() / "vtsim.old"));

    const auto& r = sim::pnp::records();
    ASSERT_EQ(1u, r.createdDevices.size());
    EXPECT_EQ(u"ROOT\\LEGACY_VTSIM\\0000", r.createdDevices[0].instanceId);
    EXPECT_EQ(1, LegacyDeviceExists(u"vtsim"));
    // The software settings go below the service's Device0 key.
    CRegistryKey device0(u"System\\CurrentControlSet\\Services\\vtsim\\Device0");
    EXPECT_EQ(1, device0.Exists());
    // The service manager knows the added service as its section describes it.
    CServiceInfo service(u"VTSIM");
    EXPECT_EQ(1, service.Exists());
    EXPECT_EQ(0, service.IsDisabled());
    std::uint32_t error = 0;
    // The simulated service manager reports type 1 and start 0 from VtSim_Service, and enumerating
    // type 1 lists vtsim.
    platform::ScHandle manager = platform::openSCManager(u"", 0, error);
    ASSERT_NE(nullptr, manager);
    platform::ScHandle handle = platform::openService(manager, u"vtsim", 0, error);
    ASSERT_NE(nullptr, handle);
    platform::ServiceConfig config;
    EXPECT_EQ(0u, platform::queryServiceConfig(handle, config));
    EXPECT_EQ(1u, config.serviceType);
    EXPECT_EQ(0u, config.startType);
    platform::closeServiceHandle(handle);
    std::vector<platform::ServiceStatusEntry> kernelDrivers;
    EXPECT_EQ(0u, platform::enumServicesStatus(manager, 1, 3, kernelDrivers));
    bool listed = false;
    for (const auto& entry : kernelDrivers)
        listed = listed || entry.serviceName == u"vtsim";
    EXPECT_TRUE(listed);
    platform::closeServiceHandle(manager);

    // Again: the device and the service exist, the install still succeeds.
    fs::rename(drivers() / "vtsim.bak", drivers() / "vtsim.old");
    EXPECT_EQ(1, c.InstallLegacy(0, 0, nullptr, 0, u"en"));
    EXPECT_EQ(1u, sim::pnp::records().createdDevices.size()) << "no second device";
}

// The target is in use, so InstallLegacy returns 2 and leaves the running file. It stages the new
// driver in the drivers folder and queues one delayed move from the staged copy onto the target.
TEST_F(InfTest, TargetInUseIsReplacedAtRestart) {
    machine(R"("files": {"C:\\Windows\\system32\\drivers\\vtsim.sys": {"inUse": true}})");
    sourcetest::writeFile(drivers() / "vtsim.sys", "running driver");
    ComponentProbe c;
    c.SetInfFile(u"vtsim.inf", ZLK_INSTALL_LEGACY);
    ASSERT_EQ(2, c.InstallLegacy(0, 0, nullptr, 0, u"en"));
    EXPECT_EQ("running driver", sourcetest::readFile(drivers() / "vtsim.sys"));
    const auto& moves = sim::pnp::records().delayedMoves;
    ASSERT_EQ(1u, moves.size());
    // Staged beside the target, on its volume, not in the component folder.
    const fs::path staged = platform::hostPath(moves[0].from);
    EXPECT_EQ(drivers(), staged.parent_path());
    EXPECT_EQ("new driver", sourcetest::readFile(staged));
    EXPECT_EQ(drivers() / "vtsim.sys", platform::hostPath(moves[0].to));
}

// The staged copy of an in-use target takes a name that no line of the
// install writes, deletes or renames, so the restart installs what the INF
// gave for the target.
TEST_F(InfTest, StagedCopyIsNoNameTheInstallTouches) {
    // In each case another list writes, deletes or renames vtsim~1.sys in some letter case. The
    // staged copy must take a different name, or the delayed move would carry the wrong content or
    // nothing.
    struct Case {
        const char* name;
        const char* lines;
        const char* lists;
        const char* keptName; // the file the lists leave beside the target
        const char* kept;
    } cases[] = {
        {"copied over", "CopyFiles = Driver.Files, Other.Files\n", "[Other.Files]\nvtsim~1.sys\n",
         "vtsim~1.sys", "other file"},
        {"copied in capitals", "CopyFiles = Driver.Files, Other.Files\n",
         "[Other.Files]\nVTSIM~1.SYS\n", "VTSIM~1.SYS", "other file"},
        {"deleted", "CopyFiles = Driver.Files\nDelFiles = Other.Files\n",
         "[Other.Files]\nvtsim~1.sys\n", nullptr, nullptr},
        {"copied, then renamed", "CopyFiles = Driver.Files, Other.Files\nRenFiles = Ren.Files\n",
         "[Other.Files]\nvtsim~1.sys\n[Ren.Files]\nvtsim.moved, vtsim~1.sys\n", "vtsim.moved",
         "other file"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case reloads the machine and rebuilds the drivers folder, then expects exactly one
        // delayed move.
        machine(R"("files": {"C:\\Windows\\system32\\drivers\\vtsim.sys": {"inUse": true}})");
        std::error_code ec;
        fs::remove_all(drivers(), ec);
        fs::create_directories(drivers());
        sourcetest::writeFile(drivers() / "vtsim.sys", "running driver");
        write("vtsim~1.sys", "other file");
        write("staged.inf", std::string("[Version]\nSignature=\"$Windows NT$\"\n"
                                        "[DestinationDirs]\nDefaultDestDir = 12\n[Inst]\n") +
                                k.lines + "[Driver.Files]\nvtsim.sys\n" + k.lists);
        CInf inf(u"staged.inf");
        int reboot = -1;
        ASSERT_EQ(1, inf.InstallSection(u"Inst", &reboot, 0));
        EXPECT_EQ(1, reboot);
        const auto moves = sim::pnp::records().delayedMoves;
        ASSERT_EQ(1u, moves.size());
        const fs::path staged = platform::hostPath(moves[0].from);
        EXPECT_EQ(drivers() / "vtsim.sys", platform::hostPath(moves[0].to));
        EXPECT_EQ("new driver", sourcetest::readFile(staged)) << staged;
        EXPECT_NE("vtsim~1.sys", staged.filename().string());
        if (k.keptName) {
            EXPECT_EQ(k.kept, sourcetest::readFile(drivers() / k.keptName));
        }
    }
}

// A folder where the INF names a file is no file in use: the section fails
// and nothing is staged or queued for the restart.
TEST_F(InfTest, FolderInPlaceOfAFileFails) {
    // A folder where a list copies or deletes a file fails the section with reboot 0 and no move
    // queued, and the folder stays. The ",,,1" delete, done at restart, is refused the same way.
    struct Case {
        const char* name;
        const char* folder;
        const char* lists;
    } cases[] = {
        {"copy target", "vtsim.sys", "CopyFiles = Driver.Files\n[Driver.Files]\nvtsim.sys\n"},
        {"deleted entry", "vtgone.sys", "DelFiles = Old.Files\n[Old.Files]\nvtgone.sys\n"},
        {"deleted at restart", "vtgone.sys", "DelFiles = Old.Files\n[Old.Files]\nvtgone.sys,,,1\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        machine("{}");
        std::error_code ec;
        fs::remove_all(drivers(), ec);
        fs::create_directories(drivers() / k.folder);
        write("folder.inf", std::string("[Version]\nSignature=\"$Windows NT$\"\n"
                                        "[DestinationDirs]\nDefaultDestDir = 12\n[Inst]\n") +
                                k.lists);
        CInf inf(u"folder.inf");
        int reboot = -1;
        EXPECT_EQ(0, inf.InstallSection(u"Inst", &reboot, 0));
        EXPECT_EQ(0, reboot);
        EXPECT_EQ(0, inf.IsRebootNeeded());
        EXPECT_TRUE(sim::pnp::records().delayedMoves.empty());
        EXPECT_TRUE(fs::is_directory(drivers() / k.folder));
        // Counts every entry other than the blocking folder; any such entry would be a staged
        // copy.
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(drivers()))
            entries += e.path().filename() != k.folder;
        EXPECT_EQ(0u, entries) << "nothing staged beside it";
    }
}

// An INF whose destination is its own folder names each file as its own
// target: the file counts as copied, with no restart. The simulated copy
// answers such a copy as the system does.
TEST_F(InfTest, FileCopiedOntoItselfCountsAsCopied) {
    // Copying a file onto itself gives a sharing violation with false as the last argument and
    // file-exists with true. The install counts both as a finished copy, with or without the 0x10
    // flag, and queues nothing.
    const fs::path own = drive / "Program Files" / "Vantrel";
    fs::create_directories(own);
    sourcetest::writeFile(own / "vtsim.sys", "new driver");
    const std::u16string self = sourcetest::u16(own) + u"\\vtsim.sys";
    EXPECT_EQ(platform::kErrorSharingViolation, platform::copyFile(self, self, false));
    EXPECT_EQ(platform::kErrorFileExists, platform::copyFile(self, self, true));
    for (const char* flags : {"", ",,,0x10"}) {
        SCOPED_TRACE(flags);
        sourcetest::writeFile(own / "self.inf",
                              "[Version]\nSignature=\"$Windows NT$\"\n[DestinationDirs]\n"
                              "DefaultDestDir = 16422, Vantrel\n[Inst]\nCopyFiles = Driver.Files\n"
                              "[Driver.Files]\nvtsim.sys" +
                                  std::string(flags) + "\n");
        // onDrive gives the "C:\" form, so CInf opens the INF through the simulated drive.
        CInf inf(onDrive(u"Program Files\\Vantrel\\self.inf").c_str());
        int reboot = -1;
        EXPECT_EQ(1, inf.InstallSection(u"Inst", &reboot, 0));
        EXPECT_EQ(0, reboot);
        EXPECT_TRUE(sim::pnp::records().delayedMoves.empty());
        EXPECT_EQ("new driver", sourcetest::readFile(own / "vtsim.sys"));
        EXPECT_FALSE(fs::exists(own / "vtsim~1.sys"));
    }
}

// A DestinationDirs folder from the INF stays inside the folder it belongs
// to: the package's folder for a name alone, the directory id's folder for a
// name after one. An entry that would leave it, or whose directory id names
// no folder here, is refused, and so is every copy, delete and rename its
// lists hold.
TEST_F(InfTest, DestinationOutsideItsFolderIsRefused) {
    // landing is the folder below root that the lists would reach. A case with a null landing is
    // checked only through GetDestinationDir. For example, "..\x" is relative to the package
    // folder root/component, so it would reach root/x and is refused. "24, \root" would reach
    // C/root and is refused too, while "24, sub" lands in C/sub.
    struct Case {
        const char* fields;  // of the DestinationDirs entry
        const char* landing; // where the lists would reach, below the test's folder;
                             // null: outside it, or a name the host reads apart
        int result;
    } cases[] = {
        {"..", "", 0},
        {"..\\x", "x", 0},
        {"sub\\..\\..", "", 0},
        {"C:\\Windows", "C/Windows", 0},
        {"\\root", nullptr, 0},
        {"/root", nullptr, 0},
        {"24, ..", "", 0},
        {"24, ..\\x", "x", 0},
        {"24, sub\\..\\..", "", 0},
        {"24, \"...\"", nullptr, 0},
        {"24, \\root", "C/root", 0},
        {"24, /root", "C/root", 0},
        {"99999, sub", nullptr, 0},
        {"sub", "component/sub", 1},
        {"sub\\deeper", "component/sub/deeper", 1},
        {"24, sub", "C/sub", 1},
        {"24, sub\\deeper", "C/sub/deeper", 1},
    };
    // The log is open for the whole loop, so each refusal is written to zlksetup.log, which is
    // read back at the end.
    CCmpLog2 log;
    ASSERT_EQ(0, log.Open());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.fields);
        write("reach.inf", std::string("[Version]\nSignature=\"$Windows NT$\"\n"
                                       "[DestinationDirs]\nDefaultDestDir = ") +
                               k.fields +
                               "\n[Copy]\nCopyFiles = Driver.Files\n[Del]\nDelFiles = Old.Files\n"
                               "[Ren]\nRenFiles = Ren.Files\n[Driver.Files]\nvtsim.sys\n"
                               "[Old.Files]\nvtgone.sys\n[Ren.Files]\nvtsim.bak, vtsim.old\n");
        CInf inf(u"reach.inf");
        inf.SetLog(&log);
        if (!k.landing) {
            // Nothing is tried where the test has no folder of its own.
            CStr reached;
            EXPECT_EQ(0, inf.GetDestinationDir(u"Driver.Files", reached));
            EXPECT_EQ(u"", reached.GetStdString());
            continue;
        }
        const fs::path landing = root / k.landing;
        fs::create_directories(landing);
        sourcetest::writeFile(landing / "vtgone.sys", "kept");
        sourcetest::writeFile(landing / "vtsim.old", "kept");
        int reboot = -1;
        // All three sections share DefaultDestDir, so one refused entry fails the copy, the delete
        // and the rename alike.
        for (const char16_t* section : {u"Copy", u"Del", u"Ren"})
            EXPECT_EQ(k.result, inf.InstallSection(section, &reboot, 0))
                << sourcetest::narrow(section);
        EXPECT_EQ(0, reboot);
        if (k.result) {
            EXPECT_EQ("new driver", sourcetest::readFile(landing / "vtsim.sys"));
            EXPECT_FALSE(fs::exists(landing / "vtgone.sys"));
            EXPECT_EQ("kept", sourcetest::readFile(landing / "vtsim.bak"));
        } else {
            EXPECT_EQ("kept", sourcetest::readFile(landing / "vtgone.sys"));
            EXPECT_EQ("kept", sourcetest::readFile(landing / "vtsim.old"));
            // After a refusal nothing was written anywhere below root: no vtsim.bak exists, and
            // the only vtsim.sys is the source in the component folder.
            for (const auto& e : fs::recursive_directory_iterator(root))
                EXPECT_TRUE(
                    e.path().filename() != "vtsim.bak" &&
                    (e.path().filename() != "vtsim.sys" || e.path() == folder / "vtsim.sys"))
                    << e.path();
        }
        // Several cases share one landing (for example "..", "sub\..\.." and "24, .."), so each
        // case clears the files it used.
        std::error_code ec;
        fs::remove(landing / "vtgone.sys", ec);
        fs::remove(landing / "vtsim.old", ec);
        fs::remove(landing / "vtsim.bak", ec);
        fs::remove(landing / "vtsim.sys", ec);
    }
    log.Close();
    const std::string written = sourcetest::readFile(drive / "zlksystem" / "log" / "zlksetup.log");
    EXPECT_NE(std::string::npos,
              written.find("INF DestinationDirs entry DefaultDestDir refused: \"..\\x\""))
        << written;
}

// A DestinationDirs folder named by text alone (a line with or without its
// key) lies below the package's folder, wherever the current folder is: the
// files land there, and a removal at the restart names the file's full path.
TEST_F(InfTest, TextDestinationIsBelowThePackageFolder) {
    // The INF lies in a package folder apart from the current folder. A destination given by text
    // alone must land below package, and folder/sub must never appear.
    const fs::path package = root / "package";
    fs::create_directories(package);
    sourcetest::writeFile(package / "vtsim.sys", "new driver");
    // A keyed line and a bare "sub" line land in package/sub, and "sub\deeper" in
    // package/sub/deeper.
    for (const char* entry : {"DefaultDestDir = sub", "sub", "sub\\deeper"}) {
        SCOPED_TRACE(entry);
        const fs::path landing =
            package /
            (std::string(entry).find("deeper") == std::string::npos ? "sub" : "sub/deeper");
        fs::create_directories(landing);
        sourcetest::writeFile(landing / "vtgone.sys", "kept");
        sourcetest::writeFile(package / "pkg.inf",
                              std::string("[Version]\nSignature=\"$Windows NT$\"\n"
                                          "[DestinationDirs]\n") +
                                  entry +
                                  "\n[Inst]\nCopyFiles = Driver.Files\nDelFiles = Old.Files\n"
                                  "[Driver.Files]\nvtsim.sys\n[Old.Files]\nvtgone.sys,,,1\n");
        CInf inf(sourcetest::u16(package / "pkg.inf").c_str());
        // The machine is not reloaded between entries, so the records keep earlier moves, and the
        // count is taken against the size before this install.
        const size_t movesBefore = sim::pnp::records().delayedMoves.size();
        int reboot = -1;
        EXPECT_EQ(1, inf.InstallSection(u"Inst", &reboot, 0));
        EXPECT_EQ(1, reboot);
        EXPECT_EQ("new driver", sourcetest::readFile(landing / "vtsim.sys"));
        EXPECT_FALSE(fs::exists(folder / "sub"));
        const auto& moves = sim::pnp::records().delayedMoves;
        ASSERT_EQ(movesBefore + 1, moves.size());
        // The ",,,1" delete queues a move with an empty destination, a removal at restart, and
        // sets reboot to 1. Its source must be the absolute path below landing.
        const fs::path removed = platform::hostPath(moves.back().from);
        EXPECT_TRUE(removed.is_absolute()) << removed;
        EXPECT_EQ(landing / "vtgone.sys", removed.lexically_normal());
        EXPECT_TRUE(moves.back().to.empty());
        fs::remove_all(package / "sub");
    }
}

TEST_F(InfTest, FileListEdgeCases) {
    struct Case {
        const char* name;
        const char* driverFiles;
        const char* destinationDirs;
        int result;
    } cases[] = {
        // One entry serves every file list, whatever section it names.
        {"single destination", "vtsim.sys", "Other.Files = 11", 1},
        {"parent folder", "..\\evil.sys", "DefaultDestDir = 12", 0},
        {"folder in the name", "sub\\vtsim.sys", "DefaultDestDir = 12", 0},
        {"source outside", "vtsim.sys,..\\..\\secret", "DefaultDestDir = 12", 0},
        {"drive", "C:vtsim.sys", "DefaultDestDir = 12", 0},
        {"dot", ".", "DefaultDestDir = 12", 0},
        {"dots only", "\"...\", vtsim.sys", "DefaultDestDir = 12", 0},
        {"no destination", "vtsim.sys", "Other.Files = 11\nMore.Files = 12", 0},
    };
    for (const auto& k : cases) {
        std::string inf =
            std::string("[Version]\nSignature=\"$Windows NT$\"\n[DestinationDirs]\n") +
            k.destinationDirs +
            "\n[Inst]\nCopyFiles=Driver.Files\nDelFiles=Gone.Files\n"
            "[Driver.Files]\n" +
            k.driverFiles + "\n[Gone.Files]\nnever-there.sys\n";
        write("edge.inf", inf);
        CInf edge(u"edge.inf");
        int reboot = -1;
        EXPECT_EQ(k.result, edge.InstallSection(u"Inst", &reboot, 0)) << k.name;
        EXPECT_EQ(0, reboot) << k.name;
    }
    // Only the first case copies: vtsim.sys reaches system32 through id 11, and evil.sys is
    // written neither in system32 nor in the folder above it.
    EXPECT_TRUE(fs::exists(drive / "Windows" / "system32" / "vtsim.sys"));
    EXPECT_FALSE(fs::exists(drive / "Windows" / "system32" / "evil.sys"));
    EXPECT_FALSE(fs::exists(drive / "Windows" / "evil.sys"));
}

// The system reads a device's name as the device in any folder: a copy, delete
// or rename list naming one would reach the console or a port, not a file of
// its folder. Names that merely start like one are files. A name ending in a
// dot is read without it: another file.
TEST_F(InfTest, DeviceNamesAreNoFilesOfTheFolder) {
    // Device names are refused in any letter case, with an extension or with spaces before one
    // ("CON .sys"). COM0 and conout$ count as devices; COM10, NULL, CONSOLE.sys, lpt.sys and
    // con_x.sys are files. "drv.sys." is refused.
    struct Case {
        const char* name;
        int result;
    } cases[] = {
        {"CON", 0},     {"nul", 0},         {"Aux.sys", 0},     {"PRN.txt.bak", 0},
        {"COM1", 0},    {"lpt9.dll", 0},    {"COM0", 0},        {"CON .sys", 0},
        {"conout$", 0}, {"COM\xC2\xB9", 0}, {"CONSOLE.sys", 1}, {"NULL", 1},
        {"COM10", 1},   {"lpt.sys", 1},     {"con_x.sys", 1},   {"drv.sys.", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (const char* list : {"CopyFiles", "DelFiles", "RenFiles"}) {
            // A rename line gives the new name first and the existing file second, so the tested
            // name is the new one.
            const bool renames = std::string(list) == "RenFiles";
            const std::string line =
                renames ? std::string(k.name) + ", vtsim.old" : std::string(k.name);
            write("device.inf", std::string("[Version]\nSignature=\"$Windows NT$\"\n"
                                            "[DestinationDirs]\nDefaultDestDir = 12\n[Inst]\n") +
                                    list + " = Names\n[Names]\n" + line + "\n");
            // The name is also written into the component folder, so a copy has a source to take.
            write(k.name, "new");
            CInf inf(u"device.inf");
            EXPECT_EQ(k.result, inf.InstallSection(u"Inst", nullptr, 0)) << list;
            const bool there = fs::exists(drivers() / k.name);
            // Only an accepted copy or rename leaves the name in the drivers folder; an accepted
            // delete has nothing there to remove.
            EXPECT_EQ(k.result == 1 && std::string(list) != "DelFiles", there) << list;
            std::error_code ec;
            fs::remove(drivers() / k.name, ec);
            fs::remove(folder / k.name, ec);
            // Restoring vtsim.old lets the next rename list find its source.
            sourcetest::writeFile(drivers() / "vtsim.old", "old copy");
        }
    }
}

// InstallVirtual creates ROOT\VTSIM\0000 from the Models hardware ID. It updates the driver for
// that ID with the INF's absolute path and installs DefaultInstall.Services with the section.
TEST_F(InfTest, VirtualDeviceIsCreatedOnce) {
    ComponentProbe c;
    c.SetInfFile(u"vtsim.inf", ZLK_INSTALL_VIRTUAL);
    c.m_sInfSection = u"DefaultInstall";
    ASSERT_EQ(1, c.InstallVirtual(0, 0, nullptr, 0, u"en"));
    const auto& r = sim::pnp::records();
    ASSERT_EQ(1u, r.createdDevices.size());
    EXPECT_EQ(u"ROOT\\VTSIM\\0000", r.createdDevices[0].instanceId);
    ASSERT_EQ(1u, r.driverUpdates.size()) << "a virtual device's driver is updated by its ID";
    EXPECT_EQ(u"ROOT\\VTSIM", r.driverUpdates[0].hardwareId);
    EXPECT_EQ(sourcetest::u16(folder) + u"\\vtsim.inf", r.driverUpdates[0].infPath);
    // The services of the section were installed with it.
    bool services = false;
    for (const auto& s : r.sectionInstalls)
        services = services || (s.services && s.section == u"DefaultInstall.Services");
    EXPECT_TRUE(services);

    // The first install renamed vtsim.old, so restoring it lets DefaultInstall's rename succeed
    // again. The rerun must find the existing device and create no other.
    fs::rename(drivers() / "vtsim.bak", drivers() / "vtsim.old");
    ASSERT_EQ(1, c.InstallVirtual(0, 0, nullptr, 0, u"en"));
    EXPECT_EQ(1u, sim::pnp::records().createdDevices.size()) << "its own root key exists now";
}

// CreateFolderTree makes every missing level and accepts a folder that already exists. It returns
// 0 when a file stands on the path.
TEST_F(InfTest, FolderTrees) {
    CInf inf(u"vtsim.inf");
    const std::u16string deep = sourcetest::u16(drive) + u"\\a\\b\\c";
    EXPECT_EQ(1, inf.CreateFolderTree(deep.c_str()));
    EXPECT_TRUE(fs::is_directory(drive / "a" / "b" / "c"));
    EXPECT_EQ(1, inf.CreateFolderTree(deep.c_str())) << "an existing folder";
    sourcetest::writeFile(drive / "file", "x");
    const std::u16string underFile = sourcetest::u16(drive) + u"\\file\\sub";
    EXPECT_EQ(0, inf.CreateFolderTree(underFile.c_str()));
}

} // namespace
