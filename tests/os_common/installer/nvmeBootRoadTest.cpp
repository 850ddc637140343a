/*
 * Tests the NVMe boot road, in which NvmeBootInventory runs an external tool through an
 * NvmeBootToolRunner, parses its text output into MavrelDrive records and flashes drives with it,
 * while NvmeBootRoad checks for a controller and lists drives. NvmeBootRoadTest installs
 * RecordingRunner, which answers from a table keyed by the exact argument list and records every
 * run, so tests compare the full command sequence; RecordingLogger keeps each log line with its
 * flags. NvmeBootMachineTest instead runs the inventory against a simulated machine loaded from a
 * JSON file. Tests that use NvmeBootInventory::instance() shut it down at the end, so the next one
 * starts with no drives.
 */
#include "os_common/installer/roadDiscovery.h"
#include "os_common/installer/roads/nvmeBootInventory.h"
#include "os_common/logging/componentLogger.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../fixtures/installerFiles.h"

#include <nlohmann/json.hpp>

#include "sim/Machine.h"

namespace {

// Keeps what each log call wrote, with its flags.
class RecordingLogger : public ComponentLogger {
public:
    // Formats the call into a fixed 8192-byte buffer, so longer text is cut short, and stores the
    // result with its flags; only the formatted text is kept, which lets tests see what a "%s" in
    // the data became.
    void log(std::int32_t flags, const char* format, ...) override {
        char buffer[8192];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
        va_end(arguments);
        lines.emplace_back(flags, buffer);
    }
    // Everything written to the streams the flag selects, in order.
    std::string to(std::int32_t flag) const {
        std::string text;
        for (const auto& line : lines) {
            // A line is included when its flags share any bit with the flag asked for, so a line
            // sent to several streams appears in each stream's text.
            if (line.first & flag) {
                text += line.second;
            }
        }
        return text;
    }
    std::vector<std::pair<std::int32_t, std::string>> lines;
};

using Arguments = std::vector<std::string>;

// A tool that answers from a table of outputs and records every run.
class RecordingRunner : public NvmeBootToolRunner {
public:
    std::u16string find() override {
        ++finds;
        return path;
    }
    // Every run is recorded, matched or not. An unknown argument list gets empty output and exit
    // status 1, a known one gets the shared status, and the call always reports success.
    bool run(const std::u16string& program, const Arguments& arguments, std::string& output,
             std::uint32_t& exitStatus, std::size_t) override {
        // The program must be the path find returned, so the inventory is shown running what it
        // found.
        EXPECT_EQ(path, program);
        runs.push_back(arguments);
        const auto answer = answers.find(arguments);
        output = answer == answers.end() ? std::string() : answer->second;
        // status lets a test fail every known command at once, as FlashArgumentsAndRefusals does
        // with 7.
        exitStatus = answer == answers.end() ? 1 : status;
        return true;
    }
    std::u16string path = u"C:\\tools\\hnv_cli.exe";
    std::map<Arguments, std::string> answers;
    std::uint32_t status = 0;
    int finds = 0;
    std::vector<Arguments> runs;
};

const Arguments listArguments = {"adapter", "--list"};

class NvmeBootRoadTest : public ::testing::Test {
protected:
    // The recording runner is installed on the shared inventory before each test, and TearDown
    // shuts the inventory down so drives found here do not carry over.
    void SetUp() override {
        inventory = NvmeBootInventory::instance();
        inventory->setToolRunner(&tool);
    }
    void TearDown() override { NvmeBootInventory::shutdown(); }

    // A controller with two drives, as its tool prints them.
    void twoDrives() {
        // One controller with two drives numbered 1 and 2, serials S1 and S2, each with two
        // firmware slots and its own number as the active slot.
        tool.answers[listArguments] = "Total number of NVMe Controllers: 1\n";
        tool.answers[{"info", "-o", "pd"}] = "Total # of PD: 2\n";
        tool.answers[{"info", "-o", "hba"}] = "Controller Name: BC-2\n";
        for (const char* n : {"1", "2"}) {
            tool.answers[{"flash", "-o", "pd", "-i", n, "-q", "firmware"}] =
                std::string("Slot count: 2\nActive Slot: ") + n + "\n";
            tool.answers[{"info", "-o", "pd", "-i", n}] =
                std::string("PD ID: ") + n + "\nSerial: S" + n + "\nFirmware version: 0107\n";
        }
    }

