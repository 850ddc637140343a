// Every flash road against every fault a device or its image file can show,
// each a whole Install of the component on the simulated machine. The table
// of outcomes is also in the README (between the fault-matrix marks); the test
// compares the two, and with CP_WRITE_FAULT_MATRIX=1 in the environment it
// writes the README's table instead.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "component/componentMain.h"
#include "component/exports.h"
#include "component/loadEntry.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/logging/componentLogger.h"
#include "tests/fixtures/componentFolder.h"
#include "tests/fixtures/installerFiles.h"

#include <nlohmann/json.hpp>

#include "sim/Machine.h"

namespace faultmatrix {

namespace fs = std::filesystem;
using nlohmann::json;

// The image every road of the example component takes.
const char* const kImage = "EX0900JFAKE_QJD9.bin";

// One road: the part of the default machine it keeps, its device's running
// revision after the run (read from the saved machine, after a restart that
// makes any staged image run), and the name the summary gives the device.
struct Road {
    std::string name;
    std::function<void(json&)> keep;
    std::function<std::string(const json&)> revision;
    std::string oldRevision;
    std::string device;
};

json& tessaroDrive(json& machine) {
    return machine["adapters"][0]["tessaro"]["drives"][0];
}

// Only the Tessaro adapter, with the one drive of the given index.
std::function<void(json&)> keepTessaroDrive(std::size_t index) {
    return [index](json& machine) {
        json kept;
        for (const json& adapter : machine["adapters"]) {
            if (adapter.contains("tessaro")) {
                kept = adapter;
            }
        }
        json drive = kept["tessaro"]["drives"][index];
        kept["tessaro"]["drives"] = json::array({drive});
        machine["adapters"] = json::array({kept});
        for (const char* section : {"disks", "volumes", "nvmeBoot"}) {
            machine.erase(section);
        }
    };
}

const std::vector<Road>& roads() {
    static const std::vector<Road> all = {
        {"Tessaro SAS drive", keepTessaroDrive(0),
         [](const json& m) {
             return m["adapters"][0]["tessaro"]["drives"][0]["inquiry"]["revision"]
                 .get<std::string>();
         },
         "A1B2", "Drive 0:252:0"},
        {"Tessaro SATA drive", keepTessaroDrive(1),
         [](const json& m) {
             return m["adapters"][0]["tessaro"]["drives"][0]["ata"]["firmware"].get<std::string>();
         },
         "S100", "Drive 0:252:2"},
        // A four-character running revision, so that a download may carry
        // the same one back.
        {"Tessaro NVMe drive",
         [](json& machine) {
             keepTessaroDrive(2)(machine);
             tessaroDrive(machine)["nvme"]["firmware"] = "NV14";
         },
         [](const json& m) {
             return m["adapters"][0]["tessaro"]["drives"][0]["nvme"]["firmware"].get<std::string>();
         },
         "NV14", "Drive 0:252:1"},
        {"NVMe boot tool",
         [](json& machine) {
             machine["adapters"] = json::array();
             machine.erase("disks");
             machine.erase("volumes");
         },
         [](const json& m) { return m["nvmeBoot"]["drives"][0]["firmware"].get<std::string>(); },
         "0107", "Drive:HB1000A"},
    };
    return all;
}

// What a fault does to the machine or to the component folder before the
// run, and while it runs.
const std::vector<std::string>& faults() {
    static const std::vector<std::string> all = {
        "none",
        "rejects download",
        "stops answering",
        "check condition mid",
        "gone before flash",
        "gone during flash",
        "old revision",
        "other revision",
        "power lost",
        "image empty",
        "image truncated",
        "image too large",
        "image unreadable",
        "image changed",
    };
    return all;
}

// One cell: how the fault is made on this road and how the run must end. A
// cell without a setup says why it cannot be made.
struct Cell {
    std::string road;
    std::string fault;
    std::function<void(json&)> machine;
    std::function<void(const fs::path&)> folder;
    // The engine's exit status, the Install status, a part of the message.
    int engineStatus = 0;
    int installStatus = 0;
    std::string message;
    // The revision the device runs after the run and a reboot; empty: the
    // road's old one.
    std::string revision;
};

void writeImage(const fs::path& folder, std::size_t size) {
    installertest::writeFile(folder / kImage, std::string(size, '\x5A'));
}

const std::string kFailedTo = "Device flashing failed to ";

struct Outcome {
    int engineStatus = -1;
    int installStatus = -1;
    std::string message;
    std::string log;
    std::string revision;
};

// ---- Downloads cut short and images changed under the run ----

// What a cell does beyond its machine and folder: after discovery (the
// library is loaded) and before Install, and after the run with the machine
// restarted (a second run that must flash the device).
struct Steps {
    std::function<void(const fs::path&)> afterDiscovery;
    std::function<void(const std::string& machinePath, const fs::path& folder)> afterRestart;
};

// The revision and status a second run must end with after the power came
// back; set by interruptionCells() for each "power lost" cell.
struct SecondRun {
    int engineStatus;
    int installStatus;
    std::string revision;
};

const std::vector<std::string>& interruptionFaults() {
    static const std::vector<std::string> all = {"stops answering", "gone during flash",
                                                 "power lost", "image changed"};
    return all;
}

// The device key of each interruption.
const char* interruptionKey(const std::string& fault) {
    if (fault == "stops answering") {
        return "stopAnsweringAfter";
    }
    return fault == "gone during flash" ? "goneAfter" : "powerLossAfter";
}

// Three 32 KiB pieces, so that the second one is cut.
constexpr std::size_t kThreePieces = 3 * 32768;

// The same bytes as the component's image, but other ones: what a file that
// was replaced after discovery holds.
void changeImage(const fs::path& folder) {
    std::string bytes = componenttest::readFile(folder / kImage);
    for (char& c : bytes) {
        c = static_cast<char>(~c);
    }
    installertest::writeFile(folder / kImage, bytes);
}

std::vector<Cell> interruptionCells() {
    std::vector<Cell> all;
    // The Tessaro drives: the image in three pieces, the second one cut.
    for (const auto& road : {std::make_pair(std::string("Tessaro SAS drive"), "0:252:0"),
                             std::make_pair(std::string("Tessaro SATA drive"), "0:252:2"),
                             std::make_pair(std::string("Tessaro NVMe drive"), "0:252:1")}) {
        const std::string failed = kFailedTo + "Drive " + road.second;
        for (const std::string& fault : interruptionFaults()) {
            if (fault == "image changed") {
                all.push_back({road.first, fault, [](json&) {}, [](const fs::path&) {}, 106, 0,
                               failed, ""});
                continue;
            }
            const char* key = interruptionKey(fault);
            all.push_back({road.first, fault,
                           [key](json& m) {
                               json& drive = tessaroDrive(m);
                               drive["download"]["imageSize"] = kThreePieces;
                               if (drive.contains("ata")) {
                                   drive["ata"]["download"]["imageSize"] = kThreePieces;
                               }
                               drive["faults"][key] = 1;
                           },
                           [](const fs::path& f) { writeImage(f, kThreePieces); }, 106, 0, failed,
                           ""});
        }
    }
    // The NVMe boot tool hands the drive the image in one go.
    const std::string boot = "NVMe boot tool";
    const std::string bootFailed = kFailedTo + "Drive:HB1000A";
    for (const std::string& fault : interruptionFaults()) {
        if (fault == "image changed") {
            all.push_back({boot, fault, [](json&) {}, [](const fs::path&) {}, 106, 0, bootFailed,
                           ""});
            continue;
        }
        const char* key = interruptionKey(fault);
        all.push_back({boot, fault,
                       [key](json& m) { m["nvmeBoot"]["drives"][0]["faults"][key] = 0; },
                       [](const fs::path&) {}, 106, 0, bootFailed, ""});
    }
    return all;
}

const std::map<std::string, SecondRun>& secondRuns() {
    static const std::map<std::string, SecondRun> all = {
        {"Tessaro SAS drive", {0, 1, "QJD9"}},
        {"Tessaro SATA drive", {0, 1, "QJD9"}},
        {"Tessaro NVMe drive", {0, 1, "QJD9"}},
        {"NVMe boot tool", {21, 2, "QJD9"}},
    };
    return all;
}

Outcome install(const fs::path& folder, const Steps& steps);
std::string revisionAfterRestart(const Road& road, const std::string& machinePath);

Steps stepsFor(const Road& road, const std::string& fault) {
    Steps steps;
    if (fault == "image changed") {
        steps.afterDiscovery = changeImage;
    }
    const auto second = secondRuns().find(road.name);
    if (fault == "power lost" && second != secondRuns().end()) {
        const SecondRun expected = second->second;
        steps.afterRestart = [&road, expected](const std::string& machinePath,
                                               const fs::path& folder) {
            SCOPED_TRACE("the run after the power came back");
            sim::Machine::load(machinePath);
            const Outcome again = install(folder, Steps());
            EXPECT_EQ(expected.engineStatus, again.engineStatus);
            EXPECT_EQ(expected.installStatus, again.installStatus);
            EXPECT_EQ(expected.revision, revisionAfterRestart(road, machinePath));
        };
    }
    return steps;
}

// ---- end of the interruptions ----

std::vector<Cell> cells() {
    std::vector<Cell> all;
    const auto add = [&all](Cell cell) { all.push_back(std::move(cell)); };
    const auto none = [](json&) {};
    const auto same = [](const fs::path&) {};
    const auto unreadable = [](const fs::path& f) {
        fs::remove(f / kImage);
        fs::create_directory(f / kImage);
    };

    // Tessaro SAS drive: WRITE BUFFER mode 7 in 32 KiB pieces behind a
    // prepare of the controller.
    const std::string sas = "Tessaro SAS drive";
    const std::string sasFailed = kFailedTo + "Drive 0:252:0";
    add({sas, "none", none, same, 0, 1, "Selected devices updated successfully.", "QJD9"});
    add({sas, "rejects download",
         [](json& m) { tessaroDrive(m)["faults"]["rejectDownload"] = true; }, same, 106, 0,
         sasFailed, ""});
    // Three pieces; the one at 32 KiB ends with CHECK CONDITION.
    add({sas, "check condition mid",
         [](json& m) {
             tessaroDrive(m)["download"]["imageSize"] = 3 * 32768;
             tessaroDrive(m)["faults"]["checkCondition"] =
                 json::array({{{"cdb", "3B0700008000"}, {"senseKey", 4}, {"asc", 0x44}}});
         },
         [](const fs::path& f) { writeImage(f, 3 * 32768); }, 106, 0, sasFailed, ""});
    // The controller no longer knows the drive when its download is prepared.
    add({sas, "gone before flash",
         [](json& m) {
             m["adapters"][0]["faults"]["commandStatus"] =
                 json::array({{{"opcode", "0x01130200"}, {"status", 0x0C}}});
         },
         same, 106, 0, sasFailed, ""});
    add({sas, "old revision", [](json& m) { tessaroDrive(m)["download"]["newRevision"] = "A1B2"; },
         same, 106, 0, sasFailed, ""});
    // The drive runs what it reports; the run still fails.
    add({sas, "other revision",
         [](json& m) { tessaroDrive(m)["download"]["newRevision"] = "ZZ99"; }, same, 106, 0,
         sasFailed, "ZZ99"});
    add({sas, "image empty", none, [](const fs::path& f) { writeImage(f, 0); }, 106, 0, sasFailed,
         ""});
    add({sas, "image truncated", none, [](const fs::path& f) { writeImage(f, 256); }, 106, 0,
         sasFailed, ""});
    add({sas, "image too large", none, [](const fs::path& f) { writeImage(f, 0x1000000 + 32768); },
         106, 0, sasFailed, ""});
    add({sas, "image unreadable", none, unreadable, 106, 0, sasFailed, ""});

    // The Tessaro SATA and NVMe drives: DOWNLOAD MICROCODE, and WRITE
    // BUFFER 0Eh with an activation, behind the same controller.
    for (const auto& road :
         {std::make_pair(std::string("Tessaro SATA drive"), std::string("0:252:2")),
          std::make_pair(std::string("Tessaro NVMe drive"), std::string("0:252:1"))}) {
        const std::string name = road.first;
        const std::string failed = kFailedTo + "Drive " + road.second;
        const bool sata = name == "Tessaro SATA drive";
        const auto newRevision = [sata](json& m, const char* revision) {
            if (sata) {
                tessaroDrive(m)["ata"]["download"]["newRevision"] = revision;
            }
            tessaroDrive(m)["download"]["newRevision"] = revision;
        };
        add({name, "none", none, same, 0, 1, "Selected devices updated successfully.", "QJD9"});
        add({name, "rejects download",
             [sata](json& m) {
                 // The SATA drive refuses both the translated WRITE BUFFER and
                 // the ATA form.
                 if (sata) {
                     tessaroDrive(m)["ata"]["faults"]["error"] = true;
                 }
                 tessaroDrive(m)["faults"]["rejectDownload"] = true;
             },
             same, 106, 0, failed, ""});
        // A SATA download starts with its prepare, an NVMe one with offline
        // mode.
        add({name, "gone before flash",
             [sata](json& m) {
                 m["adapters"][0]["faults"]["commandStatus"] = json::array(
                     {{{"opcode", sata ? "0x01130200" : "0x01130100"}, {"status", 0x0C}}});
             },
             same, 106, 0, failed, ""});
        add({name, "old revision",
             [newRevision, sata](json& m) { newRevision(m, sata ? "S100" : "NV14"); }, same, 106, 0,
             failed, ""});
        add({name, "other revision", [newRevision](json& m) { newRevision(m, "ZZ99"); }, same, 106,
             0, failed, "ZZ99"});
        add({name, "image empty", none, [](const fs::path& f) { writeImage(f, 0); }, 106, 0, failed,
             ""});
        add({name, "image truncated", none, [](const fs::path& f) { writeImage(f, 256); }, 106, 0,
             failed, ""});
        add({name, "image too large", none,
             [](const fs::path& f) { writeImage(f, 0x1000000 + 32768); }, 106, 0, failed, ""});
        add({name, "image unreadable", none, unreadable, 106, 0, failed, ""});
    }

    // The NVMe boot tool stages the image; it runs after a reboot.
    const std::string boot = "NVMe boot tool";
    const std::string bootFailed = kFailedTo + "Drive:HB1000A";
    add({boot, "none", none, same, 21, 2, "A reboot is required to complete update.", "QJD9"});
    add({boot, "rejects download", [](json& m) { m["nvmeBoot"]["faults"]["flashExitStatus"] = 5; },
         same, 106, 0, bootFailed, ""});
    // The tool stages whatever the drive takes: the run cannot see the
    // revision before the reboot.
    add({boot, "old revision",
         [](json& m) { m["nvmeBoot"]["drives"][0]["download"]["newRevision"] = "0107"; }, same, 21,
         2, "A reboot is required to complete update.", ""});
    add({boot, "other revision",
         [](json& m) { m["nvmeBoot"]["drives"][0]["download"]["newRevision"] = "ZZ99"; }, same, 21,
         2, "A reboot is required to complete update.", "ZZ99"});
    add({boot, "image empty", none, [](const fs::path& f) { writeImage(f, 0); }, 106, 0, bootFailed,
         ""});
    add({boot, "image truncated", none, [](const fs::path& f) { writeImage(f, 256); }, 106, 0,
         bootFailed, ""});
    add({boot, "image too large", none, [](const fs::path& f) { writeImage(f, 1024); }, 106, 0,
         bootFailed, ""});
    add({boot, "image unreadable", none, unreadable, 106, 0, bootFailed, ""});
    for (Cell& cell : interruptionCells()) {
        all.push_back(std::move(cell));
    }
    return all;
}

// One Install of the component in the folder, on the loaded machine, which
// it saves; the engineering logs of the folder so far.
Outcome install(const fs::path& folder, const Steps& steps) {
    Outcome outcome;
    // What the folder's logs held before: a second run adds to them.
    std::map<fs::path, std::uintmax_t> before;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".log") {
            before[entry.path()] = entry.file_size();
        }
    }
    // The road's waits between attempts pass at once.
    const auto previousSleep = TessaroInventory::setSleep([](std::uint32_t) {});
    componentEntry::installCalled = 0;
    componentEntry::attachWithArguments({u"host"});
    if (steps.afterDiscovery) {
        steps.afterDiscovery(folder);
    }
    std::vector<char16> message(8192, 0);
    testing::internal::CaptureStdout();
    outcome.installStatus = Install(0, 0, message.data(), 8191, nullptr);
    testing::internal::GetCapturedStdout();
    outcome.message = componenttest::narrow(message.data());
    sim::Machine::instance().save();
    componentEntry::processDetach();
    TessaroInventory::setSleep(previousSleep);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".log") {
            const auto old = before.find(entry.path());
            const std::string text = componenttest::readFile(entry.path());
            outcome.log += old == before.end() || old->second > text.size()
                               ? text
                               : text.substr(static_cast<std::size_t>(old->second));
        }
    }
    std::smatch found;
    if (std::regex_search(outcome.log, found, std::regex(R"(\[cleanup\] Exit Status: (\d+))"))) {
        outcome.engineStatus = std::stoi(found[1]);
    }
    return outcome;
}

