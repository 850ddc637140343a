/*
 * Tests the host flash task against a fake storage API that records each call in hostLog and
 * answers each command from a queue of results in hostResults. The fixture builds one array
 * controller whose cache is OK and whose subsystem id is the first one on the boot-strap list.
 * Tests add enclosure processors and drives below it, build a task over a device list, and either
 * run it synchronously or call one of its steps directly. They then compare the recorded calls,
 * the task's status and message, the logged lines and the fake boot-strap area. The groups are
 * device ordering, controller flash, enclosure processor flash with hotplug paused, the boot-strap
 * pair at 2045/2046, and the choice of the special image file.
 */
#include "os_common/flash/hostFlashTask.h"

#include "os_common/xml/file/taskXmlHandler.h"
#include "platform/EventLog.h"
#include "tests/fixtures/firmwareFileNames.h"
#include "tests/fixtures/testDevices.h"
#include "tests/os_common/flash/flashTaskSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace hostfs = std::filesystem;
using HostTask = Corvane::HostFlashTask;
using HostLines = std::vector<std::string>;

// The task with its grouped list in view and the waits recorded.
class RecordingHostTask : public HostTask {
public:
    using HostTask::HostTask;
    // Gives access to the task's protected device list as the constructor left it, so a grouping
    // test can check the order without running a flash.
    const DeviceList& flashOrder() const { return devices; }
};

// One array controller (of a subsystem that keeps the downshift bytes, cache
// OK) with the devices a test adds below it; image files in a folder of the
// test's own.
class HostFlashTaskTest : public testing::Test {
protected:
    void SetUp() override {
        previousLog = platform::setEventLog(&events);
        // interruptRequested is a static of FlashTask, so one test's interrupt would otherwise
        // carry into the next.
        Corvane::FlashTask::interruptRequested = 0;
        // Each test has its own image folder, named after the test, so removing or renaming images
        // in one test cannot change another.
        folder = hostfs::path(testing::TempDir()) / ("cp-host-" + testName);
        hostfs::create_directories(folder);
        // Matches the version that the xml fake reports ("2.00"), so controller flashes pass the
        // version check unless a test rewrites the file.
        writeImage({{'t', "ctrl"}, {'v', "2.00"}});
        writeImage({{'t', "sep"}});
        // Cache OK and the front subsystem id of bootStrapSubsystemIds let the boot-strap step go
        // past its first checks by default.
        controller = makeController("CTRL-A", "CtrlAttrNameType");
    }
    void TearDown() override {
        platform::setEventLog(previousLog);
        std::error_code ignored;
        // The error_code overload of remove_all keeps a failed cleanup from throwing out of
        // TearDown.
        hostfs::remove_all(folder, ignored);
    }

    std::string writeImage(const imagetest::FieldList& fields) {
        return writeFile(imagetest::firmwareFileName(fields));
    }
    std::string writeFile(const std::string& name) {
        const hostfs::path file = folder / name;
        // Every image written here holds the same ten bytes.
        std::ofstream(file, std::ios::binary) << "HOST-IMAGE";
        return file.string();
    }

