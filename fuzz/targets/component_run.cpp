// The whole component as the update manager drives it: the library loaded
// with a command line (the engine's initialisation: options, the task and
// component files, discovery, the candidates, a discovery file written), the
// properties asked, Install (the flash of every device kind over the
// simulated machine, or the selection file's devices) and the unload. The
// machine is tests/fixtures/machines/component-run.json, read again per
// input: an array controller with two drives and an enclosure processor, a
// host bus adapter with one drive and an enclosure processor, an NVMe drive,
// a Tessaro controller with a SAS and an NVMe drive, and the NVMe boot
// controller's drive. The component folder is a fresh copy of the example
// component per input, the working and temporary folder of the run (its
// logs and the simulated system drive land there) and removed after it.
// The input:
//   byte 0  options: 1 /s, 2 /f, 4 /g, 8 /rewrite, 16 /d, 32 /u (the
//           selection file), 64 /?, 128 /version
//   byte 1  the folder: bits 0..4 leave an example image out (in the
//           folder's name order), 32 leaves TASK.xml out, 64 the component
//           file; 128 sets the environment that makes /d take a value
//   byte 2  1 /d names a file of the folder (else the log folder's), 2 a
//           second Install, 4 a message buffer of 16 characters, 8 the
//           framework's own install state, version and (plug and play)
//           driver install, 16 /force-ignore-bad-dev-status, 32
//           /verbose_log, 64 the properties asked before Install too, 128
//           /reboot
//   then    records: a tag byte, two bytes of length (little-endian), the
//           bytes. 'C' the component file, 'T' TASK.xml, 'U' the selection
//           file, 'P' install.xml, 'I' a file of the folder, an image say
//           (a byte of name length, the name, the bytes; a name that is not
//           a plain file name is flattened; up to four), 'A' one more
//           argument (up to sixteen), 'L' the load takes the host
//           process's command line in place of the one the bytes above
//           make: its first byte chooses the switches (1 /no_overwrite, 2
//           /verbose_log, 4 /consoleout, 8 /?, 16 /s, 32 /f, 64 /g, 128 /d).

#include "fuzz/fuzzTarget.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "component/componentMain.h"
#include "component/exports.h"
#include "component/loadEntry.h"
#include "fuzz/answerStream.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/operating_system/environment.h"
#include "platform/EnvironmentVariables.h"
#include "platform/EventLog.h"
#include "sim/Machine.h"

#include "tests/fixtures/installerFiles.h"
#include "tests/os_common/flash/flashTaskSupport.h"
#include <nlohmann/json.hpp>

namespace fuzz_component_run {

namespace fs = std::filesystem;

const char* const kMachine = CP_FUZZ_MACHINES "/component-run.json";

fs::path exampleFolder() {
    return fs::path(CP_FUZZ_MACHINES).parent_path().parent_path().parent_path() / "examples" /
           "component";
}

// The example folder's files, in name order: the five images first.
const std::vector<fs::path>& exampleFiles() {
    static const std::vector<fs::path> files = [] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(exampleFolder()))
            found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }();
    return files;
}

struct Record {
    bool present = false;
    std::string bytes;
};

struct Input {
    unsigned options = 0;
    unsigned folder = 0;
    unsigned run = 0;
    Record component, task, selection, install;
    std::vector<std::string> files;
    std::vector<std::string> arguments;
    bool hostCommandLine = false;
    unsigned hostSwitches = 0;
};

Input read(const std::uint8_t* data, std::size_t size) {
    Input in;
    std::size_t at = 0;
    in.options = at < size ? data[at++] : 0;
    in.folder = at < size ? data[at++] : 0;
    in.run = at < size ? data[at++] : 0;
    while (at + 3 <= size) {
        const char tag = static_cast<char>(data[at]);
        std::size_t length = data[at + 1] | static_cast<std::size_t>(data[at + 2]) << 8;
        at += 3;
        length = std::min(length, size - at);
        std::string bytes(reinterpret_cast<const char*>(data + at), length);
        at += length;
        Record* record = nullptr;
        switch (tag) {
        case 'C':
            record = &in.component;
            break;
        case 'T':
            record = &in.task;
            break;
        case 'U':
            record = &in.selection;
            break;
        case 'P':
            record = &in.install;
            break;
        case 'I':
            if (in.files.size() < 4)
                in.files.push_back(bytes);
            break;
        case 'L':
            in.hostCommandLine = true;
            in.hostSwitches = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
            break;
        case 'A':
            if (in.arguments.size() < 16)
                in.arguments.push_back(bytes.substr(0, bytes.find('\0')));
            break;
        default:
            break;
        }
        if (record != nullptr) {
            record->present = true;
            record->bytes = bytes;
        }
    }
    return in;
}