// A reboot: a staged image runs from here on. The device's running revision,
// read from the saved machine.
std::string revisionAfterRestart(const Road& road, const std::string& machinePath) {
    sim::Machine::unload();
    sim::Machine::load(machinePath);
    sim::Machine::instance().restart();
    sim::Machine::instance().save();
    json saved;
    std::ifstream(machinePath) >> saved;
    sim::Machine::unload();
    return road.revision(saved);
}

// index: the cell's own component name, so that runs within one second share
// no engineering log.
Outcome run(const Road& road, const Cell& cell, unsigned index) {
    componenttest::ComponentFolder folder("CP98" + std::to_string(1000 + index));
    json machine;
    std::ifstream(fs::path(CP_SOURCE_DIR) / "sim" / "machines" / "default.json") >> machine;
    machine["name"] = "fault-matrix";
    road.keep(machine);
    cell.machine(machine);
    const std::string machinePath = (folder.path() / "machine.json").string();
    std::ofstream(machinePath) << machine.dump(2);
    sim::Machine::load(machinePath);
    cell.folder(folder.path());

    const Steps steps = stepsFor(road, cell.fault);
    Outcome outcome = install(folder.path(), steps);
    outcome.revision = revisionAfterRestart(road, machinePath);
    if (steps.afterRestart) {
        steps.afterRestart(machinePath, folder.path());
    }
    return outcome;
}

} // namespace faultmatrix