    devicetest::TestController* makeController(const std::string& id, const char* type) {
        api.setType(id, type);
        api.set(id, "CtrlCacheAttrStatus", api.CtrlCacheAttrStatusValueOk);
        api.set(id, "CtrlAttrSubSystemIdHex", Corvane::bootStrapSubsystemIds.front());
        api.knownDevices.insert(id);
        nodes.emplace_back(new devicetest::TestController(id, &api, "1.00"));
        auto* node = static_cast<devicetest::TestController*>(nodes.back().get());
        // A controller's controller link points at itself; processors and drives get the
        // controller that is passed to their constructors instead.
        node->controller = node;
        return node;
    }
    devicetest::TestSep* addSep(const std::string& id, const std::string& product = "QJ-ENC",
                                devicetest::TestController* below = nullptr) {
        // A null `below` means the fixture's current controller, which some tests replace through
        // makeController.
        below = below != nullptr ? below : controller;
        api.setType(id, "SEPAttrNameType");
        api.set(id, "SEPAttrProduct", product);
        api.knownDevices.insert(id);
        nodes.emplace_back(new devicetest::TestSep(id, &api, "0100", "", below));
        below->addChild(nodes.back().get());
        return static_cast<devicetest::TestSep*>(nodes.back().get());
    }
    void addDrive(const std::string& id, const char* interfaceValue) {
        api.setType(id, "PhysicalDriveAttrNameType");
        // Drives are counted by the boot-strap step; the interface value decides whether a drive
        // counts as an SSD.
        api.setValue(id, "PhysicalDriveAttrInterface", interfaceValue);
        nodes.emplace_back(new devicetest::TestOther(id, &api, "0001", "", controller));
        controller->addChild(nodes.back().get());
    }

    RecordingHostTask& makeTask(const Corvane::FlashTask::DeviceList& list) {
        // Resetting the unique_ptr destroys the previous task, so any reference a test kept to it
        // is dead after the next makeTask or run.
        task.reset(new RecordingHostTask(list, Corvane::Decoder(1, 2), folder.string(), xml,
                                         taskXml, logger, options));
        // The task's own waits are recorded, not slept, so tests can assert on the waits between
        // the flash commands.
        task->setSleep([this](std::uint32_t ms) { sleeps.push_back(ms); });
        api.watched = task.get();
        return *task;
    }
    RecordingHostTask& run(const Corvane::FlashTask::DeviceList& list) {
        // Runs the task on the test's thread, with no pool and no supervisor.
        makeTask(list).run();
        return *task;
    }
    // The recorded calls without the boot-strap reads and writes.
    HostLines commands() const {
        HostLines result;
        for (const std::string& entry : api.hostLog) {
            // Entries starting with "read " or "write " are the boot-strap reads and writes;
            // dropping them leaves only the flash and hotplug commands in order.
            if (entry.compare(0, 5, "read ") != 0 && entry.compare(0, 6, "write ") != 0) {
                result.push_back(entry);
            }
        }
        return result;
    }

    // Declared first, so it is initialized before any other member and before SetUp builds the
    // folder name from it.
    const std::string testName = testing::UnitTest::GetInstance()->current_test_info()->name();
    devicetest::HostFlashStorageApi api;
    // Owns every device node; the task holds raw pointers into these nodes.
    std::vector<std::unique_ptr<hal::FlashDeviceBase>> nodes;
    devicetest::TestController* controller = nullptr;
    FlashTaskFakes::VersionXml xml{"2.00"};
    Corvane::TaskXmlHandler taskXml;
    FlashTaskFakes::LinesLogger logger;
    FlashTaskFakes::SetOptions options;
    FlashTaskFakes::QuietEventLog events;
    platform::EventLog* previousLog = nullptr;
    // Declared after api and nodes, so it is destroyed before the devices and the fake API it
    // points to, because members are destroyed in reverse order.
    std::unique_ptr<RecordingHostTask> task;
    std::vector<std::uint32_t> sleeps;
    hostfs::path folder;
};

// ---- grouping ----------------------------------------------------------------

TEST_F(HostFlashTaskTest, HostFlashGroupsEachControllerBeforeItsOtherDevices) {
    devicetest::TestController* other = makeController("CTRL-B", "CtrlAttrNameType");
    devicetest::TestSep* first = addSep("SEP-1");
    devicetest::TestSep* second = addSep("SEP-2");
    devicetest::TestSep* elsewhere = addSep("SEP-B", "QJ-ENC", other);
    // SEP-1 and SEP-2 sit below CTRL-A and SEP-B below CTRL-B, so the mixed input comes out as
    // each controller followed by its own processors, in their input order.
    const RecordingHostTask& host = makeTask({first, elsewhere, controller, second, other});
    const Corvane::FlashTask::DeviceList expected = {controller, first, second, other, elsewhere};
    EXPECT_EQ(expected, host.flashOrder());

    // A null entry in the list is rejected while the task is built, before anything runs.
    EXPECT_THROW(makeTask({controller, nullptr}), Corvane::FlashTask::InternalErrorException);
}

