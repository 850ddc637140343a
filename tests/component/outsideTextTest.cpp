// Text from outside (a package's file names, the command line, device ids,
// the names a folder lists) never leads the component out of its place: whole
// loads and Installs of the component on the simulated machine.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "component/componentMain.h"
#include "component/exports.h"
#include "component/loadEntry.h"
#include "platform/CodePage.h"
#include "platform/HostPath.h"
#include "platform/WideText.h"
#include "projects/COMMON/clock.h"
#include "tests/fixtures/componentFolder.h"
#include "tests/fixtures/installerFiles.h"

#include <nlohmann/json.hpp>

#include "sim/Machine.h"

namespace outsidetext {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kImage = "EX0900JFAKE_QJD9.bin";

json defaultMachine(const std::string& name) {
    json machine;
    std::ifstream(fs::path(CP_SOURCE_DIR) / "sim" / "machines" / "default.json") >> machine;
    machine["name"] = name;
    return machine;
}

// Only the NVMe boot controller, with the given drives (each a copy of the
// default machine's drive with another number and serial).
json nvmeBootMachine(const std::vector<std::string>& serials) {
    json machine = defaultMachine("outside-text-nvme-boot");
    machine["adapters"] = json::array();
    machine.erase("disks");
    machine.erase("volumes");
    const json drive = machine["nvmeBoot"]["drives"][0];
    json drives = json::array();
    for (std::size_t i = 0; i < serials.size(); ++i) {
        json each = drive;
        each["pdId"] = std::to_string(i + 1);
        each["serial"] = serials[i];
        drives.push_back(each);
    }
    machine["nvmeBoot"]["drives"] = drives;
    return machine;
}

// Only the Tessaro controllers of the default machine.
json tessaroMachine(const std::string& name) {
    json machine = defaultMachine(name);
    json kept = json::array();
    for (const json& adapter : machine["adapters"]) {
        if (adapter.contains("tessaro")) {
            kept.push_back(adapter);
        }
    }
    machine["adapters"] = kept;
    machine.erase("disks");
    machine.erase("volumes");
    return machine;
}

// The machine file in the folder, loaded.
std::string loadMachine(const fs::path& folder, const json& machine) {
    const std::string path = (folder / "machine.json").string();
    std::ofstream(path) << machine.dump(2);
    sim::Machine::load(path);
    return path;
}

// The machine as a later boot finds it (install saved it): read again and
// restarted (a staged image runs), then unloaded.
json machineAfterReboot(const std::string& path) {
    sim::Machine::unload();
    sim::Machine::load(path);
    sim::Machine::instance().restart();
    sim::Machine::instance().save();
    json saved;
    std::ifstream(path) >> saved;
    sim::Machine::unload();
    return saved;
}

struct Outcome {
    std::int32_t status = -1;
    std::string message;
    // The message as the update manager reads it.
    std::u16string wide;
};

// Loads the component with the arguments, runs Install and unloads it,
// without the roads' waits.
Outcome install(const std::vector<std::u16string>& arguments) {
    componentEntry::installCalled = 0;
    componentEntry::attachWithArguments(arguments);
    ComponentMain::getInstance()->getInstaller().setPoolTiming(
        [](std::uint32_t) { std::this_thread::yield(); }, []() { return 0.0; });
    const Common::SleepFunction previousPause = Common::SetSleepFunction([](std::uint32_t) {});
    std::vector<char16> message(8192, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome run;
    run.status = Install(0, 0, message.data(), 8191, nullptr);
    Common::SetSleepFunction(previousPause);
    // What the run did to the machine, before the unload forgets it.
    sim::Machine::instance().save();
    componentEntry::processDetach();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    run.message = componenttest::narrow(message.data());
    for (const char16* c = message.data(); *c != 0; ++c) {
        run.wide.push_back(static_cast<char16_t>(*c));
    }
    return run;
}

std::u16string argument(const std::u16string& option, const fs::path& path) {
    return option + path.u16string();
}

std::vector<std::string> firmware(const json& machine) {
    std::vector<std::string> found;
    for (const json& adapter : machine["adapters"]) {
        if (adapter.contains("tessaro")) {
            for (const json& drive : adapter["tessaro"]["drives"]) {
                for (const char* kind : {"inquiry", "ata", "nvme"}) {
                    if (drive.contains(kind)) {
                        found.push_back(drive[kind].value("revision", "") +
                                        drive[kind].value("firmware", ""));
                    }
                }
            }
        }
    }
    for (const json& drive : machine["nvmeBoot"]["drives"]) {
        found.push_back(drive["firmware"].get<std::string>());
    }
    return found;
}

// The package names its firmware file as a path into another folder (or
// onto a drive), or by a name that Windows reads as the image beside it (a
// dot at its end): the run is refused before any road reads it, nothing is
// flashed, and a file beside the named one keeps what it held.
TEST(OutsideText, AFirmwareFileNameThatIsNoPlainNameIsRefused) {
    struct Case {
        std::string fileName;
        // Where the file the name leads to lies, from the component folder's
        // parent; "" for the system drive.
        std::string placed;
    };
    const std::vector<Case> cases = {
        {"../victim/EX0900JFAKE_QJD9.bin", "victim"},
        {"..\\victim\\EX0900JFAKE_QJD9.bin", "victim"},
        {"run/sub/EX0900JFAKE_QJD9.bin", "run/run/sub"},
        {"C:EX0900JFAKE_QJD9.bin", ""},
        {"EX0900JFAKE_QJD9.bin.", "run"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        const std::string name = "CP112FN" + std::to_string(index++);
        componenttest::ComponentFolder folder(name);
        const json machine = tessaroMachine("outside-text-image-name");
        const std::string machinePath = loadMachine(folder.path(), machine);

        // The component runs in a folder of its own below the scratch
        // folder, so that "../" stays inside the scratch folder.
        const fs::path run = folder.path() / "run";
        fs::create_directory(run);
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            const std::string entryName = entry.path().filename().string();
            if (entryName != "run" && entryName != "machine.json" && entryName != "C") {
                fs::rename(entry.path(), run / entry.path().filename());
            }
        }
        fs::current_path(run);
        std::string cp = componenttest::readFile(run / (name + ".xml"));
        const std::string from = std::string("<FileName>") + kImage + "</FileName>";
        cp.replace(cp.find(from), from.size(), "<FileName>" + c.fileName + "</FileName>");
        installertest::writeFile(run / (name + ".xml"), cp);

        const fs::path target =
            c.placed.empty() ? platform::hostPath(u"C:\\") : folder.path() / fs::path(c.placed);
        fs::create_directories(target);
        fs::rename(run / kImage, target / kImage);
        const fs::path other = target / (std::string(kImage) + ".validated");
        installertest::writeFile(other, "someone else's");

        const Outcome result = install({u"host"});
        EXPECT_EQ(0, result.status) << result.message;
        EXPECT_NE(std::string::npos, result.message.find("is not a plain file name"))
            << result.message;
        EXPECT_EQ("someone else's", componenttest::readFile(other));
        EXPECT_EQ(firmware(machine), firmware(machineAfterReboot(machinePath)));
        fs::remove(target / kImage);
        fs::remove(other);
    }
}

// An argument longer than any buffer the system's own load would give it
// reaches the engine whole: the discovery file is written where the
// argument says, not under a name cut from it.
TEST(OutsideText, ALongArgumentIsTakenWhole) {
    componenttest::ComponentFolder folder("CP112LONG");
    const std::string machinePath = loadMachine(folder.path(), nvmeBootMachine({"HB1000A"}));
    fs::path deep = folder.path();
    while (deep.u16string().size() < 1040) {
        deep /= std::string(100, 'd');
    }
    fs::create_directories(deep);
    const fs::path discovery = deep / "found.xml";
    ASSERT_GT(discovery.u16string().size(), 1040u);

    const Outcome result = install({u"host", argument(u"/d", discovery)});
    EXPECT_EQ(3, result.status) << result.message;
    EXPECT_TRUE(fs::is_regular_file(discovery));
    EXPECT_NE(std::string::npos, componenttest::readFile(discovery).find("NC:HB1000A"));
    sim::Machine::unload();
    (void)machinePath;
}

// A device id holding a control character XML cannot carry: the discovery
// file writes it "?", and sending the file back selects the device. Two
// devices whose ids the file writes alike are refused, neither flashed.
TEST(OutsideText, EveryRowOfTheDiscoveryFileCanBeSentBack) {
    struct Case {
        std::vector<std::string> serials;
        std::int32_t status;
        std::string messagePart;
        bool flashed;
    };
    const std::vector<Case> cases = {
        {{std::string("HB10\x01") + "0A"}, 2, "", true},
        {{std::string("HB10\x01") + "0A", std::string("HB10\x02") + "0A"},
         0,
         "Could not find device NC:HB10?0A: the id names more than one device",
         false},
        {{std::string("HB10\x01") + "0A", "HB10?0A"},
         0,
         "Could not find device NC:HB10?0A: the id names more than one device",
         false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        componenttest::ComponentFolder folder("CP112ID" + std::to_string(index++));
        const json machine = nvmeBootMachine(c.serials);
        const std::string machinePath = loadMachine(folder.path(), machine);
        const fs::path discovery = folder.path() / "found.xml";
        const Outcome found = install({u"host", argument(u"/d", discovery)});
        ASSERT_EQ(3, found.status) << found.message;
        ASSERT_NE(std::string::npos, componenttest::readFile(discovery).find("id=\"NC:HB10?0A\""))
            << componenttest::readFile(discovery);

        const Outcome flash = install({u"host", argument(u"/u", discovery)});
        EXPECT_EQ(c.status, flash.status) << flash.message;
        EXPECT_NE(std::string::npos, flash.message.find(c.messagePart)) << flash.message;
        const json after = machineAfterReboot(machinePath);
        for (std::size_t i = 0; i < c.serials.size(); ++i) {
            EXPECT_EQ(c.flashed ? "QJD9" : "0107",
                      after["nvmeBoot"]["drives"][i]["firmware"].get<std::string>());
        }
    }
}

// Two package files whose names differ in case: the properties (the
// framework) and the run (the engine) read the same one, the first in the
// system's listing order.
TEST(OutsideText, PropertiesAndRunReadOnePackageFile) {
    componenttest::ComponentFolder folder("CP112ORD");
    const std::string cp = componenttest::readFile(folder.path() / "CP112ORD.xml");
    fs::remove(folder.path() / "CP112ORD.xml");
    const auto package = [&cp](const std::string& name, const std::string& version) {
        std::string text = cp;
        const std::string from = "<filename>CP112ORD.xml</filename>";
        text.replace(text.find(from), from.size(), "<filename>" + name + "</filename>");
        const std::string value = "<version value=\"QJD9\"/>";
        text.replace(text.find(value), value.size(), "<version value=\"" + version + "\"/>");
        return text;
    };
    installertest::writeFile(folder.path() / "cp112ord1.xml", package("cp112ord1.xml", "QJD9"));
    installertest::writeFile(folder.path() / "CP112ORD2.xml", package("CP112ORD2.xml", "QJE1"));
    loadMachine(folder.path(), nvmeBootMachine({"HB1000A"}));

    componentEntry::installCalled = 0;
    componentEntry::attachWithArguments({u"host", u"/d"});
    char16 text[64] = {};
    EXPECT_EQ(1, GetProperty(4, text, 64, nullptr));
    EXPECT_EQ("QJD9", componenttest::narrow(text));
    EXPECT_EQ("QJD9", ComponentMain::getInstance()->getInstaller().getComponentVersion());
    testing::internal::CaptureStdout();
    componentEntry::processDetach();
    testing::internal::GetCapturedStdout();
    sim::Machine::unload();
}

// The files of the folder (not of its subfolders) and what each XML file
// holds, but for the machine file, which every run saves.
std::map<fs::path, std::string> contents(const fs::path& folder) {
    std::map<fs::path, std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "machine.json") {
            found[entry.path()] = entry.path().extension() == ".xml"
                                      ? componenttest::readFile(entry.path())
                                      : std::string();
        }
    }
    return found;
}

// An argument with an unpaired surrogate has no text the engine could be
// given: its nearest text (U+FFFD in its place) names another file, which is
// neither written, read nor flashed by. The run is refused, naming the
// argument as given.
TEST(OutsideText, AnArgumentWithALoneSurrogateIsRefused) {
    struct Case {
        std::u16string option;
        char16_t unit;
        std::u16string before;
        std::u16string after;
    };
    const std::vector<Case> cases = {
        {u"/d", 0xD800, u"found", u".xml"},
        {u"/u", 0xDC00, u"sel", u".xml"},
        {u"/u", 0xDBFF, u"", u""},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        componenttest::ComponentFolder folder("CP121LS" + std::to_string(index++));
        const json machine = nvmeBootMachine({"HB1000A"});
        const std::string machinePath = loadMachine(folder.path(), machine);
        // The file the argument's nearest text names: a selection of every
        // drive, as a discovery run writes it.
        const fs::path nearest = folder.path() / (c.before + u"\uFFFD" + c.after);
        ASSERT_EQ(3, install({u"host", argument(u"/d", nearest)}).status);
        ASSERT_TRUE(fs::is_regular_file(nearest));
        if (c.option == u"/d") {
            installertest::writeFile(nearest, "someone else's");
        }
        const std::map<fs::path, std::string> before = contents(folder.path());

        const std::u16string given =
            c.option + folder.path().u16string() + u"/" + c.before + c.unit + c.after;
        const Outcome result = install({u"host", given});
        EXPECT_EQ(0, result.status) << result.message;
        std::u16string shown = given;
        static const char16_t digits[] = u"0123456789ABCDEF";
        const std::u16string escape = {u'\\',
                                       u'u',
                                       digits[c.unit >> 12],
                                       digits[(c.unit >> 8) & 15],
                                       digits[(c.unit >> 4) & 15],
                                       digits[c.unit & 15]};
        shown.replace(shown.find(c.unit), 1, escape);
        EXPECT_NE(std::u16string::npos, result.wide.find(u"Command line argument <" + shown + u">"))
            << result.message;
        EXPECT_EQ(std::string::npos, result.message.find("Device discovery complete"))
            << result.message;
        EXPECT_EQ(before, contents(folder.path()));
        EXPECT_EQ(firmware(machine), firmware(machineAfterReboot(machinePath)));
    }
}

// A path beyond ASCII comes back in the message and the framework log as it
// was given, and the same text goes to both.
TEST(OutsideText, APathComesBackAsItWasGiven) {
    struct Case {
        std::u16string option;
        std::u16string name;
        std::u16string message;
    };
    const std::vector<Case> cases = {
        {u"/u", u"s\u00E9lection-\u5168.xml", u"Selection XML <%> was not found"},
        {u"/d", u"absent-\u00E9\u2013\u5168/found.xml", u"Failed to open discovery file at %"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        componenttest::ComponentFolder folder("CP121PB" + std::to_string(index++));
        loadMachine(folder.path(), nvmeBootMachine({"HB1000A"}));
        const std::u16string path = folder.path().u16string() + u"/" + c.name;
        const Outcome result = install({u"host", c.option + path});
        EXPECT_EQ(0, result.status) << result.message;
        std::u16string expected = c.message;
        expected.replace(expected.find(u'%'), 1, path);
        EXPECT_NE(std::u16string::npos, result.wide.find(expected)) << result.message;

        const std::string log = componenttest::readFile(
            platform::hostPath(std::u16string(u"C:\\zlksystem\\log\\zlksetup.log")));
        for (const std::u16string& line :
             {u"Command Argument(s): host " + c.option + path, expected}) {
            EXPECT_NE(std::string::npos, log.find(platform::toAnsiCodePage(line))) << log;
        }
        sim::Machine::unload();
    }
}

// A package naming its firmware file with characters beyond U+00FF: the
// engine's roads and the NVMe boot controller's tool read the file it names.
TEST(OutsideText, AFirmwareFileNameBeyondLatin1NamesItsFile) {
    const std::string name = "EX0900JFAKE\xE2\x80\x93\xE5\x85\xA8_QJD9.bin";
    const json tessaroOnly = tessaroMachine("outside-text-tessaro");
    const std::vector<json> machines = {nvmeBootMachine({"HB1000A", "HB1000B"}), tessaroOnly};
    int index = 0;
    for (const json& machine : machines) {
        SCOPED_TRACE(index);
        const std::string component = "CP121FN" + std::to_string(index++);
        componenttest::ComponentFolder folder(component);
        const std::string machinePath = loadMachine(folder.path(), machine);
        std::string cp = componenttest::readFile(folder.path() / (component + ".xml"));
        const std::string from = std::string("<FileName>") + kImage + "</FileName>";
        cp.replace(cp.find(from), from.size(), "<FileName>" + name + "</FileName>");
        installertest::writeFile(folder.path() / (component + ".xml"), cp);
        const fs::path image = folder.path() / fs::path(platform::textToWide(name));
        fs::rename(folder.path() / kImage, image);

        const Outcome result = install({u"host"});
        EXPECT_EQ(2, result.status) << result.message;
        const std::vector<std::string> found = firmware(machineAfterReboot(machinePath));
        ASSERT_FALSE(found.empty());
        for (const std::string& version : found) {
            EXPECT_EQ("QJD9", version);
        }
        EXPECT_TRUE(fs::is_regular_file(image));
    }
}

} // namespace outsidetext
