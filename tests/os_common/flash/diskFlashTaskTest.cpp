/*
 * Runs DiskFlashTask against scripted fake drives and a recording fake storage API, then checks
 * which flash commands it sent and in what order, the status it ends with, and the log lines it
 * leaves. For each case, makeDisk builds a new controller and drive, and the fixture's temporary
 * folder holds the image file. run wraps both in a TestDiskTask that always hands back that file,
 * points api.watched at the task, and runs it. Tables of rows cover the direct road (WRITE BUFFER
 * or ATA DOWNLOAD MICROCODE), the NVMe road and its re-reads of the version, the status checks,
 * and refusals before any command. The fixture and the API live across the rows of one test, so
 * each table loop clears the logger and the recorded commands first.
 */
#include "os_common/flash/diskFlashTask.h"

#include "os_common/logging/componentLogger.h"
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
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Corvane::DiskFlashTask;
using Corvane::FlashTask;
using Disk = hal::FlashDevice::Disk;
using Modes = Disk::WriteBufferModes;

using FlashTaskFakes::LinesLogger;
using FlashTaskFakes::SetOptions;
using FlashTaskFakes::VersionXml;

// A drive whose download modes and read-back answer are the test's.
class ScriptedDisk : public devicetest::TestDisk {
public:
    using TestDisk::TestDisk;
    // An empty list makes the call fail; the refusal test relies on this to reach the "no Write
    // Buffer modes" error with status 140.
    bool getWriteBufferModes(Modes& out) const override {
        out = modes;
        return !out.empty();
    }
    // Every version the task asks about is recorded, so tests can tell whether confirmation was
    // asked and with which version; the answer is the scripted flag, whatever the version.
    bool confirmFirmwareVersion(const std::string& expected) override {
        confirmedWith.push_back(expected);
        return confirms;
    }
    Modes modes;
    // False by default, so a download stays unconfirmed unless a row says otherwise.
    bool confirms = false;
    std::vector<std::string> confirmedWith;
};

// A DiskFlashTask whose image lookup is replaced, so the task reads the fixture's file instead of
// searching a folder.
class TestDiskTask : public DiskFlashTask {
public:
    TestDiskTask(const DeviceList& devices, VersionXml& xml, Corvane::TaskXmlHandler& taskXml,
                 LinesLogger& logger, SetOptions& options, const std::string& imageFile)
        : DiskFlashTask(devices, Corvane::Decoder(1, 2), ".", xml, taskXml, logger, options),
          imageFile(imageFile) {}
    // The device is ignored, so every device gets the same file.
    std::string findImageFile(hal::FlashDeviceBase*) override { return imageFile; }
    std::string imageFile;
};

