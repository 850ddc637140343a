/*
 * Runs a simulated command-line flash tool for an NVMe boot controller through
 * platform::findProgram and platform::runProgram. The tests check its query output, its error
 * exits, staged firmware flashes, and how all of these survive save, load and restart.
 * NvmeBootToolTest loads either a fixture directly or, through LoadCopy, a patched copy kept in a
 * working folder, so that saves land there. Tool, Flash and Firmware build the argument lists. A
 * flash stages an image that a restart makes current, and fault entries in the machine file make
 * flashes fail.
 */
#include "tests/fixtures/installerFiles.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include "platform/ChildProcess.h"
#include "sim/NvmeBootSection.h"
#include "tests/fixtures/testEnvironment.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The full path the simulated machine answers for the tool; findProgram's results are compared
// against it.
const std::u16string kTool = u"C:\\Program Files\\Halvex\\hnv_cli.exe";

struct ToolRun {
    bool started = false;
    std::uint32_t status = 0;
    std::string output;
};

// started is runProgram's result: false when no program answers the path or when a run never ends
// because the power was lost. limit caps the output kept, at 1 << 20 = 1,048,576 bytes by default.
ToolRun Tool(const std::vector<std::u16string>& arguments, std::size_t limit = 1 << 20) {
    ToolRun r;
    r.started = platform::runProgram(kTool, arguments, r.output, r.status, limit);
    return r;
}

// Flashes drive pdId from file into slot, always passing -c 1.
ToolRun Flash(const std::u16string& pdId, const std::u16string& file, const std::u16string& slot) {
    return Tool({u"flash", u"-o", u"pd", u"-i", pdId, u"-f", file, u"-s", slot, u"-c", u"1"});
}

// Only the output is kept. Its two lines give the slot count and the active slot, which reads "1:
// 2" while slot 2 is staged behind active slot 1.
std::string Firmware(const std::u16string& drive) {
    return Tool({u"flash", u"-o", u"pd", u"-i", drive, u"-q", u"firmware"}).output;
}

class NvmeBootToolTest : public simdevicestest::MachineTest {
protected:
    // A copy of the machine in the working folder, so that saves stay there.
    void LoadCopy(const std::string& name, const std::string& edit = std::string()) {
        nlohmann::json doc;
        std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/" + name) >> doc;
        // merge_patch merges objects key by key, but an array in the patch replaces the whole
        // array. An empty edit skips the patch.
        if (!edit.empty())
            doc.merge_patch(nlohmann::json::parse(edit));
        // copy keeps the path, so save() and later loads use this file rather than the fixture.
        copy = (folder.path() / "machine.json").string();
        std::ofstream(copy) << doc.dump(2);
        sim::Machine::load(copy);
    }
    installertest::WorkingFolder folder{"nvmeboot-tool"};
    std::string copy;
};

TEST_F(NvmeBootToolTest, FoundByNameAndAnswersItsQueries) {
    Load("nvmeboot.json");
    // The lookup ignores case, so both spellings find the tool; the name of another program finds
    // nothing.
    EXPECT_EQ(kTool, platform::findProgram(u"hnv_cli.exe"));
    EXPECT_EQ(kTool, platform::findProgram(u"HNV_CLI.EXE"));
    EXPECT_EQ(u"", platform::findProgram(u"cmd.exe"));
    std::string output;
    std::uint32_t status = 7;
    // Another program does not start, and the status set to 7 beforehand comes back as 0.
    EXPECT_FALSE(platform::runProgram(u"C:\\Windows\\System32\\cmd.exe", {u"/c", u"dir"}, output,
                                      status, 100));
    EXPECT_EQ(0u, status);

    EXPECT_EQ("Total number of NVMe Controllers: 1\n", Tool({u"adapter", u"--list"}).output);
    EXPECT_EQ("Controller Name: Halvex BC-2\nFirmware Version: 2.1.0.4\n",
              Tool({u"info", u"-o", u"hba"}).output);
    EXPECT_EQ("Total # of PD: 2\n", Tool({u"info", u"-o", u"pd"}).output);
    const ToolRun drive = Tool({u"info", u"-o", u"pd", u"-i", u"2"});
    EXPECT_EQ(0u, drive.status);
    EXPECT_EQ("PD ID: 2\nModel: QB-NVME-480\nSerial: HB1000B\nSector Size: 4096\n"
              "LBA: 117212886\nSize: 480 GB\nSlot ID: 1\nNamespace ID: 1\n"
              "Firmware version: 0107\nStatus: Idle\nAssigned: Yes\nSMART Critical Warning: No\n",
              drive.output);
    EXPECT_EQ("Slot count: 3\nActive Slot: 2\n", Firmware(u"2"));
    // The output is cut at the caller's limit.
    EXPECT_EQ("PD ID", Tool({u"info", u"-o", u"pd", u"-i", u"2"}, 5).output);

    struct Bad {
        std::vector<std::u16string> arguments;
    };
    // Drive 3 is past the two drives, 0 is no drive ID, 1x is not a number, the last -i has no
    // value, format is not a known command, and the final run has no arguments at all. Each of
    // these starts but exits non-zero, with Error in its output.
    for (const Bad& b : std::vector<Bad>{{{u"info", u"-o", u"pd", u"-i", u"3"}},
                                         {{u"info", u"-o", u"pd", u"-i", u"0"}},
                                         {{u"info", u"-o", u"pd", u"-i", u"1x"}},
                                         {{u"info", u"-o", u"pd", u"-i"}},
                                         {{u"format", u"-o", u"pd"}},
                                         {{}}}) {
        const ToolRun r = Tool(b.arguments);
        EXPECT_TRUE(r.started);
        EXPECT_NE(0u, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("Error")) << r.output;
    }
}