    RecordingRunner tool;
    RecordingLogger logger;
    NvmeBootInventory* inventory = nullptr;
};

TEST(NvmeBootValues, ValueOfAndParseShareTheLineRule) {
    struct Case {
        const char* what;
        std::string text, key, value;
    };
    // The cases show the rule: the first line that contains the key gives the text after that
    // line's first colon, trimmed of blanks and the line break. A line with no colon gives itself
    // whole, and a missing key or empty text gives "0".
    const std::vector<Case> cases = {
        {"missing key", "Slot count: 2\n", "Active Slot:", "0"},
        {"empty text", "", "Slot count:", "0"},
        {"two colons", "Active Slot: 1: 2\n", "Active Slot:", "1: 2"},
        {"blanks around", "Slot count:   3  \r\n", "Slot count:", "3"},
        {"empty value", "Active Slot:\n", "Active Slot:", ""},
        {"key inside a line", "x No NVMe Controller is found!\n", "No NVMe Controller is found",
         "x No NVMe Controller is found!"},
        {"first line wins", "Total # of PD: 2\nTotal # of PD: 9\n", "Total # of PD:", "2"},
        {"last line without break", "a: 1\nTotal # of PD: 4", "Total # of PD:", "4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value, NvmeBootInventory::valueOf(c.text, c.key)) << c.what;
        // The drive's own rule differs only for a missing key.
        MavrelDrive drive(c.text, "");
        EXPECT_EQ(c.value == "0" ? "" : c.value, drive.getValue(c.key)) << c.what;
    }
}

TEST(NvmeBootValues, SizeSkipsTheSectorSizeLine) {
    struct Case {
        const char* what;
        std::string text, size, sectorSize;
    };
    const std::vector<Case> cases = {
        {"sector size first", "Sector Size: 4096\nSize: 931 GB\n", "931 GB", "4096"},
        {"size first", "Size: 931 GB\nSector Size: 512\n", "931 GB", "512"},
        {"only the sector size", "Sector Size: 512\n", "", "512"},
        // The sector size's own key is compared trimmed; its value needs the
        // key with its colon.
        {"key spaced", "  Sector Size  : 512\nDrive Size: 1 TB\n", "1 TB", ""},
        {"no colon", "Sector Size: 512\nSize unknown\n", "Size unknown", "512"},
    };
    for (const Case& c : cases) {
        MavrelDrive drive(c.text, "");
        // parse fills in the size and sector size read below.
        drive.parse();
        EXPECT_EQ(c.size, drive.getSize()) << c.what;
        EXPECT_EQ(c.sectorSize, drive.getSectorSize()) << c.what;
    }
}

TEST_F(NvmeBootRoadTest, DiscoveryRunsTheToolWithTheseArguments) {
    twoDrives();
    // isControllerPresent runs the list command and discoverDrives runs it again, hence
    // listArguments twice at the head of the expected runs.
    ASSERT_TRUE(NvmeBootRoad::isControllerPresent(*inventory));
    NvmeBootRoad::discoverDrives(*inventory, &logger);
    // After the drive count and the controller info, each drive gets a firmware-slot query and
    // then its info query, in drive order.
    const std::vector<Arguments> expected = {
        listArguments,
        listArguments,
        {"info", "-o", "pd"},
        {"info", "-o", "hba"},
        {"flash", "-o", "pd", "-i", "1", "-q", "firmware"},
        {"info", "-o", "pd", "-i", "1"},
        {"flash", "-o", "pd", "-i", "2", "-q", "firmware"},
        {"info", "-o", "pd", "-i", "2"},
    };
    EXPECT_EQ(expected, tool.runs);
    // find runs once for all eight commands, so the tool path is looked up once and reused.
    EXPECT_EQ(1, tool.finds);
    EXPECT_EQ(&logger, inventory->logger);
    ASSERT_EQ(2u, inventory->drives.size());
    const MavrelDrive& second = inventory->drives.back();
    // The device id is built from the serial, "S2" giving "NC:S2"; with no second part after
    // "Active Slot:", the next active slot equals the active one.
    EXPECT_EQ("NC:S2", second.getDeviceId());
    EXPECT_EQ("2", second.getPdId());
    EXPECT_EQ("Controller Name: BC-2\n", second.getHbaText());
    EXPECT_EQ("2", second.getActiveSlotCount());
    EXPECT_EQ("2", second.getActiveSlot());
    EXPECT_EQ("2", second.getNextActiveSlot());

    // The listing shows the framed block.
    std::string listing;
    NvmeBootRoad::describeDrive(second, listing);
    std::string framed;
    NvmeBootInventory::printDrive(second, framed);
    EXPECT_EQ(framed, listing);
}

TEST_F(NvmeBootRoadTest, ToolTextsThatCountTooMuchOrRepeatADrive) {
    twoDrives();
    // Three controllers are listed by one pass; the same serial twice is
    // listed once; a drive count past the cap is cut to it.
    tool.answers[listArguments] = "Total number of NVMe Controllers: 3\n";
    tool.answers[{"info", "-o", "pd", "-i", "2"}] = "PD ID: 2\nSerial: S1\n";
    // Seven runs is one listing, the drive count, the controller info and a slot query plus an
    // info query for each of the two drives.
    inventory->initialize(&logger);
    EXPECT_EQ(7u, tool.runs.size());
    ASSERT_EQ(1u, inventory->drives.size());
    EXPECT_NE(std::string::npos, logger.to(ComponentLogger::ToFile).find("NC:S1"));

    // driveCount reads the count again on each call: 100000 is cut to driveLimit, a negative count
    // gives 0, and "+12" with blanks before it and text after it still reads as 12.
    tool.answers[{"info", "-o", "pd"}] = "Total # of PD: 100000\n";
    EXPECT_EQ(NvmeBootInventory::driveLimit, inventory->driveCount());
    tool.answers[{"info", "-o", "pd"}] = "Total # of PD: -4\n";
    EXPECT_EQ(0, inventory->driveCount());
    tool.answers[{"info", "-o", "pd"}] = "Total # of PD:  +12 drives\n";
    EXPECT_EQ(12, inventory->driveCount());
}

TEST_F(NvmeBootRoadTest, FirmwareSlotValues) {
    struct Case {
        std::string output;
        std::int32_t slots;
        std::string active, next;
    };
    // The number after "Active Slot:" is the active slot, and the text after a second colon,
    // leading blank kept, is the next one; with no second part the next slot repeats the active
    // one.
    const std::vector<Case> cases = {
        {"Slot count: 2\nActive Slot: 1\n", 2, "1", "1"},
        {"Slot count: 3\nActive Slot: 1: 2\n", 3, "1", " 2"},
        {"Active Slot:\n", 0, "", ""},
        // No line names a slot: no slot, never slot "0".
        {"Slot count: x\n", 0, "", ""},
    };
    for (const Case& c : cases) {
        tool.answers[{"flash", "-o", "pd", "-i", "4", "-q", "firmware"}] = c.output;
        // Both outputs start as "?" so each case proves they are overwritten, with empty text when
        // no slot is given.
        std::string active = "?";
        std::string next = "?";
        // The result is the slot count from the query, 0 when it is missing or not a number.
        EXPECT_EQ(c.slots, inventory->queryFirmwareSlots(4, active, next)) << c.output;
        EXPECT_EQ(c.active, active) << c.output;
        EXPECT_EQ(c.next, next) << c.output;
    }
}

TEST_F(NvmeBootRoadTest, AnAbsentControllerOrToolRunsNothingMore) {
    // The controller counts as absent when the listing says none was found, and nothing runs after
    // that one listing.
    tool.answers[listArguments] = "Error:\nNo NVMe Controller is found on this system\n";
    EXPECT_FALSE(NvmeBootRoad::isControllerPresent(*inventory));
    EXPECT_EQ(std::vector<Arguments>{listArguments}, tool.runs);

    tool.runs.clear();
    // With an empty tool path, controllerPresent, initialize and flashDrive all stop without a
    // single run, and the flash returns non-zero.
    tool.path.clear();
    inventory->setToolRunner(&tool);
    EXPECT_FALSE(inventory->controllerPresent());
    EXPECT_TRUE(tool.runs.empty());
    inventory->initialize(&logger);
    EXPECT_TRUE(tool.runs.empty());
    EXPECT_TRUE(inventory->drives.empty());
    MavrelDrive drive("", "");
    drive.setActiveSlot("1");
    EXPECT_NE(0, inventory->flashDrive(drive, "F"));
    EXPECT_TRUE(tool.runs.empty());
}

TEST_F(NvmeBootRoadTest, FlashArgumentsAndRefusals) {
    inventory->logger = &logger;
    MavrelDrive drive("", "");
    drive.setPdId("1");
    drive.setActiveSlot("2");
    // The flash command gives the drive number, the file and the active slot, then "-c 1", in that
    // order; success logs the file and status to the file stream and a shorter line to the
    // function stream.
    tool.answers[{"flash", "-o", "pd", "-i", "1", "-f", "F", "-s", "2", "-c", "1"}] = "done\n";
    EXPECT_EQ(0, inventory->flashDrive(drive, "F"));
    EXPECT_EQ(
        (std::vector<Arguments>{{"flash", "-o", "pd", "-i", "1", "-f", "F", "-s", "2", "-c", "1"}}),
        tool.runs);
    EXPECT_EQ("Firmware File : F Flashed successfully : 0 \n", logger.to(ComponentLogger::ToFile));
    EXPECT_EQ("Flashed successfully : 0 \n", logger.to(ComponentLogger::ToFunction));

    // The tool's exit status is the result.
    tool.status = 7;
    logger.lines.clear();
    EXPECT_EQ(7, inventory->flashDrive(drive, "F"));
    EXPECT_EQ("Failed to flash : 7 \n", logger.to(ComponentLogger::ToFunction));

    // Only decimal numbers go back to the tool.
    struct Case {
        std::string pdId, slot;
    };
    for (const Case& c : std::vector<Case>{
             {"1 & del", "2"}, {"-x", "2"}, {"", "2"}, {"1", ""}, {"1", "2;"}, {"1", " 2"}}) {
        tool.runs.clear();
        logger.lines.clear();
        drive.setPdId(c.pdId);
        drive.setActiveSlot(c.slot);
        EXPECT_NE(0, inventory->flashDrive(drive, "F")) << c.pdId << "/" << c.slot;
        EXPECT_TRUE(tool.runs.empty()) << c.pdId << "/" << c.slot;
        EXPECT_NE(std::string::npos, logger.to(ComponentLogger::ToFunction).find("Refusing"));
        EXPECT_NE(std::string::npos,
                  logger.to(ComponentLogger::ToFunction).find("Failed to flash : -1 \n"));
    }
}

// A drive number the tool lists for two drives (two serials) names neither
// safely: the flash of either is refused before the tool runs.
TEST_F(NvmeBootRoadTest, ADriveNumberListedTwiceIsNotFlashed) {
    twoDrives();
    // Drive 2's info now also says PD ID 1, with its own serial S2, so two drives share number 1.
    tool.answers[{"info", "-o", "pd", "-i", "2"}] = "PD ID: 1\nSerial: S2\n";
    inventory->initialize(&logger);
    ASSERT_EQ(2u, inventory->drives.size());
    for (const MavrelDrive& drive : inventory->drives) {
        SCOPED_TRACE(drive.getSerial());
        EXPECT_TRUE(inventory->numberIsShared(drive));
        tool.runs.clear();
        logger.lines.clear();
        EXPECT_EQ(-1, inventory->flashDrive(drive, "F"));
        EXPECT_TRUE(tool.runs.empty());
        EXPECT_NE(std::string::npos,
                  logger.to(ComponentLogger::ToFunction)
                      .find("drive number 1 is listed for more than one drive\n"));
    }
    // Distinct numbers are flashed as before.
    inventory->drives.back().setPdId("2");
    EXPECT_FALSE(inventory->numberIsShared(inventory->drives.front()));
}

TEST_F(NvmeBootRoadTest, BannersAroundAFlash) {
    inventory->logger = &logger;
    // The drive text gives serial S1, slot 2 and firmware 0107; the new version 0108 is set
    // separately.
    MavrelDrive drive("Model: AB12\nSerial: S1\nSlot ID: 2\nFirmware version: 0107\n", "");
    drive.parse();
    drive.setNewFirmwareVersion("0108");
    drive.setFlashStatus(21);
    drive.setFlashMessage("  Deferred flashing completed successfully and reboot required\n");
    std::string device;
    NvmeBootInventory::describeDrive(drive, device);
    // The file banners are framed by rules of 85 '=' characters.
    const std::string rule(85, '=');

    inventory->beginFlash(drive);
    EXPECT_EQ("Flashing Drive:S1 in Slot 2 [ 0107 -> 0108 ]\n",
              logger.to(ComponentLogger::ToFirst));
    EXPECT_EQ("\n" + rule + "\n" + rule + "\nFlashing device: " + device + rule + "\n",
              logger.to(ComponentLogger::ToFile));
    // Only the end of the function log is compared; whatever precedes the tail is not checked.
    const std::string begin = logger.to(ComponentLogger::ToFunction);
    const std::string beginTail = " Begin flash\nModel: AB12\nLocation: ATTR_VALUE_SLOT_UNKNOWN\n"
                                  "Current firmware, 0107 flashing to 0108\n";
    ASSERT_GT(begin.size(), beginTail.size());
    EXPECT_EQ(beginTail, begin.substr(begin.size() - beginTail.size()));

    logger.lines.clear();
    inventory->completeFlash(drive);
    // The leading blanks of the flash message are dropped before logging, and the file banner
    // places the message after the device text and one blank.
    const std::string message = "Deferred flashing completed successfully and reboot required\n";
    EXPECT_EQ(message, logger.to(ComponentLogger::ToFirst));
    const std::string complete = logger.to(ComponentLogger::ToFunction);
    const std::string completeTail = " Complete flash, status 21\n" + message + "\n";
    ASSERT_GT(complete.size(), completeTail.size());
    EXPECT_EQ(completeTail, complete.substr(complete.size() - completeTail.size()));
    EXPECT_NE(std::string::npos, logger.to(ComponentLogger::ToFile)
                                     .find("\n" + rule + "\nCompleted flash of device: " + device +
                                           " " + message + rule + "\n" + rule + "\n"));
    // Outside text containing a format directive is printed as it is.
    logger.lines.clear();
    drive.setFlashMessage("%s%n");
    inventory->completeFlash(drive);
    EXPECT_EQ("%s%n\n", logger.to(ComponentLogger::ToFirst));

    // A begin and complete of one drive leave the summary text empty.
    EXPECT_EQ("", NvmeBootInventory::summaryText());
}

// Through the platform layer: a machine without the tool (under wine, any
// machine without the controller) has no controller.
TEST(NvmeBootPlatform, NoToolNoController) {
    // The default machine has the tool.
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/os-full.json");
    // This test has no fixture, so the test installs no runner, and it shuts the inventory down
    // and unloads the machine itself, leaving nothing for later tests.
    NvmeBootInventory* inventory = NvmeBootInventory::instance();
    EXPECT_FALSE(inventory->controllerPresent());
    RecordingLogger logger;
    inventory->initialize(&logger);
    EXPECT_TRUE(inventory->drives.empty());
    NvmeBootInventory::shutdown();
    sim::Machine::unload();
}


// The road against the simulated tool of a machine file, in a working folder
// that holds the machine's copy and the image file.
class NvmeBootMachineTest : public ::testing::Test {
protected:
    // Reads the shared machine file, applies an optional JSON merge patch, writes the result into
    // the working folder and loads that copy, so a test can set faults without changing the shared
    // file. It also writes a 512-byte image F.bin and a 100-byte short.bin.
    void load(const std::string& edit = std::string()) {
        nlohmann::json doc;
        std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/nvmeboot.json") >> doc;
        if (!edit.empty()) {
            doc.merge_patch(nlohmann::json::parse(edit));
        }
        copy = (folder.path() / "machine.json").string();
        std::ofstream(copy) << doc.dump(2);
        sim::Machine::load(copy);
        folder.write("F.bin", std::string(512, 'x'));
        folder.write("short.bin", std::string(100, 'x'));
    }
    void TearDown() override {
        NvmeBootInventory::shutdown();
        sim::Machine::unload();
    }
    // Lists the drives afresh.
    NvmeBootInventory* discover() {
        // Shutting down first forces a new inventory, so drives are listed again from the
        // machine's current state instead of an earlier discovery.
        NvmeBootInventory::shutdown();
        NvmeBootInventory* inventory = NvmeBootInventory::instance();
        EXPECT_TRUE(inventory->controllerPresent());
        inventory->initialize(&logger);
        return inventory;
    }

    installertest::WorkingFolder folder{"nvmeboot-road"};
    std::string copy;
    RecordingLogger logger;
};

TEST_F(NvmeBootMachineTest, DiscoveryRecords) {
    load();
    NvmeBootInventory* inventory = discover();
    ASSERT_EQ(2u, inventory->drives.size());
    const MavrelDrive& first = inventory->drives.front();
    EXPECT_EQ("NC:HB1000A", first.getDeviceId());
    EXPECT_EQ("QB-NVME-480", first.getModel());
    EXPECT_EQ("480 GB", first.getSize());
    EXPECT_EQ("512", first.getSectorSize());
    EXPECT_EQ("0107", first.getFirmwareVersion());
    EXPECT_EQ("2", first.getActiveSlotCount());
    EXPECT_EQ("1", first.getActiveSlot());
    EXPECT_EQ("Controller Name: Halvex BC-2\nFirmware Version: 2.1.0.4\n", first.getHbaText());
    const MavrelDrive& second = inventory->drives.back();
    EXPECT_EQ("Drive:HB1000B in Slot 1", second.getLocation());
    EXPECT_EQ("3", second.getActiveSlotCount());
    EXPECT_EQ("2", second.getActiveSlot());
}

TEST_F(NvmeBootMachineTest, FlashStagesAndARestartMakesItRun) {
    load();
    NvmeBootInventory* inventory = discover();
    const MavrelDrive drive = inventory->drives.front();
    // The flash only stages the image: after saving and reloading, the drive still runs 0107 from
    // slot 1 with " 1" as the next active slot. Only restart makes 0108 active, and only on the
    // flashed drive.
    EXPECT_EQ(0, inventory->flashDrive(drive, "F.bin"));
    sim::Machine::instance().save();
    sim::Machine::load(copy);

    inventory = discover();
    EXPECT_EQ("0107", inventory->drives.front().getFirmwareVersion());
    EXPECT_EQ("1", inventory->drives.front().getActiveSlot());
    EXPECT_EQ(" 1", inventory->drives.front().getNextActiveSlot());

    sim::Machine::instance().restart();
    inventory = discover();
    EXPECT_EQ("0108", inventory->drives.front().getFirmwareVersion());
    EXPECT_EQ("0107", inventory->drives.back().getFirmwareVersion());
}

TEST_F(NvmeBootMachineTest, FailedFlashesReportTheToolsStatus) {
    load(R"({"nvmeBoot": {"faults": {"flashExitStatus": 5}}})");
    NvmeBootInventory* inventory = discover();
    const MavrelDrive drive = inventory->drives.front();
    logger.lines.clear();
    EXPECT_EQ(5, inventory->flashDrive(drive, "F.bin"));
    EXPECT_EQ("Failed to flash : 5 \n", logger.to(ComponentLogger::ToFunction));
    // The 100-byte image and a file that does not exist are both rejected; the test asks only for
    // a non-zero result.
    EXPECT_NE(0, inventory->flashDrive(drive, "short.bin"));
    EXPECT_NE(0, inventory->flashDrive(drive, "missing.bin"));
}

// A firmware query whose active slot is empty or left out lists the drive
// and refuses its flash before the tool runs it (-1, not the tool's status).
TEST_F(NvmeBootMachineTest, AnEmptyOrAbsentActiveSlotListsTheDriveAndRefusesItsFlash) {
    for (const char* fault : {"emptyActiveSlot", "noActiveSlot"}) {
        SCOPED_TRACE(fault);
        // Each fault is applied as its own patch on a fresh copy of the machine file.
        load(std::string(R"({"nvmeBoot": {"faults": {")") + fault + R"(": true}}})");
        NvmeBootInventory* inventory = nullptr;
        EXPECT_NO_THROW(inventory = discover());
        ASSERT_EQ(2u, inventory->drives.size());
        EXPECT_EQ("", inventory->drives.front().getActiveSlot());
        EXPECT_EQ("", inventory->drives.front().getNextActiveSlot());
        // -1 is the inventory's own refusal, distinct from any status the tool returns.
        EXPECT_EQ(-1, inventory->flashDrive(inventory->drives.front(), "F.bin"));
    }
}

TEST_F(NvmeBootMachineTest, NoControllerIsAbsent) {
    // With the controller marked absent, a fresh instance reports no controller.
    load(R"({"nvmeBoot": {"present": false}})");
    EXPECT_FALSE(NvmeBootInventory::instance()->controllerPresent());
}


} // namespace