// ---- controllers -------------------------------------------------------------

TEST_F(HostFlashTaskTest, HostFlashControllerSendsTheImageTwiceAndEndsDeferred) {
    struct Row {
        const char* name;
        const char* type;
        std::deque<bool> results;
        std::size_t commands;
        std::int32_t status;
    };
    // A failed first command ends the flash (1 command, 107); two commands are needed for 21; a
    // host bus adapter is refused with 150 and gets no command.
    const std::vector<Row> rows = {
        {"first command fails: not repeated", "CtrlAttrNameType", {false}, 1, 107},
        {"second command fails", "CtrlAttrNameType", {true, false}, 2, 107},
        {"both commands succeed", "CtrlAttrNameType", {true, true}, 2, 21},
        {"a host bus adapter is not flashed here",
         "HbaAttrAdapterTypeValueGeneric",
         {true},
         0,
         150},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        api.hostLog.clear();
        api.timeoutsAtFlash.clear();
        sleeps.clear();
        devicetest::TestController* node =
            makeController("CTRL-" + std::to_string(i) + "-" + row.type, row.type);
        // The queued results answer the flash commands in turn: {true, false} lets the first send
        // pass and fails the second.
        api.hostResults["BMIC_FlashController"] = row.results;
        const RecordingHostTask& host = run({node});

        EXPECT_EQ(row.status, host.getStatus());
        const HostLines expected(row.commands, "BMIC_FlashController " + node->getId() + " 10");
        EXPECT_EQ(expected, commands());
        // The fake records the timeout in force at each flash call, so there is one entry per
        // command and each must be kFlashCommandTimeoutSeconds.
        EXPECT_EQ(std::vector<double>(row.commands, HostTask::kFlashCommandTimeoutSeconds),
                  api.timeoutsAtFlash);
        // A single 500 ms wait appears only when both sends happened, so it lies between them and
        // not after the last.
        EXPECT_EQ(std::vector<std::uint32_t>(row.commands == 2 ? 1 : 0, 500u), sleeps);
        // The boot-strap step follows every flash command, failed ones too.
        const bool bootStrapRead = std::find(api.hostLog.begin(), api.hostLog.end(),
                                             "read " + node->getId()) != api.hostLog.end();
        // The adapter row sends no command and so reads no boot-strap; every row that sent a
        // command reads it, even when the command failed.
        EXPECT_EQ(row.commands != 0, bootStrapRead);
        if (row.status == 107) {
            EXPECT_NE(std::string::npos, host.getStatusMessage().find("failed to flash"));
        }
    }
    // These log checks cover all the rows together: the confirmation comes from the 21 row, and
    // the missing status from a failed one.
    EXPECT_TRUE(logger.has("Ravelin flash confirmed successfully\n"));
    EXPECT_TRUE(logger.has("Flash did not report any status"));
}

TEST_F(HostFlashTaskTest, HostFlashControllerFileOfAnotherVersionIsRefusedBeforeAnyCommand) {
    hostfs::remove_all(folder);
    hostfs::create_directories(folder);
    // Both images now carry 2.10, while the xml fake still expects 2.00.
    writeImage({{'t', "ctrl"}, {'v', "2.10"}});
    writeImage({{'t', "sep"}, {'v', "2.10"}});
    devicetest::TestSep* sep = addSep("SEP-1");
    api.hostResults["BMIC_FlashController"] = {true, true};
    api.hostResults["PauseBackgroundActivityAndHotplug"] = {true};
    api.hostResults["ResumeBackgroundActivityAndHotplug"] = {true};
    api.hostResults["SEP_Flash"] = {true};
    const RecordingHostTask& host = run({controller, sep});

    EXPECT_EQ(150, host.getStatus());
    EXPECT_NE(std::string::npos, host.getStatusMessage().find("Expecting 2.00 but was 2.10"));
    // The SEP's file is not compared: it flashes.
    const HostLines expected = {"pause CTRL-A", "SEP_Flash SEP-1 10", "resume CTRL-A"};
    EXPECT_EQ(expected, commands());
    // No flash command was sent, so the boot-strap step never reads.
    EXPECT_EQ(0, api.callCount("I2C_ReadBootStrap"));
}

