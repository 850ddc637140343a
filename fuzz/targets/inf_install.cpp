// An INF file installed as the component installs a driver package: its
// copy, delete and rename lists, services, software settings and root
// device (a legacy or virtual install, the whole INF or one section), or the
// Plug and Play update of the present devices its models name (the package
// copied to the framework's folder first), and the checks of what is
// installed, over the simulated machine's file system. Every file or folder
// the install writes, deletes or renames, now or at the next restart, must
// stay inside the folders the INF names and be no device's name (which the
// system reads as the device in any folder): the folder of a DestinationDirs
// entry (a directory id's folder, or the package folder, with the entry's
// subfolders, as long as these stay below it), or the framework's driver
// folder. Anything else is a fault: the target aborts so that the fuzzer
// reports it.
// The input: a choice byte, then the INF file.
//   bits 0..1  the install: legacy, Plug and Play, virtual (3: legacy)
//   bits 2..4  0: the whole INF; else that section of the INF (counted from 1)
//   bit 5      the machine without services, devices or files in use
//   bit 6      the files the lists name are already in their folders
//   bit 7      no overwrite (a device with another driver keeps it)

#include "fuzz/fuzzTarget.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Source/Inf.h"
#include "Source/basecomp.h"
#include "platform/FileOps.h"
#include "platform/HostPath.h"
#include "platform/InfFile.h"
#include "platform/WideText.h"
#include "sim/Machine.h"
#include "sim/PnpModel.h"
#include "tests/Source/sim/ComponentProbe.h"

namespace fuzz_inf_install {

namespace fs = std::filesystem;

// A present device with another driver's INF, an in-box driver, one without a
// driver; services the INFs may name (one in place, one disabled, one to be
// deleted); a driver file in use.
const char kMachine[] = R"({"name": "inf-install",
 "os": {"systemDrive": "C", "versionMajor": 10},
 "pnp": {"devices": [
   {"hardwareIds": ["PCI\\VEN_1AB4&DEV_0010&SUBSYS_00011AB4", "PCI\\VEN_1AB4&DEV_0010"],
    "class": "SCSIAdapter", "classGuid": "{4D36E97B-E325-11CE-BFC1-08002BE10318}",
    "driver": {"inf": "C:\\Windows\\INF\\oem3.inf", "section": "Other_Inst",
               "description": "Another driver", "installFlags": 0, "rank": 0}},
   {"hardwareIds": ["PCI\\VEN_1AB4&DEV_0020"], "class": "SCSIAdapter",
    "classGuid": "{4D36E97B-E325-11CE-BFC1-08002BE10318}",
    "driver": {"inf": "C:\\Windows\\INF\\scsi.inf", "section": "Inbox_Inst",
               "description": "In-box driver", "installFlags": 1048576, "rank": 0}},
   {"hardwareIds": ["PCI\\VEN_1AB4&DEV_0030"], "class": "SCSIAdapter",
    "classGuid": "{4D36E97B-E325-11CE-BFC1-08002BE10318}"}]},
 "services": [
   {"name": "vtsim", "type": "kernelDriver", "state": "running", "startType": "boot",
    "imagePath": "\\SystemRoot\\System32\\drivers\\vtsim.sys"},
   {"name": "vtold", "type": "kernelDriver", "startType": "disabled",
    "imagePath": "System32\\drivers\\vtold.sys"},
   {"name": "vtgone", "type": "kernelDriver", "markedForDeletion": true,
    "imagePath": "\\SystemRoot\\System32\\drivers\\vtgone.sys"}],
 "registry": {
   "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_VTSIM\\0000": {"StatusFlags": 8},
   "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_VTGONE\\0000": {"StatusFlags": 262152},
   "HKLM\\SYSTEM\\CurrentControlSet\\Services\\vtsim\\Enum": {"Count": 1, "0": "Root\\LEGACY_VTSIM\\0000"},
   "HKLM\\SYSTEM\\CurrentControlSet\\Services\\vtold\\Enum": {"Count": 2}},
 "files": {"C:\\Windows\\System32\\drivers\\vtbusy.sys": {"inUse": true}}
})";