namespace faultmatrix {

// The README's table: roads down, faults across, each cell the engine's exit
// status (or a dash where no row makes the fault).
std::string table(const std::map<std::pair<std::string, std::string>, int>& statuses) {
    std::string text = "| road |";
    std::string rule = "|---|";
    for (const std::string& fault : faults()) {
        text += " " + fault + " |";
        rule += "---|";
    }
    text += "\n" + rule + "\n";
    for (const Road& road : roads()) {
        text += "| " + road.name + " |";
        for (const std::string& fault : faults()) {
            const auto found = statuses.find({road.name, fault});
            text += " " +
                    (found == statuses.end() ? std::string("-") : std::to_string(found->second)) +
                    " |";
        }
        text += "\n";
    }
    return text;
}

const char* const kBegin = "<!-- fault-matrix:begin -->\n";
const char* const kEnd = "<!-- fault-matrix:end -->";

} // namespace faultmatrix

// One run per cell; every faulted device ends failed (or, where its road only
// stages an image, waiting for the reboot) at its old revision, named in the
// message and the engineering log.
TEST(FaultMatrix, EveryRoadEndsEveryFaultWithoutSuccess) {
    using namespace faultmatrix;
    std::map<std::pair<std::string, std::string>, int> statuses;
    unsigned index = 0;
    for (const Road& road : roads()) {
        for (const Cell& cell : cells()) {
            if (cell.road != road.name) {
                continue;
            }
            SCOPED_TRACE(road.name + " / " + cell.fault);
            const Outcome outcome = run(road, cell, index++);
            statuses[{road.name, cell.fault}] = outcome.engineStatus;
            EXPECT_EQ(cell.engineStatus, outcome.engineStatus);
            EXPECT_EQ(cell.installStatus, outcome.installStatus);
            EXPECT_NE(std::string::npos, outcome.message.find(cell.message)) << outcome.message;
            if (cell.fault != "none") {
                EXPECT_NE(1, outcome.installStatus);
                EXPECT_NE(std::string::npos, outcome.log.find(road.device));
            }
            EXPECT_EQ(cell.revision.empty() ? road.oldRevision : cell.revision, outcome.revision);
        }
    }

    const fs::path readme = fs::path(CP_SOURCE_DIR) / "README.md";
    std::string text = componenttest::readFile(readme);
    const std::size_t begin = text.find(kBegin);
    const std::size_t end = text.find(kEnd);
    ASSERT_NE(std::string::npos, begin);
    ASSERT_NE(std::string::npos, end);
    const std::size_t from = begin + std::string(kBegin).size();
    const std::string built = table(statuses);
    const char* write = std::getenv("CP_WRITE_FAULT_MATRIX");
    if (write != nullptr && std::string(write) == "1") {
        text.replace(from, end - from, built);
        std::ofstream(readme, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(built, text.substr(from, end - from))
        << "The README's fault matrix differs; rewrite it with CP_WRITE_FAULT_MATRIX=1 "
           "build/native/tests/component/test_component --gtest_filter=FaultMatrix.*";
}