TEST_F(NvmeBootToolTest, NoSectionNoToolAndAbsentController) {
    // commands.json has no nvmeBoot section, so the tool is neither found nor started.
    Load("commands.json");
    EXPECT_EQ(u"", platform::findProgram(u"hnv_cli.exe"));
    EXPECT_FALSE(Tool({u"adapter", u"--list"}).started);

    // With present set to false the tool still runs, but it finds no controller and its drive
    // query fails.
    LoadCopy("nvmeboot.json", R"({"nvmeBoot": {"present": false}})");
    const ToolRun list = Tool({u"adapter", u"--list"});
    EXPECT_TRUE(list.started);
    EXPECT_EQ("No NVMe Controller is found\n", list.output);
    EXPECT_NE(0u, Tool({u"info", u"-o", u"pd"}).status);
}

TEST_F(NvmeBootToolTest, FlashStagesUntilRestartAndSaveKeepsIt) {
    LoadCopy("nvmeboot.json");
    folder.write("F.bin", std::string(512, 'x'));
    const ToolRun flashed = Flash(u"1", u"F.bin", u"2");
    EXPECT_EQ(0u, flashed.status) << flashed.output;
    // The running revision stays; the staged slot shows as the next one.
    EXPECT_NE(std::string::npos,
              Tool({u"info", u"-o", u"pd", u"-i", u"1"}).output.find("Firmware version: 0107\n"));
    EXPECT_EQ("Slot count: 2\nActive Slot: 1: 2\n", Firmware(u"1"));

    // The staged slot survives a save and a load, and drive 2 is left as it was.
    sim::Machine::instance().save();
    sim::Machine::load(copy);
    EXPECT_EQ("Slot count: 2\nActive Slot: 1: 2\n", Firmware(u"1"));
    EXPECT_EQ("Slot count: 3\nActive Slot: 2\n", Firmware(u"2"));

    // A restart makes the staged image current, giving revision 0108 and active slot 2, and a
    // further save and load keep that.
    sim::Machine::instance().restart();
    EXPECT_NE(std::string::npos,
              Tool({u"info", u"-o", u"pd", u"-i", u"1"}).output.find("Firmware version: 0108\n"));
    EXPECT_EQ("Slot count: 2\nActive Slot: 2\n", Firmware(u"1"));
    sim::Machine::instance().save();
    sim::Machine::load(copy);
    EXPECT_EQ("Slot count: 2\nActive Slot: 2\n", Firmware(u"1"));
}

TEST_F(NvmeBootToolTest, RestartAtLoadWhenAsked) {
    // A patch replaces the whole drive list: one drive, with a staged image.
    LoadCopy("nvmeboot.json", R"({"nvmeBoot": {"drives": [{"firmware": "0107",
        "pending": {"slot": 2, "revision": "0109"}}]}})");
    // With no machine loaded, the tool run loads the file named by CP_SIM_MACHINE; with
    // CP_SIM_RESTART set to 1, that load brings in the pending image, 0109.
    sim::Machine::unload();
    testenv::setVariable("CP_SIM_MACHINE", copy.c_str());
    testenv::setVariable("CP_SIM_RESTART", "1");
    const std::string restarted = Tool({u"info", u"-o", u"pd", u"-i", u"1"}).output;
    // Unloading again and clearing CP_SIM_RESTART makes the next run load the same file without a
    // restart, so 0107 stays current.
    sim::Machine::unload();
    testenv::setVariable("CP_SIM_RESTART", nullptr);
    const std::string kept = Tool({u"info", u"-o", u"pd", u"-i", u"1"}).output;
    sim::Machine::unload();
    // Both variables are cleared so that they do not reach later tests.
    testenv::setVariable("CP_SIM_MACHINE", nullptr);
    EXPECT_NE(std::string::npos, restarted.find("Firmware version: 0109\n")) << restarted;
    EXPECT_NE(std::string::npos, kept.find("Firmware version: 0107\n")) << kept;
}