// A name of the folder itself, whatever the input calls it.
std::string plainName(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '\0')
            c = '_';
    if (name.empty() || name == "." || name == "..")
        name = "image.bin";
    return name;
}

void fillFolder(const fs::path& folder, const Input& in) {
    unsigned image = 0;
    for (const fs::path& file : exampleFiles()) {
        const std::string name = file.filename().string();
        const bool isImage = file.extension() == ".bin";
        if (isImage && (in.folder >> image++ & 1u))
            continue;
        if (name == "TASK.xml" && ((in.folder & 32u) || in.task.present))
            continue;
        if (name.rfind("CP", 0) == 0 && ((in.folder & 64u) || in.component.present))
            continue;
        std::error_code ignored;
        fs::copy_file(file, folder / name, ignored);
    }
    if (in.task.present && !(in.folder & 32u))
        installertest::writeFile(folder / "TASK.xml", in.task.bytes);
    if (in.component.present && !(in.folder & 64u))
        installertest::writeFile(folder / "CP000001.xml", in.component.bytes);
    if (in.install.present)
        installertest::writeFile(folder / "install.xml", in.install.bytes);
    if (in.selection.present)
        installertest::writeFile(folder / "selection.xml", in.selection.bytes);
    for (const std::string& file : in.files) {
        if (file.empty())
            continue;
        const std::size_t nameLength =
            std::min<std::size_t>(static_cast<unsigned char>(file[0]), file.size() - 1);
        installertest::writeFile(folder / plainName(file.substr(1, nameLength)),
                                 file.substr(1 + nameLength));
    }
}

std::u16string widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// An argument of the input that can name no file outside the run's folder:
// a value inside it (behind the option's letter) has no folder separator,
// and an argument that would take the next one as its value (ending in the
// letter of /d or /u) gets a value of its own.
std::string keptInside(std::string argument) {
    for (std::size_t i = 1; i < argument.size(); ++i)
        if (argument[i] == '/' || argument[i] == '\\')
            argument[i] = '_';
    if (!argument.empty()) {
        const char last = argument.back();
        if (last == 'd' || last == 'u' || last == 'D' || last == 'U')
            argument += '_';
    }
    return argument;
}

std::vector<std::u16string> commandLine(const Input& in, const fs::path& folder) {
    std::vector<std::u16string> arguments = {u"C:\\host\\manager.exe"};
    static const char16_t* const flags[] = {u"/s",   u"/f",   u"/g", u"/rewrite",
                                            nullptr, nullptr, u"/?", u"/version"};
    for (unsigned bit = 0; bit < 8; ++bit)
        if ((in.options >> bit & 1u) && flags[bit] != nullptr)
            arguments.push_back(flags[bit]);
    if (in.options & 32u) {
        arguments.push_back(u"/u");
        arguments.push_back(widen((folder / "selection.xml").string()));
    }
    if (in.run & 16u)
        arguments.push_back(u"/force-ignore-bad-dev-status");
    if (in.run & 32u)
        arguments.push_back(u"/verbose_log");
    if (in.run & 128u)
        arguments.push_back(u"/reboot");
    if ((in.options & 16u) && (in.run & 1u))
        arguments.push_back(u"/d" + widen((folder / "found.xml").string()));
    for (const std::string& extra : in.arguments)
        arguments.push_back(widen(keptInside(extra)));
    // Last, so that no argument follows it to be taken as its value.
    if ((in.options & 16u) && !(in.run & 1u))
        arguments.push_back(u"/d");
    return arguments;
}

// The machine of the run: the fixture, or with 'L' the fixture with the host
// process's command line made of the switches chosen (never text of the
// input: what the engine takes from it must not name a file outside the
// run's folder), written into the run's folder.
std::string machineFile(const Input& in, const fs::path& folder) {
    if (!in.hostCommandLine)
        return kMachine;
    static const nlohmann::json fixture = [] {
        nlohmann::json machine;
        std::ifstream(kMachine) >> machine;
        return machine;
    }();
    static const char* const switches[] = {
        " /no_overwrite", " /verbose_log", " /consoleout", " /?", " /s", " /f", " /g", " /d"};
    std::string line = "\"C:\\host\\manager.exe\"";
    for (unsigned bit = 0; bit < 8; ++bit)
        if (in.hostSwitches >> bit & 1u)
            line += switches[bit];
    nlohmann::json machine = fixture;
    machine["process"]["commandLine"] = line;
    const fs::path path = folder / "machine.json";
    std::ofstream(path) << machine.dump();
    return path.string();
}