const char kBareMachine[] = R"({"name": "inf-install",
 "os": {"systemDrive": "C", "versionMajor": 10}})";

// The other driver's INF the first device names.
const char kOtherInf[] = "[Version]\nSignature=\"$Windows NT$\"\n"
                         "[Other_Inst.Services]\nAddService = vtother, 2, Other_Service\n";

struct Place {
    fs::path root, drive, package, machine, bare;
};

const Place& place() {
    static const Place p = [] {
        Place made;
        made.root = fs::path(cpfuzz::scratchFile("inf-install-marker", nullptr, 0)).parent_path() /
                    "inf-install";
        made.drive = made.root / "C";
        made.package = made.root / "package";
        made.machine = made.root / "machine.json";
        made.bare = made.root / "bare.json";
        fs::create_directories(made.root);
        std::ofstream(made.machine) << kMachine;
        std::ofstream(made.bare) << kBareMachine;
        return made;
    }();
    return p;
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// What a walk of the tree finds at each path: a folder, or a file's bytes.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& root) {
    Snapshot taken;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (it->is_directory(ec)) {
            taken[p.string()] = "<folder>";
        } else {
            std::ifstream in(p, std::ios::binary);
            taken[p.string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return taken;
}

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The host path in a form to compare: absolute, lexically normal, without a
// trailing separator.
std::string comparable(const fs::path& p) {
    std::string s = fs::absolute(p).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// The simulated paths match any letter case.
bool inside(const std::string& path, const std::string& folder) {
    const std::string p = upper(path), f = upper(folder);
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

// The folders the INF names, worked out apart from the installer: each
// DestinationDirs entry's fields joined in order, kept when the folder stays
// below where its first field puts it (a directory id's folder, else the
// package folder, the current one during the install).
std::vector<std::string> namedFolders(platform::InfHandle inf) {
    std::vector<std::string> folders;
    platform::InfContext c;
    if (!platform::setupFindFirstLine(inf, u"DestinationDirs", nullptr, c))
        return folders;
    CInf dirIds(u"");
    do {
        std::u16string joined, base;
        const std::uint32_t count = platform::setupGetFieldCount(c);
        for (std::uint32_t f = 1; f <= count; ++f) {
            std::u16string piece;
            std::int32_t id = 0;
            if (platform::setupGetIntField(c, f, id)) {
                CStr path;
                dirIds.GetDirIdPath(id, path);
                piece = path.GetStdString();
                if (f == 1)
                    base = piece;
            } else {
                platform::setupGetStringField(c, f, piece);
            }
            if (piece.empty())
                continue;
            if (!joined.empty() && joined.back() != u'\\' && piece.front() != u'\\')
                joined += u'\\';
            joined += piece;
        }
        if (joined.empty())
            continue;
        const std::string box = comparable(platform::hostPath(base.empty() ? u"." : base));
        const std::string folder = comparable(platform::hostPath(joined));
        if (inside(folder, box))
            folders.push_back(folder);
    } while (platform::setupFindNextLine(c, c));
    return folders;
}

// Every name the INF's file lists hold (the first two fields of each line).
std::vector<std::u16string> listedNames(platform::InfHandle inf, const fs::path& infPath) {
    std::vector<std::u16string> names;
    for (const auto& section : platform::iniSectionNames(infPath.u16string(), 16384)) {
        for (const char16_t* key : {u"CopyFiles", u"DelFiles", u"RenFiles"}) {
            platform::InfContext c;
            const std::u16string k(key);
            if (!platform::setupFindFirstLine(inf, section, &k, c))
                continue;
            do {
                for (std::uint32_t f = 1; f <= platform::setupGetFieldCount(c); ++f) {
                    std::u16string list;
                    platform::InfContext line;
                    if (!platform::setupGetStringField(c, f, list) ||
                        !platform::setupFindFirstLine(inf, list, nullptr, line))
                        continue;
                    do {
                        for (std::uint32_t n = 1; n <= 2; ++n) {
                            std::u16string name;
                            if (platform::setupGetStringField(line, n, name) && names.size() < 32)
                                names.push_back(name);
                        }
                    } while (platform::setupFindNextLine(line, line));
                }
            } while (platform::setupFindNextMatchLine(c, k, c));
        }
    }
    return names;
}

// The hardware IDs of the INF's models: the sections [Manufacturer] names,
// with and without each decoration.
std::vector<std::u16string> modelIds(platform::InfHandle inf) {
    std::vector<std::u16string> ids;
    platform::InfContext m;
    if (!platform::setupFindFirstLine(inf, u"Manufacturer", nullptr, m))
        return ids;
    do {
        std::u16string base;
        if (!platform::setupGetStringField(m, 1, base))
            continue;
        std::vector<std::u16string> sections{base};
        for (std::uint32_t f = 2; f <= platform::setupGetFieldCount(m); ++f) {
            std::u16string decoration;
            if (platform::setupGetStringField(m, f, decoration))
                sections.push_back(base + u"." + decoration);
        }
        for (const auto& section : sections) {
            platform::InfContext c;
            if (!platform::setupFindFirstLine(inf, section, nullptr, c))
                continue;
            do {
                for (std::uint32_t f = 2; f <= platform::setupGetFieldCount(c); ++f) {
                    std::u16string id;
                    if (platform::setupGetStringField(c, f, id) && ids.size() < 16)
                        ids.push_back(id);
                }
            } while (platform::setupFindNextLine(c, c));
        }
    } while (platform::setupFindNextLine(m, m));
    return ids;
}

// A relative name the harness may make a file of (printable, no drive).
bool plainPath(const std::u16string& name) {
    if (name.empty() || name.size() > 64 ||
        name.find_first_not_of(u". \\/") == std::u16string::npos)
        return false;
    for (char16_t c : name)
        if (c < 0x20 || c > 0x7E || c == u':')
            return false;
    return name[0] != u'\\' && name[0] != u'/';
}

// A name the system reads as a device in any folder (the console, a port):
// a change there would reach the device on the real system.
bool deviceName(const fs::path& path) {
    std::string stem = upper(path.filename().string());
    stem = stem.substr(0, stem.find('.'));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.'))
        stem.pop_back();
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == device)
            return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           std::isdigit(static_cast<unsigned char>(stem[3]));
}

[[noreturn]] void escaped(const std::string& what, const std::string& path) {
    std::fprintf(
        stderr,
        "inf_install: the install %s %s, outside the folders the INF names or at a device's name\n",
        what.c_str(), path.c_str());
    std::abort();
}

// A folder made as a parent of an allowed one, or anything inside one.
bool allowed(const std::string& path, bool folder, const std::vector<std::string>& folders) {
    for (const auto& f : folders)
        if (inside(path, f) || (folder && inside(f, path)))
            return true;
    return false;
}

struct CurrentFolder {
    explicit CurrentFolder(const fs::path& to) : previous(fs::current_path()) {
        fs::current_path(to);
    }
    ~CurrentFolder() {
        std::error_code ec;
        fs::current_path(previous, ec);
    }
    fs::path previous;
};

} // namespace fuzz_inf_install

CP_FUZZ_TARGET(inf_install) {
    namespace F = fuzz_inf_install;
    namespace fs = std::filesystem;
    if (size < 1)
        return 0;
    const std::uint8_t choice = data[0];
    const F::Place& place = F::place();
    std::error_code ec;
    fs::remove_all(place.drive, ec);
    fs::remove_all(place.package, ec);
    for (const char* letter : {"D", "E"})
        fs::remove_all(place.root / letter, ec);
    for (const char* folder :
         {"Windows/System32/drivers", "Windows/INF", "Program Files", "ProgramData"})
        fs::create_directories(place.drive / folder);
    fs::create_directories(place.package);
    F::writeFile(place.drive / "Windows/INF/oem3.inf", F::kOtherInf);
    F::writeFile(place.drive / "Windows/System32/drivers/vtbusy.sys", "in use");
    const fs::path infPath = place.package / "driver.inf";
    F::writeFile(infPath, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    sim::Machine::load(((choice & 0x20) ? place.bare : place.machine).string());

    ComponentProbe component;
    std::vector<std::string> folders;
    std::vector<std::u16string> ids;
    std::vector<std::u16string> sections;
    {
        std::uint32_t error = 0;
        platform::InfHandle inf =
            platform::setupOpenInfFile(infPath.u16string(), platform::kInfStyleWin4, error);
        if (!inf)
            return 0;
        // The package's files, and (when asked) those already installed.
        const std::vector<std::u16string> names = F::listedNames(inf, infPath);
        {
            F::CurrentFolder current(place.package);
            folders = F::namedFolders(inf);
        }
        for (const auto& name : names) {
            // A source named with folders too, as long as it lies in the
            // target's own folder: what a copy from there reaches is checked.
            if (!F::plainPath(name))
                continue;
            std::string narrow(name.begin(), name.end());
            for (char& c : narrow)
                if (c == '\\')
                    c = '/';
            const fs::path source = (place.package / narrow).lexically_normal();
            if (!F::inside(F::comparable(source), F::comparable(place.root)) ||
                F::comparable(source) == F::comparable(place.root))
                continue;
            fs::create_directories(source.parent_path(), ec);
            F::writeFile(source, "new " + narrow);
            narrow = source.filename().string();
            if (narrow.empty() || narrow == "." || narrow == "..")
                continue;
            if (choice & 0x40)
                for (const auto& folder : folders) {
                    fs::create_directories(fs::path(folder), ec);
                    F::writeFile(fs::path(folder) / narrow, "old " + narrow);
                }
        }
        ids = F::modelIds(inf);
        sections = platform::iniSectionNames(infPath.u16string(), 16384);
        platform::setupCloseInfFile(inf);
    }
    // The framework's own driver folder, where the package is copied.
    folders.push_back(F::comparable(platform::hostPath(u"C:\\ZLKSYSTEM\\pnpdrvs")));
    // Only after the machine's files are written: what the install changes.
    const F::Snapshot before = F::snapshot(place.root);

    {
        F::CurrentFolder current(place.package);
        static const int types[] = {ZLK_INSTALL_LEGACY, ZLK_INSTALL_PNP, ZLK_INSTALL_VIRTUAL,
                                    ZLK_INSTALL_LEGACY};
        component.SetInfFile(u"driver.inf", types[choice & 3u]);
        const unsigned section = (choice >> 2) & 7u;
        if (section != 0 && section <= sections.size())
            component.m_sInfSection = sections[section - 1].c_str();
        component.m_bNoOverwrite = (choice & 0x80) ? 1 : 0;
        for (const auto& id : ids)
            component.AddSupportedDevice(id.c_str());
        char16_t message[256] = {};
        (void)component.Install(0, 0, message, 255, u"en");
        (void)component.IsHardwarePresent();
        (void)component.IsComponentInstalled();
        (void)component.IsMarkedForRemoval();
    }

    const F::Snapshot after = F::snapshot(place.root);
    for (const auto& [path, content] : after) {
        const auto was = before.find(path);
        if (was != before.end() && was->second == content)
            continue;
        if (!F::allowed(F::comparable(path), content == "<folder>", folders) || F::deviceName(path))
            F::escaped(was == before.end() ? "made" : "changed", path);
    }
    for (const auto& [path, content] : before)
        if (after.find(path) == after.end() && !F::allowed(F::comparable(path), false, folders))
            F::escaped("removed", path);
    sim::pnp::StateLock lock;
    for (const auto& move : sim::pnp::records().delayedMoves) {
        if (!F::allowed(F::comparable(platform::hostPath(move.from)), false, folders) ||
            F::deviceName(platform::hostPath(move.from)))
            F::escaped("moves at the restart", platform::wideToUtf8(move.from));
        if (!move.to.empty() &&
            !F::allowed(F::comparable(platform::hostPath(move.to)), false, folders))
            F::escaped("moves at the restart to", platform::wideToUtf8(move.to));
    }
    return 0;
}