TEST_F(NvmeBootToolTest, RefusedFlashesChangeNothing) {
    // flashFailures 1 makes one flash fail, and flashExitStatus 5 is the exit status that failure
    // gives.
    LoadCopy("nvmeboot.json", R"({"nvmeBoot": {"faults": {"flashExitStatus": 5,
        "flashFailures": 1}}})");
    folder.write("F.bin", std::string(512, 'x'));
    folder.write("short.bin", std::string(511, 'x'));
    struct Case {
        const char* what;
        std::u16string pdId, file, slot;
    };
    // short.bin is 511 bytes against the 512 of F.bin, and slot 3 is past drive 1's two slots.
    // Each refusal exits 1 and does not use up the counted failure: the valid flash below still
    // gets 5.
    for (const Case& c : std::vector<Case>{{"missing file", u"1", u"none.bin", u"1"},
                                           {"size mismatch", u"1", u"short.bin", u"1"},
                                           {"slot 0", u"1", u"F.bin", u"0"},
                                           {"slot past the count", u"1", u"F.bin", u"3"},
                                           {"unknown drive", u"9", u"F.bin", u"1"}}) {
        const ToolRun r = Flash(c.pdId, c.file, c.slot);
        EXPECT_EQ(1u, r.status) << c.what;
        EXPECT_NE(std::string::npos, r.output.find("Error")) << c.what;
    }
    EXPECT_EQ("Slot count: 2\nActive Slot: 1\n", Firmware(u"1"));
    // The counted fault takes one flash, then flashes succeed again.
    EXPECT_EQ(5u, Flash(u"1", u"F.bin", u"1").status);
    EXPECT_EQ("Slot count: 2\nActive Slot: 1\n", Firmware(u"1"));
    // After the failure the saved counter reads 0, so a reload would not fail the next flash.
    sim::Machine::instance().save();
    nlohmann::json saved;
    std::ifstream(copy) >> saved;
    EXPECT_EQ(0, saved["nvmeBoot"]["faults"]["flashFailures"]);
    EXPECT_EQ(0u, Flash(u"1", u"F.bin", u"1").status);
}

// A flash is one download segment to the drive: it may hang, be pulled or
// lose the machine's power on it. None stages anything.
TEST_F(NvmeBootToolTest, FlashesCutShortStageNothing) {
    folder.write("F.bin", std::string(512, 'x'));
    // Each fault is set to 0 in drive 1's faults. The patch replaces the drive list with this one
    // drive, so only drive 1 exists.
    for (const char* fault : {"stopAnsweringAfter", "goneAfter", "powerLossAfter"}) {
        SCOPED_TRACE(fault);
        LoadCopy("nvmeboot.json", std::string(R"({"nvmeBoot": {"drives": [{"firmware": "0107",
            "faults": {")") + fault + R"(": 0}}]}})");
        const ToolRun r = Flash(u"1", u"F.bin", u"2");
        // A power loss leaves the run unfinished, so started is false and no tool run starts
        // afterwards. Otherwise the flash exits 1, and drive 1 then fails an info query.
        const bool power = std::string(fault) == "powerLossAfter";
        EXPECT_EQ(!power, r.started) << "a run the power cut never ends";
        if (!power) {
            EXPECT_EQ(1u, r.status);
            EXPECT_NE(std::string::npos, r.output.find("Error")) << r.output;
            EXPECT_EQ(1u, Tool({u"info", u"-o", u"pd", u"-i", u"1"}).status);
        } else {
            EXPECT_FALSE(Tool({u"adapter", u"--list"}).started);
        }
        // Save, load and restart bring the machine back; revision 0107 shows that nothing was
        // staged.
        sim::Machine::instance().save();
        sim::Machine::load(copy);
        sim::Machine::instance().restart();
        const ToolRun info = Tool({u"info", u"-o", u"pd", u"-i", u"1"});
        EXPECT_NE(std::string::npos, info.output.find("Firmware version: 0107\n")) << info.output;
        // Each fires once: the next flash goes through.
        EXPECT_EQ(0u, Flash(u"1", u"F.bin", u"2").status);
    }
}

TEST_F(NvmeBootToolTest, BadSectionFailsTheLoad) {
    // A slot count of 0, an active slot of 3 and a model given as a number each make the load
    // throw MachineError.
    for (const char* edit : {R"({"nvmeBoot": {"drives": [{"slotCount": 0}]}})",
                             R"({"nvmeBoot": {"drives": [{"activeSlot": 3}]}})",
                             R"({"nvmeBoot": {"drives": [{"model": 5}]}})"}) {
        EXPECT_THROW(LoadCopy("nvmeboot.json", edit), sim::MachineError) << edit;
    }
}

} // namespace