TEST_F(HostFlashTaskTest, HostFlashDegradedAssociateStopsTheFlashUnlessForced) {
    api.associates["CTRL-A"].insert("LD-1");
    api.setType("LD-1", "LunAttrNameType");
    // A DEGRADED logical drive associated with the controller makes it refuse with 103 before any
    // command.
    api.set("LD-1", "LunAttrStatus", "DEGRADED");
    nodes.emplace_back(new devicetest::TestOther("LD-1", &api, "", "", controller));
    controller->addAssociate(nodes.back().get());
    api.hostResults["BMIC_FlashController"] = {true, true};
    EXPECT_EQ(103, run({controller}).getStatus());
    EXPECT_TRUE(commands().empty());

    options.set.insert("force-ignore-bad-dev-status");
    // The first run consumed nothing, but the queue is set again so the forced run starts from two
    // known answers.
    api.hostResults["BMIC_FlashController"] = {true, true};
    EXPECT_EQ(21, run({controller}).getStatus());
    EXPECT_TRUE(logger.has("associate is now"));
}

// ---- SEPs ----------------------------------------------------------------------

TEST_F(HostFlashTaskTest, HostFlashSepPausesHotplugAroundItsCommand) {
    struct Row {
        const char* name;
        const char* controllerType;
        bool imageMissing;
        std::deque<bool> pause;
        std::deque<bool> flash;
        std::deque<bool> resume;
        HostLines expected; // "%C" stands for the controller id
        std::int32_t status;
    };
    // A refused pause sends nothing more (130). Once the pause succeeds, resume is always sent,
    // and a refused resume (130) outranks both the missing image (150) and a good flash (21).
    // Behind a host bus adapter there is no pause or resume at all.
    const std::vector<Row> rows = {
        {"pause refused: nothing sent",
         "CtrlAttrNameType",
         false,
         {false},
         {true},
         {true},
         {"pause %C"},
         130},
        {"flash refused: resumed",
         "CtrlAttrNameType",
         false,
         {true},
         {false},
         {true},
         {"pause %C", "SEP_Flash %S 10", "resume %C"},
         107},
        {"image missing: resumed, the image outcome kept",
         "CtrlAttrNameType",
         true,
         {true},
         {true},
         {true},
         {"pause %C", "resume %C"},
         150},
        {"image missing and resume refused",
         "CtrlAttrNameType",
         true,
         {true},
         {true},
         {false},
         {"pause %C", "resume %C"},
         130},
        {"resume refused after a good flash",
         "CtrlAttrNameType",
         false,
         {true},
         {true},
         {false},
         {"pause %C", "SEP_Flash %S 10", "resume %C"},
         130},
        {"flashed",
         "CtrlAttrNameType",
         false,
         {true},
         {true},
         {true},
         {"pause %C", "SEP_Flash %S 10", "resume %C"},
         21},
        {"behind a host bus adapter: no pause",
         "HbaAttrAdapterTypeValueGeneric",
         false,
         {},
         {true},
         {},
         {"SEP_Flash %S 10"},
         21},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        api.hostLog.clear();
        const std::string suffix = std::to_string(i);
        devicetest::TestController* node = makeController("CTRL-" + suffix, row.controllerType);
        devicetest::TestSep* sep = addSep("SEP-" + suffix, "QJ-ENC", node);
        if (row.imageMissing) {
            // Removes the unversioned processor image, so the task finds no file for this row.
            hostfs::remove(folder / imagetest::firmwareFileName({{'t', "sep"}}));
        }
        api.hostResults["PauseBackgroundActivityAndHotplug"] = row.pause;
        api.hostResults["SEP_Flash"] = row.flash;
        api.hostResults["ResumeBackgroundActivityAndHotplug"] = row.resume;
        const RecordingHostTask& host = run({sep});
        if (row.imageMissing) {
            // Restores the image right after the run so later rows find it again.
            writeImage({{'t', "sep"}});
        }

        HostLines expected;
        // Replaces the placeholders with this row's own controller and processor ids before
        // comparing.
        for (std::string entry : row.expected) {
            const std::size_t controllerAt = entry.find("%C");
            if (controllerAt != std::string::npos) {
                entry.replace(controllerAt, 2, node->getId());
            }
            const std::size_t sepAt = entry.find("%S");
            if (sepAt != std::string::npos) {
                entry.replace(sepAt, 2, sep->getId());
            }
            expected.push_back(entry);
        }
        EXPECT_EQ(expected, commands());
        EXPECT_EQ(row.status, host.getStatus());
    }
    // At least one row logs an error, and the "flashed" row logs the confirmation; both are
    // checked after all rows.
    EXPECT_TRUE(logger.has("ERROR "));
    EXPECT_TRUE(logger.has("SEP flash confirmed successfully\n"));
}