// One drive behind one controller, an image file of the component's version.
class DiskFlashTaskTest : public testing::Test {
protected:
    void SetUp() override {
        // setEventLog hands back the log that was installed before; TearDown puts it back.
        previousLog = platform::setEventLog(&events);
        // interruptRequested is a static of FlashTask. It is reset here so that a value left by an
        // earlier test cannot reach this task.
        FlashTask::interruptRequested = 0;
        // The folder is named after the test, so no two tests share image files.
        folder = fs::path(testing::TempDir()) / ("cp-disk-" + testName);
        fs::create_directories(folder);
        // Version 0003 matches the component version of xml, so the version check passes unless a
        // test writes another file.
        imageFile = writeImage("0003");
    }
    void TearDown() override {
        platform::setEventLog(previousLog);
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::string writeImage(const std::string& version) {
        const fs::path file = folder / imagetest::firmwareFileName({{'t', "disk"}, {'v', version}});
        // "FIRMWARE-IMAGE-BYTES" is 20 characters, which is the image size quoted by the
        // buffer-size log line in DiskFlashSmallDriveBufferIsOnlyLogged.
        std::ofstream(file, std::ios::binary) << "FIRMWARE-IMAGE-BYTES";
        return file.string();
    }

    // controllerType and driveType are type short names; the controller's id
    // starts with idPrefix.
    ScriptedDisk& makeDisk(std::int32_t interfaceClass, const std::string& controllerType,
                           const std::string& driveType, const std::string& idPrefix = "CTRL") {
        // serialCounter keeps the ids unique within a test. The first call of a test named T with
        // prefix "HBA" gives "HBA-T0" and drive "HBA-T1:D0" on the next call, so a row never
        // inherits attributes set for an earlier row's device.
        controllerId = idPrefix + "-" + testName + std::to_string(serialCounter++);
        // Resetting replaces the previous case's controller; the drive is replaced at 207.
        controller.reset(new devicetest::TestController(controllerId, &api, "5.00"));
        controller->controller = controller.get();
        // Each device gets a type short name and joins the API's known devices, as the drive does
        // at 208 and 209.
        api.setType(controllerId, controllerType);
        api.knownDevices.insert(controllerId);
        diskId = controllerId + ":D0";
        // The drive starts at version "0001", below the component's 0003, with the row's interface
        // class and the new controller as its parent.
        disk.reset(new ScriptedDisk(diskId, &api, "0001", interfaceClass, "", controller.get()));
        api.setType(diskId, driveType);
        api.knownDevices.insert(diskId);
        return *disk;
    }
    TestDiskTask& run(hal::FlashDeviceBase* device) {
        task.reset(new TestDiskTask({device}, xml, taskXml, logger, options, imageFile));
        // The fake API's hooks reach the running task through watched; the NVMe test reads the
        // task's timeout this way.
        api.watched = task.get();
        task->run();
        return *task;
    }

    const std::string testName = testing::UnitTest::GetInstance()->current_test_info()->name();
    int serialCounter = 0;
    devicetest::DriveFlashStorageApi api;
    std::unique_ptr<devicetest::TestController> controller;
    std::unique_ptr<ScriptedDisk> disk;
    std::string controllerId;
    std::string diskId;
    // The component version that the task checks the image file against and asks the drive to
    // confirm.
    VersionXml xml{"0003"};
    Corvane::TaskXmlHandler taskXml;
    LinesLogger logger;
    SetOptions options;
    FlashTaskFakes::QuietEventLog events;
    platform::EventLog* previousLog = nullptr;
    std::unique_ptr<TestDiskTask> task;
    fs::path folder;
    std::string imageFile;
};

// ---- the direct road -------------------------------------------------------------

struct DirectRow {
    const char* name;
    std::int32_t interfaceClass;
    const char* controllerType;
    const char* idPrefix;
    const char* driveType;
    // 0 is an immediate flash and 1 a deferred one, as the refusal messages show.
    std::int32_t flashMode;
    // When true, the drive's id goes into api.activationWithoutReset; such a deferred drive is
    // expected to start as immediate.
    bool noReset;
    Modes modes;
    // Results for successive calls, first to last: the ATA row with {false, false, false, true}
    // expects four commands.
    std::deque<bool> writeBuffer;
    std::deque<bool> ata;
    bool confirms;
    // This field and the next set drive attributes; an empty string is used where the row does not
    // depend on them.
    const char* spcRevision;
    const char* activateUcode;
    // When true, the controller's mode attribute is set to CtrlAttrControllerModeValueRn.
    bool raidMode;
    // "%C" in an entry stands for the controller's id.
    std::vector<std::string> commands;
    const char* firstStartLine;
    std::int32_t status;
    // A logger count that must reach exactly 1.
    std::int32_t category;
    bool confirmationAsked;
    bool quiesce;
};

TEST_F(DiskFlashTaskTest, DiskFlashDirectRoadTriesModesInOrderAndConfirms) {
    const char* generic = "HbaAttrAdapterTypeValueGeneric";
    const char* csmi = "HbaAttrAdapterTypeValueCsmi";
    const char* array = "CtrlAttrNameType";
    const char* alone = "NonRavelinDriveAttrNameType";
    const char* inArray = "PhysicalDriveAttrNameType";
    const std::int32_t sas = Disk::Sas;
    const std::int32_t sata = Disk::Sata;
    const std::string ata3 = "ATA_DownloadMicrocode/03";
    // Rows whose drive type is PhysicalDriveAttrNameType expect BMIC_SetDeferredUpdateStatus/8
    // before any transfer, and the others don't. A RequeryDevice entry appears exactly in the rows
    // that expect confirmation to be asked. The two unconfirmed SAS rows differ in ActivateUcode
    // ("0" against "1") and drive type: the first stops at 101 after one transfer, the second goes
    // on to mode 0x05 and ends at 107.
    const std::vector<DirectRow> rows = {
        {"SATA behind a generic adapter: subcommand 3 three times, then 0x0E",
         sata,
         generic,
         "HBA",
         alone,
         1,
         false,
         {{0, 0x07, 0}, {0, 0x0E, 0}},
         {},
         {false, false, false, true},
         false,
         "",
         "",
         false,
         {ata3, ata3, ata3, "ATA_DownloadMicrocode/0E"},
         "Start direct deferred mode 0x03 flash : ",
         21,
         ComponentLogger::PowerCyclesNeeded,
         false,
         false},
        {"SATA behind a generic adapter: a deferred subcommand 3 needs a reboot only",
         sata,
         generic,
         "HBA",
         alone,
         1,
         false,
         {{0, 0x07, 0}, {0, 0x0E, 0}},
         {},
         {false, true},
         false,
         "",
         "",
         false,
         {ata3, ata3},
         "Start direct deferred mode 0x03 flash : ",
         21,
         ComponentLogger::RebootsNeeded,
         false,
         false},
        {"SATA behind CSMI: mode 5 goes as subcommand 7, requeried and confirmed",
         sata,
         csmi,
         "CSMI",
         alone,
         0,
         false,
         {{0, 0x05, 0}},
         {},
         {true},
         true,
         "",
         "",
         false,
         {"ATA_DownloadMicrocode/07", "RequeryDevice %C"},
         "Start direct immediate mode 0x07 flash : ",
         20,
         ComponentLogger::ImagesActivated,
         true,
         false},
        {"SAS, SPC 6, ActivateUcode 0, unconfirmed mode 7: may activate on reboot",
         sas,
         array,
         "CTRL",
         inArray,
         0,
         false,
         {{0, 0x07, 0}, {0, 0x05, 0}},
         {true},
         {},
         false,
         "6",
         "0",
         false,
         {"BMIC_SetDeferredUpdateStatus/8", "SCSI_WriteBuffer/07/00", "RequeryDevice %C"},
         "Start direct immediate mode 0x07 flash : ",
         101,
         ComponentLogger::RebootsNeeded,
         true,
         false},
        {"SAS unconfirmed without reboot activation: next mode, none left",
         sas,
         array,
         "CTRL",
         alone,
         0,
         false,
         {{0, 0x07, 0}, {0, 0x05, 0}},
         {true, true},
         {},
         false,
         "6",
         "1",
         false,
         {"SCSI_WriteBuffer/07/00", "RequeryDevice %C", "SCSI_WriteBuffer/05/00",
          "RequeryDevice %C"},
         "Start direct immediate mode 0x07 flash : ",
         107,
         ComponentLogger::FailedFlashAttempts,
         true,
         false},
        {"SATA in an array fails every mode: the quiesce advice",
         sata,
         array,
         "CTRL",
         inArray,
         1,
         false,
         {{0, 0x0E, 0}, {1, 0x0D, 6}},
         {false, false},
         {},
         false,
         "",
         "",
         false,
         {"BMIC_SetDeferredUpdateStatus/8", "SCSI_WriteBuffer/0E/00", "SCSI_WriteBuffer/0D/06"},
         "Start direct deferred mode 0x0E flash : ",
         107,
         ComponentLogger::FailedFlashAttempts,
         false,
         true},
        {"SAS in a RAID-mode array, confirmed: the controller learns it is active",
         sas,
         array,
         "CTRL",
         inArray,
         0,
         false,
         {{0, 0x07, 0}},
         {true},
         {},
         true,
         "",
         "",
         true,
         {"BMIC_SetDeferredUpdateStatus/8", "SCSI_WriteBuffer/07/00", "RequeryDevice %C",
          "BMIC_SetDeferredUpdateStatus/100000"},
         "Start direct immediate mode 0x07 flash : ",
         20,
         ComponentLogger::ImagesActivated,
         true,
         false},
        {"deferred SAS that activates without reset, confirmed",
         sas,
         array,
         "CTRL",
         alone,
         1,
         true,
         {{1, 0x0E, 0}},
         {true},
         {},
         true,
         "",
         "",
         false,
         {"SCSI_WriteBuffer/0E/00", "RequeryDevice %C"},
         "Start direct immediate mode 0x0E flash : ",
         20,
         ComponentLogger::ImagesActivated,
         true,
         false},
        {"deferred SAS: no confirmation, a reboot",
         sas,
         generic,
         "HBA",
         alone,
         1,
         false,
         {{1, 0x0E, 0}},
         {true},
         {},
         true,
         "",
         "",
         false,
         {"SCSI_WriteBuffer/0E/00"},
         "Start direct deferred mode 0x0E flash : ",
         21,
         ComponentLogger::RebootsNeeded,
         false,
         false},
    };
    for (const DirectRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The logger, the command log and the heartbeats outlive each row, so they are emptied
        // first.
        logger.text.clear();
        logger.clearCounts();
        api.flashLog.clear();
        api.heartbeats.clear();
        // The reference is valid until the next makeDisk, which frees this drive.
        ScriptedDisk& d =
            makeDisk(row.interfaceClass, row.controllerType, row.driveType, row.idPrefix);
        d.setFlashMode(row.flashMode);
        d.modes = row.modes;
        d.confirms = row.confirms;
        // A row sets results only for the command family its road uses and leaves the other queue
        // empty.
        api.results["SCSI_WriteBuffer"] = row.writeBuffer;
        api.results["ATA_DownloadMicrocode"] = row.ata;
        // This is cleared again at the end of the row.
        if (row.noReset) {
            api.activationWithoutReset.insert(diskId);
        }
        api.set(diskId, "PhysicalDriveAttrSPCRev", row.spcRevision);
        api.set(diskId, "PhysicalDriveAttrActivateUcode", row.activateUcode);
        if (row.raidMode) {
            api.setValue(controllerId, "CtrlAttrControllerMode", "CtrlAttrControllerModeValueRn");
        }

        TestDiskTask& t = run(&d);

        std::vector<std::string> expected;
        // "%C" becomes this row's controller id, which changes every row because of serialCounter.
        // Only the first "%C" of an entry is replaced, and no entry has more than one.
        for (std::string command : row.commands) {
            const std::size_t at = command.find("%C");
            if (at != std::string::npos) {
                command.replace(at, 2, controllerId);
            }
            expected.push_back(command);
        }
        EXPECT_EQ(expected, api.flashLog);
        EXPECT_EQ(row.status, t.getStatus()) << t.getStatusMessage();
        EXPECT_EQ(1, logger.getCount(row.category));
        EXPECT_TRUE(logger.has(row.firstStartLine)) << logger.text;
        // Confirmation, when asked, always uses the component version 0003, never the drive's
        // 0001.
        EXPECT_EQ(row.confirmationAsked, !d.confirmedWith.empty());
        for (const std::string& version : d.confirmedWith) {
            EXPECT_EQ("0003", version);
        }
        EXPECT_EQ(row.quiesce,
                  logger.has("Quiesce disk before retrying flash, or perform flash offline\n"));
        // Every transfer beats the task.
        for (const HeartbeatInterface* heartbeat : api.heartbeats) {
            EXPECT_EQ(static_cast<HeartbeatInterface*>(&t), heartbeat);
        }
        // Both failing rows of the table use 107, and for them the message must name the direct
        // flash failure and the drive.
        if (row.status == 107) {
            EXPECT_NE(std::string::npos, t.getStatusMessage().find("Direct flash failed"));
            EXPECT_NE(std::string::npos, t.getStatusMessage().find(" failed to flash"));
        }
        api.activationWithoutReset.clear();
    }
}

// The pool gives up on the task while the requery after a confirmed download
// hangs: when it returns, the controller is not told the new firmware is
// active, for a flash the run reports unconfirmed.
TEST_F(DiskFlashTaskTest, DiskFlashCancelledDuringTheRequerySendsNoActivation) {
    ScriptedDisk& d = makeDisk(Disk::Sas, "CtrlAttrNameType", "PhysicalDriveAttrNameType");
    d.setFlashMode(0);
    d.modes = {{0, 0x07, 0}};
    d.confirms = true;
    api.results["SCSI_WriteBuffer"] = {true};
    api.setValue(controllerId, "CtrlAttrControllerMode", "CtrlAttrControllerModeValueRn");
    // The cancel comes from inside the requery that follows the confirmed write, as when the pool
    // gives up while that call hangs.
    api.onRequery = [this]() { task->cancel(); };
    // The task is built by hand rather than through run(); it is reached through the task member
    // after the throw.
    task.reset(new TestDiskTask({&d}, xml, taskXml, logger, options, imageFile));
    api.watched = task.get();
    EXPECT_THROW(task->run(), TaskInterface::TaskCancelledException);
    const std::vector<std::string> expected = {"BMIC_SetDeferredUpdateStatus/8",
                                               "SCSI_WriteBuffer/07/00",
                                               "RequeryDevice " + controllerId};
    // The log stops at the requery. The BMIC_SetDeferredUpdateStatus/100000 that the confirmed
    // RAID-mode direct row sends next is missing.
    EXPECT_EQ(expected, api.flashLog);
    // The cancel comes before the task asks the drive to confirm its version.
    EXPECT_TRUE(d.confirmedWith.empty());
    EXPECT_EQ(140, task->getStatus());
    EXPECT_TRUE(task->hasEnded());
}

// ---- the NVMe road -----------------------------------------------------------------

struct NvmeRow {
    const char* name;
    const char* driveType;
    // The firmware attribute before the flash; the re-reads in the loop replace it.
    const char* before;
    std::vector<std::string> afterPerTry; // one per re-enumeration; empty once used up
    const char* component;
    // The single result for NVME_FlashFirmware.
    bool downloads;
    std::int32_t status;
    // The expected number of reenumerateAll calls.
    std::int32_t rereads;
    const char* firstCommand;
};

TEST_F(DiskFlashTaskTest, DiskFlashNvmeRoadJudgesTheVersionAfterTheCommit) {
    const char* alone = "NonRavelinDriveAttrNameType";
    // Versions compare by their last four characters: "YY-QJ03" and "1.QJ03" both end in "QJ03",
    // so that row succeeds with 20. Re-reading stops at the first non-empty version (one read, or
    // three for {"", "", "QJ03"}) and goes up to five when none is read. An unchanged old version
    // gives 21. A refused download or the array road gives no re-read.
    const std::vector<NvmeRow> rows = {
        {"new version at once", alone, "QJ01", {"QJ03"}, "QJ03", true, 20, 1, "NVME_FlashFirmware"},
        {"versions compare by their last four characters",
         alone,
         "XX-QJ01",
         {"YY-QJ03"},
         "1.QJ03",
         true,
         20,
         1,
         "NVME_FlashFirmware"},
        {"old version after the commit: activation pending",
         alone,
         "QJ01",
         {"QJ01"},
         "QJ03",
         true,
         21,
         1,
         "NVME_FlashFirmware"},
        {"read on the third try",
         alone,
         "QJ01",
         {"", "", "QJ03"},
         "QJ03",
         true,
         20,
         3,
         "NVME_FlashFirmware"},
        {"nothing after five reads is no confirmed activation",
         alone,
         "QJ01",
         {},
         "QJ03",
         true,
         21,
         5,
         "NVME_FlashFirmware"},
        {"already the component's version, nothing read after",
         alone,
         "QJ03",
         {},
         "QJ03",
         true,
         20,
         5,
         "NVME_FlashFirmware"},
        {"download refused", alone, "QJ01", {"QJ03"}, "QJ03", false, 107, 0, "NVME_FlashFirmware"},
        {"an NVMe drive in an array takes the direct road",
         "PhysicalDriveAttrNameType",
         "QJ01",
         {},
         "QJ03",
         true,
         21,
         0,
         "BMIC_SetDeferredUpdateStatus/8"},
    };
    for (const NvmeRow& row : rows) {
        SCOPED_TRACE(row.name);
        logger.text.clear();
        api.flashLog.clear();
        api.timeoutsAtDownload.clear();
        api.calls.clear();
        // The component version and the file's version must agree, or the task refuses with 150
        // before any command.
        xml.version = row.component;
        imageFile = writeImage(row.component);
        ScriptedDisk& d = makeDisk(Disk::Nvme, "HbaAttrAdapterTypeValueNVMe", row.driveType);
        d.setFlashMode(1);
        d.modes = {{1, 0x0E, 0}};
        api.setValue(diskId, "PhysicalDriveAttrInterface", "PhysicalDriveAttrValueNvmeSsd");
        api.set(diskId, "PhysicalDriveAttrFirmware", row.before);
        api.results["NVME_FlashFirmware"] = {row.downloads};
        // Only the array row, which takes the direct road, reaches WRITE BUFFER.
        api.results["SCSI_WriteBuffer"] = {true};
        std::vector<std::string> afters = row.afterPerTry;
        std::vector<double> timeoutsAtReread;
        // On each re-read, the lambda records the watched task's timeout and then sets the next
        // scripted version, or "" once the list is used up.
        api.onReenumerateAll = [&]() {
            timeoutsAtReread.push_back(api.watched->getTimeout());
            const std::string next = afters.empty() ? std::string() : afters.front();
            if (!afters.empty()) {
                afters.erase(afters.begin());
            }
            api.set(diskId, "PhysicalDriveAttrFirmware", next);
        };

        TestDiskTask& t = run(&d);
        // The lambda captures locals of this iteration by reference, so it is removed before they
        // go away.
        api.onReenumerateAll = nullptr;

        EXPECT_EQ(row.status, t.getStatus()) << t.getStatusMessage();
        ASSERT_FALSE(api.flashLog.empty());
        EXPECT_EQ(row.firstCommand, api.flashLog.front());
        EXPECT_EQ(row.rereads, api.callCount("reenumerateAll"));
        // Only rows that take the NVMe road have their timeouts checked.
        if (std::string(row.firstCommand) == "NVME_FlashFirmware") {
            // A slow commit is not cut short by the task's supervisor.
            EXPECT_EQ(std::vector<double>{DiskFlashTask::kNvmeDownloadTimeoutSeconds},
                      api.timeoutsAtDownload);
            for (const double timeout : timeoutsAtReread) {
                EXPECT_EQ(DiskFlashTask::kAfterDownloadTimeoutSeconds, timeout);
            }
        }
        // The line is expected exactly when five reads found nothing, and that includes the drive
        // that already had the component's version, which still ends with 20.
        EXPECT_EQ(row.rereads == 5 && row.afterPerTry.empty(),
                  logger.has("Unable to get activated FW veriosn after FW flash."));
        if (row.status == 107) {
            EXPECT_TRUE(logger.has("Failed to flash the NVME Drive\n"));
        }
    }
}

// ---- the status check ----------------------------------------------------------------

TEST_F(DiskFlashTaskTest, DiskFlashSerialNumberChangesDuringTheCheck) {
    struct Row {
        const char* before;
        const char* after;
        const char* note; // null: refused
    };
    // A truncation (after is a prefix of before, even an empty one) or an extension (before is a
    // prefix of after) is noted and the flash goes on to 21. Any other change is refused with 103
    // before a command is sent.
    const std::vector<Row> rows = {
        {"ABC123", "ABC", "The device's serial number has been truncated.\n"},
        {"ABC123", "", "The device's serial number has been truncated.\n"},
        {"ABC", "ABC123", "The device's serial number has changed.\n"},
        {"ABC123", "XYZ789", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.before) + " -> " + row.after);
        logger.text.clear();
        api.flashLog.clear();
        ScriptedDisk& d = makeDisk(Disk::Sas, "CtrlAttrNameType", "NonRavelinDriveAttrNameType");
        d.setFlashMode(1);
        d.modes = {{1, 0x0E, 0}};
        api.results["SCSI_WriteBuffer"] = {true};
        api.set(diskId, "PhysicalDriveAttrSerialNumber", row.before);
        const std::string after = row.after;
        const std::string id = diskId;
        // The lambda captures by value and changes the serial number only when the drive's own id
        // is re-enumerated.
        api.onReenumerate = [this, after, id](const std::string& device) {
            if (device == id) {
                api.set(id, "PhysicalDriveAttrSerialNumber", after);
            }
        };

        TestDiskTask& t = run(&d);
        api.onReenumerate = nullptr;

        // The mismatch line is logged in every row, the refused one included.
        EXPECT_TRUE(logger.has("Device " + d.getDescription() +
                               " serial number mismatch: expected <" + row.before + "> but was <" +
                               row.after + ">\n"));
        if (row.note != nullptr) {
            EXPECT_TRUE(logger.has(row.note));
            EXPECT_EQ(21, t.getStatus()) << t.getStatusMessage();
        } else {
            EXPECT_EQ(103, t.getStatus());
            EXPECT_NE(std::string::npos,
                      t.getStatusMessage().find("The device's serial number has changed."));
            EXPECT_TRUE(api.flashLog.empty());
        }
    }
}