// Every property as the update manager asks them, in English and German.
void askProperties() {
    std::int32_t version = 0;
    GetInterfaceVersion(&version);
    for (std::uint32_t type = 0; type <= 9; ++type) {
        std::vector<char16> buffer(260, 0);
        GetProperty(type, buffer.data(), 260, nullptr);
        GetProperty(type, buffer.data(), 3, u"de");
    }
}

// The folder of the run: made empty, the current and temporary folder while
// it lives, removed with everything the run wrote into it.
class RunFolder {
public:
    RunFolder() : folder("component-run") {
        hadTemporary = platform::getEnvironmentVariable(u"TMPDIR", previousTemporary);
        const std::u16string here = folder.path().u16string();
        platform::setEnvironmentVariable(u"TMPDIR", &here);
    }
    ~RunFolder() {
        platform::setEnvironmentVariable(u"TMPDIR", hadTemporary ? &previousTemporary : nullptr);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    const fs::path& path() const { return folder.path(); }

private:
    installertest::WorkingFolder folder;
    bool hadTemporary = false;
    std::u16string previousTemporary;
};

} // namespace fuzz_component_run

CP_FUZZ_TARGET(component_run) {
    namespace F = fuzz_component_run;
    const F::Input in = F::read(data, size);
    F::RunFolder folder;
    F::fillFolder(folder.path(), in);
    sim::Machine::load(F::machineFile(in, folder.path()));

    SystemInterface::Environment& environment = SystemInterface::environment();
    if (in.folder & 128u) {
        environment.set("DOZ_BOOTENV_SMPJTB", "yes", 1);
        environment.set("ZANDORE", "1", 1);
    }
    FlashTaskFakes::QuietEventLog events;
    platform::EventLog* previousLog = platform::setEventLog(&events);
    {
        cpfuzz::NoWaits noWaits;
        // The Tessaro road's waits between attempts pass at once.
        const auto previousRoadSleep = TessaroInventory::setSleep([](std::uint32_t) {});
        componentEntry::installCalled = 0;
        if (in.hostCommandLine)
            componentEntry::processAttach();
        else
            componentEntry::attachWithArguments(F::commandLine(in, folder.path()));
        ComponentMain* component = ComponentMain::getInstance();
        // The pool's waits pass at once, and its clock never reaches a
        // task's time limit: a run ends when its tasks do.
        component->getInstaller().setPoolTiming([](std::uint32_t) { std::this_thread::yield(); },
                                                []() { return 0.0; });
        if (in.run & 64u)
            F::askProperties();
        if (in.run & 8u) {
            // The framework's own answers, beside the component's.
            std::vector<std::uint8_t> state(ZLK_INSTALLSTATE_MIN_SIZE, 0);
            component->CBaseComponent::GetInstallState(state.data(),
                                                       static_cast<unsigned>(state.size()), u"de");
            std::vector<char16_t> text(64, 0);
            component->CBaseComponent::GetVersionCurrent(text.data(), 64);
            // Its driver install as the plug-and-play road: the package is
            // copied to the simulated system drive, under the run's folder.
            // The other types run the INF's own install sections, which name
            // their own destinations: not from here.
            const std::u16string inf = component->GetInfFile();
            if (!inf.empty()) {
                component->SetInfFile(inf.c_str(), ZLK_INSTALL_PNP);
                component->CBaseComponent::Install(0, 0, text.data(), 64, nullptr);
            }
        }
        const std::uint32_t messageSize = (in.run & 4u) ? 16 : 4096;
        std::vector<char16> message(messageSize + 1, 0);
        Install(0, 0, message.data(), messageSize, nullptr);
        if (in.run & 2u)
            Install(0, 0, message.data(), messageSize, u"de");
        F::askProperties();
        componentEntry::processDetach();
        TessaroInventory::setSleep(previousRoadSleep);
    }
    platform::setEventLog(previousLog);
    environment.unset("DOZ_BOOTENV_SMPJTB");
    environment.unset("ZANDORE");
    sim::Machine::unload();
    return 0;
}