TEST_F(HostFlashTaskTest, HostFlashCancelledSepFlashStillResumesHotplug) {
    devicetest::TestSep* sep = addSep("SEP-1");
    api.hostResults["PauseBackgroundActivityAndHotplug"] = {true};
    api.hostResults["SEP_Flash"] = {true};
    api.hostResults["ResumeBackgroundActivityAndHotplug"] = {true};
    RecordingHostTask& host = makeTask({sep});
    // The pool gives up on the task while the command runs.
    api.onSepFlash = [&host]() { host.cancel(); };
    EXPECT_THROW(host.run(), TaskInterface::TaskCancelledException);
    // Even though run throws the cancellation, resume is still sent, and the status left behind is
    // 140.
    const HostLines expected = {"pause CTRL-A", "SEP_Flash SEP-1 10", "resume CTRL-A"};
    EXPECT_EQ(expected, commands());
    EXPECT_EQ(140, host.getStatus());
}

// ---- boot-strap bytes ----------------------------------------------------------

TEST_F(HostFlashTaskTest, HostFlashBootStrapBytesFollowTheDrivesBehindTheController) {
    struct Row {
        std::uint8_t current;
        int drives;
        int seps;
        int ssds;
        HostLines writes;
    };
    // 0x02 + 0xFE = 0x100, so the checksum byte is the two's complement of the downshift byte, as
    // in the pair set up below.
    const HostLines small = {"write 2045 02", "write 2046 FE"};
    const HostLines cleared = {"write 2045 00", "write 2046 00"};
    // In these rows a byte of 0 or 5 becomes 02/FE with 1 or 8 drives, at most one processor and
    // no SSD. A byte of 2 with any other mix is cleared to 00/00. A byte of 1, and a byte of 0
    // outside the small mix, are left unwritten.
    const std::vector<Row> rows = {
        {0, 8, 1, 0, small},   {0, 1, 0, 0, small},   {0, 0, 1, 0, {}},      {0, 9, 1, 0, {}},
        {0, 8, 2, 0, {}},      {0, 8, 1, 1, {}},      {1, 8, 1, 0, {}},      {1, 9, 2, 1, {}},
        {2, 8, 1, 0, {}},      {2, 9, 1, 0, cleared}, {2, 8, 2, 0, cleared}, {2, 8, 1, 1, cleared},
        {2, 0, 1, 0, cleared}, {5, 8, 1, 0, small},   {5, 0, 1, 0, cleared}, {5, 9, 2, 1, cleared},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE("current " + std::to_string(row.current) + ", drives " +
                     std::to_string(row.drives) + ", SEPs " + std::to_string(row.seps) + ", SSDs " +
                     std::to_string(row.ssds));
        const std::string suffix = std::to_string(i);
        controller = makeController("CTRL-" + suffix, "CtrlAttrNameType");
        for (int d = 0; d < row.drives; ++d) {
            // The SSDs are among the drives.
            addDrive("PD-" + suffix + "-" + std::to_string(d),
                     d < row.ssds ? "PhysicalDriveAttrInterfaceValueSSSATA"
                                  : "PhysicalDriveAttrInterfaceValueSAS");
        }
        for (int s = 0; s < row.seps; ++s) {
            addSep("SEP-" + suffix + "-" + std::to_string(s));
        }
        api.hostLog.clear();
        // Fills the whole 2048-byte area first, so only the pair differs from row to row.
        api.bootStrap.assign(2048, 0x5A);
        api.bootStrap[2045] = row.current;
        // Builds a valid pair: current 5 gives 0x100 - 5 = 0xFB, and current 0 gives 0x100, which
        // wraps to 0 in the cast.
        api.bootStrap[2046] = static_cast<std::uint8_t>(0x100 - row.current);
        makeTask({controller}).updateBootStrap(controller);

        // Every row reads the area exactly once; the expected writes, if any, follow that read.
        HostLines expected = {"read " + controller->getId()};
        expected.insert(expected.end(), row.writes.begin(), row.writes.end());
        EXPECT_EQ(expected, api.hostLog);
    }
    EXPECT_TRUE(logger.has("Number of SSDs: 1 Drives: 9 SEPs: 2\n"));
    // 0x7FD and 0x7FE are 2045 and 2046; this line comes from the current-5 rows, whose pair is
    // 5/0xFB.
    EXPECT_TRUE(
        logger.has("BootStrap values: DOWNSHIFT_BIT [7fd]:5 CHECKSUM_DOWNSHIFT_BIT [7fe]:fb"));
}