TEST_F(DiskFlashTaskTest, DiskFlashDegradedArrayRefusesUnlessForced) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        logger.text.clear();
        api.flashLog.clear();
        // The force option from an earlier iteration is removed.
        options.set.clear();
        if (force) {
            options.set.insert("force-ignore-bad-dev-status");
        }
        ScriptedDisk& d = makeDisk(Disk::Sas, "CtrlAttrNameType", "PhysicalDriveAttrNameType");
        d.setFlashMode(1);
        d.modes = {{1, 0x0E, 0}};
        api.results["SCSI_WriteBuffer"] = {true};
        // A degraded array is made an associate of the drive at 721, which the task checks before
        // flashing.
        devicetest::TestOther arrayNode(controllerId + ":A0", &api, "");
        api.setType(arrayNode.getId(), "ArrayAttrNameType");
        api.set(arrayNode.getId(), "ArrayAttrStatus", "DEGRADED");
        d.addAssociate(&arrayNode);

        TestDiskTask& t = run(&d);

        if (force) {
            EXPECT_TRUE(logger.has("Status of device " + d.getDescription() +
                                   " associate is now DEGRADED, ignoring...\n"));
            EXPECT_EQ(21, t.getStatus()) << t.getStatusMessage();
        } else {
            EXPECT_TRUE(logger.has("Status of device " + d.getDescription() +
                                   " associate is now DEGRADED\n"));
            EXPECT_EQ(103, t.getStatus());
            EXPECT_NE(std::string::npos,
                      t.getStatusMessage().find("an Array/LUN has become degraded"));
            EXPECT_TRUE(api.flashLog.empty());
        }
        // The drive goes before arrayNode, which leaves scope at the end of this iteration, so the
        // drive is not left holding a destroyed associate.
        disk.reset();
    }
}