// The pool gives up on the task while the boot-strap read hangs: when the read
// returns, the task writes neither byte of the pair.
TEST_F(HostFlashTaskTest, HostFlashCancelledDuringTheBootStrapReadWritesNothing) {
    // Eight SAS drives and one processor over a 0/0 pair would be rewritten to 02/FE had the task
    // not been cancelled.
    for (int d = 0; d < 8; ++d) {
        addDrive("PD-" + std::to_string(d), "PhysicalDriveAttrInterfaceValueSAS");
    }
    addSep("SEP-1");
    api.bootStrap[2045] = 0;
    api.bootStrap[2046] = 0;
    RecordingHostTask& host = makeTask({controller});
    api.onBootStrapRead = [&host]() { host.cancel(); };
    EXPECT_THROW(host.updateBootStrap(controller), TaskInterface::TaskCancelledException);
    const HostLines expected = {"read " + controller->getId()};
    EXPECT_EQ(expected, api.hostLog);
    EXPECT_EQ(0, api.bootStrap[2045]);
    EXPECT_EQ(0, api.bootStrap[2046]);
}

// The pool gives up on the task while a write of the pair is on its way: the
// task unwinds only with both bytes new or both old, never 02 under the old
// checksum. A write that throws instead of answering is unwound the same way.
TEST_F(HostFlashTaskTest, HostFlashGivenUpDuringTheBootStrapPairLeavesItWhole) {
    for (int d = 0; d < 8; ++d) {
        addDrive("PD-" + std::to_string(d), "PhysicalDriveAttrInterfaceValueSAS");
    }
    addSep("SEP-1");
    struct Row {
        const char* name;
        std::uint32_t givenUpAt;
        std::set<std::uint32_t> refused;
        bool throwsInstead;
        HostLines writes;
        std::uint8_t downshift;
        std::uint8_t checksum;
    };
    // A cancellation during either write of a good pair still finishes both (02/FE). A refused
    // checksum write puts 00 back at 2045, and so does a thrown one. A refused downshift write
    // stops at once, and the area stays 0/0 in each failing case.
    const std::vector<Row> rows = {
        {"during the downshift write",
         2045,
         {},
         false,
         {"write 2045 02", "write 2046 FE"},
         2,
         0xFE},
        {"during the checksum write", 2046, {}, false, {"write 2045 02", "write 2046 FE"}, 2, 0xFE},
        {"during a refused checksum write",
         2046,
         {2046},
         false,
         {"write 2045 02", "write 2046 FE", "write 2045 00"},
         0,
         0},
        {"during a refused downshift write", 2045, {2045}, false, {"write 2045 02"}, 0, 0},
        {"the checksum write throws",
         2046,
         {},
         true,
         {"write 2045 02", "write 2046 FE", "write 2045 00"},
         0,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        api.hostLog.clear();
        api.bootStrap.assign(2048, 0);
        api.refusedBootStrapOffsets = row.refused;
        RecordingHostTask& host = makeTask({controller});
        // Only the write at the row's chosen offset acts; the other writes pass through untouched.
        api.onBootStrapWrite = [&](std::uint32_t offset) {
            if (offset != row.givenUpAt) {
                return;
            }
            if (row.throwsInstead) {
                throw std::runtime_error("no answer");
            }
            host.cancel();
        };
        if (row.throwsInstead) {
            EXPECT_THROW(host.updateBootStrap(controller), std::runtime_error);
        } else {
            EXPECT_THROW(host.updateBootStrap(controller), TaskInterface::TaskCancelledException);
        }
        // The hook holds references to this row and this task, and the next makeTask destroys the
        // task, so the hook is cleared before it can outlive them.
        api.onBootStrapWrite = nullptr;
        // Skips the first entry, which is the read.
        HostLines writes(api.hostLog.begin() + 1, api.hostLog.end());
        EXPECT_EQ(row.writes, writes);
        EXPECT_EQ(row.downshift, api.bootStrap[2045]);
        EXPECT_EQ(row.checksum, api.bootStrap[2046]);
    }
}

TEST_F(HostFlashTaskTest, HostFlashBootStrapIsLeftAloneOrRestoredWhole) {
    for (int d = 0; d < 8; ++d) {
        addDrive("PD-" + std::to_string(d), "PhysicalDriveAttrInterfaceValueSAS");
    }
    addSep("SEP-1");

    // Not read at all: cache not OK, a subsystem outside the list, an adapter.
    struct Skip {
        const char* name;
        const char* cacheStatus;
        const char* subsystem;
    };
    for (const Skip& skip : {Skip{"cache not OK", "CACHE_FAILED", nullptr},
                             Skip{"subsystem outside the list", nullptr, "C7A10323"},
                             Skip{"lower-case subsystem", nullptr, "c7a13245"}}) {
        SCOPED_TRACE(skip.name);
        api.hostLog.clear();
        api.set("CTRL-A", "CtrlCacheAttrStatus",
                skip.cacheStatus != nullptr ? skip.cacheStatus : api.CtrlCacheAttrStatusValueOk);
        api.set("CTRL-A", "CtrlAttrSubSystemIdHex",
                skip.subsystem != nullptr ? skip.subsystem : Corvane::bootStrapSubsystemIds[0]);
        makeTask({controller}).updateBootStrap(controller);
        EXPECT_TRUE(api.hostLog.empty());
    }
    api.set("CTRL-A", "CtrlCacheAttrStatus", api.CtrlCacheAttrStatusValueOk);
    // The second listed id also enables the step, and the rest of the test uses it.
    api.set("CTRL-A", "CtrlAttrSubSystemIdHex", Corvane::bootStrapSubsystemIds[1]);

    // A failed read changes nothing.
    api.hostLog.clear();
    api.bootStrapReadable = false;
    // When the read fails, the read is logged, but no write follows it.
    makeTask({controller}).updateBootStrap(controller);
    EXPECT_EQ(HostLines{"read CTRL-A"}, api.hostLog);
    api.bootStrapReadable = true;

    // The checksum write fails: the old downshift byte goes back, and the
    // flash outcome stays.
    struct Refusal {
        std::uint32_t offset;
        HostLines writes;
        const char* logLine;
    };
    // A refused checksum write is followed by the restore of 2045 and a log line; a refused
    // downshift write ends after one write, with no restore.
    const std::vector<Refusal> refusals = {
        {2046,
         {"write 2045 02", "write 2046 FE", "write 2045 00"},
         "BootStrap update failed; DOWNSHIFT_BIT restored\n"},
        {2045, {"write 2045 02"}, nullptr},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE("refused at " + std::to_string(refusal.offset));
        api.hostLog.clear();
        api.bootStrap.assign(2048, 0);
        api.refusedBootStrapOffsets = {refusal.offset};
        api.hostResults["BMIC_FlashController"] = {true, true};
        // Cleared so the log check sees only this run.
        logger.text.clear();
        // The boot-strap failure does not change the flash status, which stays 21.
        EXPECT_EQ(21, run({controller}).getStatus());
        HostLines writes;
        for (const std::string& entry : api.hostLog) {
            if (entry.compare(0, 6, "write ") == 0) {
                writes.push_back(entry);
            }
        }
        EXPECT_EQ(refusal.writes, writes);
        EXPECT_EQ(0, api.bootStrap[2045]);
        EXPECT_EQ(0, api.bootStrap[2046]);
        if (refusal.logLine != nullptr) {
            EXPECT_TRUE(logger.has(refusal.logLine));
        }
    }
}

// ---- the special image row ---------------------------------------------------

TEST_F(HostFlashTaskTest, HostFlashSpecialRowPicksTheBladeImageByItsEnclosure) {
    // The first special entry maps a subsystem id to a pair: the processor product and the file
    // name to use.
    const auto& row = *Corvane::hostFlashSpecialImages.begin();
    std::string lowerProduct;
    for (const char c : row.second.first) {
        lowerProduct += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string special = writeFile(row.second.second);
    // The folder is joined with "\" in both builds.
    const std::string base =
        folder.string() + "\\" + imagetest::firmwareFileName({{'t', "ctrl"}, {'v', "2.00"}});
    struct Case {
        const char* name;
        std::string subsystem;
        std::string product; // empty: no SEP
        bool special;
    };
    // The subsystem id and the product both match regardless of case. The special file is chosen
    // only when the controller's subsystem matches and a processor with that product sits below
    // it; otherwise the ordinary controller image is used.
    const std::vector<Case> cases = {
        {"the row's product in another case", row.first, lowerProduct, true},
        {"the subsystem in lower case", "c7a10800", row.second.first, true},
        {"another enclosure behind the controller", row.first, "QJ-ENC", false},
        {"no enclosure", row.first, "", false},
        {"another controller", "C7A13245", row.second.first, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        controller = makeController("CTRL-" + std::to_string(i), "CtrlAttrNameType");
        api.set(controller->getId(), "CtrlAttrSubSystemIdHex", c.subsystem);
        if (!c.product.empty()) {
            addSep("SEP-" + std::to_string(i), c.product);
        }
        // Calls the file lookup directly, so no flash command is sent.
        const std::string found = makeTask({controller}).findImageFile(controller);
        const std::string expected = c.special ? folder.string() + "\\" + row.second.second : base;
        EXPECT_EQ(expected, found);
    }
    EXPECT_TRUE(logger.has("' is associated with '"));
    (void)special;
}

} // namespace