// ---- refusals before any command ------------------------------------------------------------

TEST_F(DiskFlashTaskTest, DiskFlashRefusalsSendNoFlashCommand) {
    // A file of another version than the component's.
    {
        ScriptedDisk& d = makeDisk(Disk::Sas, "CtrlAttrNameType", "NonRavelinDriveAttrNameType");
        d.modes = {{0, 0x07, 0}};
        api.results["SCSI_WriteBuffer"] = {true};
        // A 0002 file against the 0003 component; the 0003 file is written again at 757 for the
        // later blocks.
        imageFile = writeImage("0002");
        TestDiskTask& t = run(&d);
        EXPECT_EQ(150, t.getStatus());
        EXPECT_NE(std::string::npos,
                  t.getStatusMessage().find("Firmware file version mismatch with configuration "
                                            "XML file\nExpecting 0003 but was 0002"))
            << t.getStatusMessage();
        EXPECT_TRUE(api.flashLog.empty());
        imageFile = writeImage("0003");
    }
    // No download mode for the flash mode.
    for (const std::int32_t mode : {0, 1}) {
        ScriptedDisk& d = makeDisk(Disk::Sas, "CtrlAttrNameType", "NonRavelinDriveAttrNameType");
        // modes stays empty, so getWriteBufferModes fails for both flash modes, with 140 and the
        // mode's name in the message.
        d.setFlashMode(mode);
        TestDiskTask& t = run(&d);
        EXPECT_EQ(140, t.getStatus());
        EXPECT_NE(std::string::npos,
                  t.getStatusMessage().find(std::string("no Write Buffer modes available for "
                                                        "online ") +
                                            (mode == 0 ? "immediate" : "deferred") + " flash"))
            << t.getStatusMessage();
        EXPECT_TRUE(api.flashLog.empty());
    }
    // A node that is not a drive.
    {
        makeDisk(Disk::Sas, "CtrlAttrNameType", "NonRavelinDriveAttrNameType");
        // A device of SEP type under the same controller, handed to the task instead of the drive.
        devicetest::TestOther other(controllerId + ":X", &api, "0001", "", controller.get());
        api.setType(other.getId(), "SEPAttrNameType");
        api.knownDevices.insert(other.getId());
        TestDiskTask& t = run(&other);
        EXPECT_EQ(150, t.getStatus());
        EXPECT_NE(std::string::npos, t.getStatusMessage().find(" of type 2 is not a flashable "
                                                               "device"))
            << t.getStatusMessage();
        EXPECT_TRUE(api.flashLog.empty());
    }
}

TEST_F(DiskFlashTaskTest, DiskFlashSmallDriveBufferIsOnlyLogged) {
    ScriptedDisk& d = makeDisk(Disk::Sas, "CtrlAttrNameType", "NonRavelinDriveAttrNameType", "HBA");
    d.setFlashMode(1);
    d.modes = {{1, 0x0E, 0}};
    api.results["SCSI_WriteBuffer"] = {true};
    // A drive buffer of 8 bytes is smaller than the 20-byte image. The task only logs this and
    // goes on to a deferred flash with status 21.
    api.set(diskId, "PhysicalDriveAttrDevBufSize", "8");
    TestDiskTask& t = run(&d);
    EXPECT_EQ(21, t.getStatus());
    EXPECT_TRUE(
        logger.has("Device " + diskId + " buffer size of 8 is too small for FW image of size 20\n"))
        << logger.text;
    // Requery goes to array controllers only, not to an "HBA..." id.
    EXPECT_EQ(0, api.callCount("RequeryDevice"));
}

} // namespace
