/*
 * Unit tests for the drive records of the Tessaro road and the NVMe boot road (MavrelDrive), and
 * for the two singleton inventories that hold them. A MavrelDrive is built from two tool texts,
 * one for the drive and one for its host adaptor, and fills its fields only when parse() runs. The
 * inventories' printDrive and describeDrive helpers then format a parsed drive. Each test builds
 * its own records, and the last test resets both inventories with shutdown(), so no drive added
 * here is left in them.
 */
#include "os_common/installer/installer.h"
#include "os_common/installer/roads/nvmeBootInventory.h"
#include "os_common/installer/roads/tessaroInventory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(TessaroDriveRecord, IdentityTexts) {
    TessaroDriveRecord record;
    // A fresh record has an "Unknown" state and a size of 0, and its change takes effect at once;
    // a MavrelDrive's change is deferred instead.
    EXPECT_EQ("Unknown", record.getState());
    EXPECT_EQ("0", record.getSizeMB());
    EXPECT_EQ("immediate", record.getTakesEffect());
    record.setControllerSerial("SV1");
    record.setControllerIdNumber(1);
    record.setEnclosureId(252);
    record.setSlotNumber(7);
    record.setControllerModel("M");
    record.setControllerSlot(3);
    // The controller id is "MC:" plus the controller serial. The device id adds "PD:" with the
    // controller number, enclosure and slot (here 1, 252 and 7). The location puts the model and
    // the controller slot in brackets.
    EXPECT_EQ("MC:SV1", record.getControllerId());
    EXPECT_EQ("MC:SV1,PD:1:252:7", record.getDeviceId());
    EXPECT_EQ("Drive 1:252:7(M in Slot 3)", record.getLocation());

    // Codes with no entry give the unknown status text, whether they lie above the known codes (5)
    // or below them (-1).
    EXPECT_EQ("ATTR_VALUE_STATUS_OPTIMAL", TessaroControllerRecord::statusText(0));
    EXPECT_EQ("ATTR_VALUE_STATUS_NEED_ATTENTION", TessaroControllerRecord::statusText(1));
    EXPECT_EQ("ATTR_VALUE_STATUS_UNKNOWN", TessaroControllerRecord::statusText(5));
    EXPECT_EQ("ATTR_VALUE_STATUS_UNKNOWN", TessaroControllerRecord::statusText(-1));
}

// The same table runs through both record types, so the two roads must choose the same action for
// each pair of versions.
TEST(DriveRecords, ActionFromRunningAndNewVersion) {
    struct Case {
        std::string running, offered, action;
    };
    // Besides plain digit comparisons, these cases pin the edges. Extra leading letters on one
    // side, with equal digits, give "rewrite". QJG1 to QJG2 is an upgrade and the reverse a
    // downgrade. An empty running version gives an upgrade.
    const std::vector<Case> cases = {
        {"0107", "0108", "upgrade"},    {"0108", "0108", "rewrite"},
        {"0109", "0108", "downgrade"},  {"ABCD0108", "0108", "rewrite"},
        {"0108", "XYZ0109", "upgrade"}, {"QJG1", "QJG2", "upgrade"},
        {"QJG2", "QJG1", "downgrade"},  {"", "0001", "upgrade"},
    };
    for (const Case& c : cases) {
        TessaroDriveRecord record;
        record.setFirmwareVersion(c.running);
        record.setNewFirmwareVersion(c.offered);
        record.computeAction();
        EXPECT_EQ(c.action, record.getAction()) << c.running << " -> " << c.offered;

        // The drive is never parsed, so its action comes only from the two versions set below.
        MavrelDrive drive("", "");
        drive.setFirmwareVersion(c.running);
        drive.setNewFirmwareVersion(c.offered);
        drive.computeAction();
        EXPECT_EQ(c.action, drive.getAction()) << c.running << " -> " << c.offered;
    }
}

TEST(MavrelDrive, DefaultsAndIdentityTexts) {
    // The constructor keeps both texts as given. It sets the fixed controller name, deferred
    // activation, the NVMe SSD type and a "0000" firmware version, which stands until parse()
    // reads the real one.
    MavrelDrive drive("drive text", "hba text");
    EXPECT_EQ("drive text", drive.getDriveText());
    EXPECT_EQ("hba text", drive.getHbaText());
    EXPECT_EQ("Halvex_Controller", drive.getControllerName());
    EXPECT_EQ("deferred", drive.getTakesEffect());
    EXPECT_EQ("ATTR_VALUE_INTERFACE_NVME_SSD", drive.getType());
    EXPECT_EQ("0000", drive.getFirmwareVersion());
    drive.setSerial("S123");
    drive.setSlotId("2");
    drive.setNewFirmwareVersion("0200");
    // The device id ("NC:") and the adaptor id ("NVME Adaptor:") are both built from the serial;
    // the slot appears only in the location.
    EXPECT_EQ("NC:S123", drive.getDeviceId());
    EXPECT_EQ("NVME Adaptor:S123", drive.getControllerId());
    EXPECT_EQ("Drive:S123 in Slot 2", drive.getLocation());
    // The running version is still the default 0000, so it is paired with the offered 0200.
    EXPECT_EQ("Current firmware, 0000 flashing to 0200", drive.getVersionChange());
    // A copy carries every field.
    drive.setFlashStatus(21);
    const MavrelDrive copy = drive;
    EXPECT_EQ(21, copy.getFlashStatus());
    EXPECT_EQ("NC:S123", copy.getDeviceId());
}

TEST(MavrelDrive, ParseReadsTheToolText) {
    // The drive query's answer: values after the first colon, white space
    // dropped; the capacity line comes after "Sector Size", which also holds
    // "Size" but is not the capacity; no Namespace ID line.
    const std::string driveText = "PD ID: 3\r\n"
                                  "Model:   AB12  \n"
                                  "Serial:  S1 \n"
                                  "Sector Size: 4096\n"
                                  "LBA: 1953525168\n"
                                  "Size: 931 GB\n"
                                  "Slot ID: 2\n"
                                  "Firmware version: 0107\n"
                                  "Status: Idle: spare\n"
                                  "Assigned:No\n"
                                  "SMART Critical Warning: Yes";
    // The namespace id starts as "1"; parse() overwrites it with "" because the text has no
    // Namespace ID line.
    MavrelDrive drive(driveText, "Controller Name: Boot-Ctl\nVersion\n");
    EXPECT_EQ("1", drive.getNamespaceId());
    drive.parse();
    // Each value is the text after the first colon, with the surrounding spaces and the "\r"
    // dropped. For example, "   AB12  " gives "AB12", and "Idle: spare" keeps its second colon.
    EXPECT_EQ("3", drive.getPdId());
    EXPECT_EQ("AB12", drive.getModel());
    EXPECT_EQ("S1", drive.getSerial());
    EXPECT_EQ("4096", drive.getSectorSize());
    EXPECT_EQ("1953525168", drive.getLba());
    // "Size" must match the "Size:" line, not the earlier "Sector Size:" line, which also contains
    // the word.
    EXPECT_EQ("931 GB", drive.getSize());
    EXPECT_EQ("2", drive.getSlotId());
    EXPECT_EQ("", drive.getNamespaceId());
    EXPECT_EQ("0107", drive.getFirmwareVersion());
    EXPECT_EQ("Idle: spare", drive.getStatus());
    EXPECT_EQ("No", drive.getAssigned());
    EXPECT_EQ("Yes", drive.getCriticalWarning());
    EXPECT_EQ("NC:S1", drive.getDeviceId());
    EXPECT_EQ("Drive:S1 in Slot 2", drive.getLocation());
    // Fields the drive text does not hold keep their defaults.
    EXPECT_EQ("0000", drive.getNewFirmwareVersion());
    EXPECT_EQ("deferred", drive.getTakesEffect());

    // The drive reads its own text; the controller part reads the other one.
    const MavrelController& controller = drive;
    // The call through the base reference still reads the drive text, so getValue dispatches to
    // MavrelDrive; only the qualified call reads the adaptor text.
    EXPECT_EQ("S1", controller.getValue("Serial"));
    EXPECT_EQ("Boot-Ctl", drive.MavrelController::getValue("Controller Name"));
    // A line without a colon gives the whole line; no line with the key, "".
    EXPECT_EQ("Version", drive.MavrelController::getValue("Vers"));
    EXPECT_EQ("", drive.getValue("Temperature"));
    MavrelDrive empty("", "");
    // Parsing empty texts leaves every field empty, and the device id is then the bare prefix
    // "NC:".
    empty.parse();
    EXPECT_EQ("", empty.getModel());
    EXPECT_EQ("NC:", empty.getDeviceId());
}

TEST(MavrelDrive, DriveBlocksForTheListingAndTheBanners) {
    MavrelDrive drive("Model: AB12\nSerial: S1\nSize: 931 GB\nSlot ID: 2\n"
                      "Firmware version: 0107\nStatus: Idle\nAssigned: Yes\n"
                      "SMART Critical Warning: No\n",
                      "");
    drive.parse();
    drive.setNewFirmwareVersion("0108");
    drive.setActiveSlotCount("3");
    drive.setActiveSlot("1");
    drive.setNextActiveSlot("2");
    // The expected block for both outputs. Only the Slot ID line differs, by its tab count, so it
    // is passed in. The vendor "QJX" is not read from the drive text.
    const auto block = [](const std::string& slotLine) {
        return "\t\tDrive:S1 in Slot 2\n"
               "\t\t\tID:\t\t\t\t\tNC:S1\n"
               "\t\t\tModel:\t\t\t\t\tAB12\n"
               "\t\t\tType:\t\t\t\t\tATTR_VALUE_INTERFACE_NVME_SSD\n"
               "\t\t\tFirmware:\t\t\t\t0107\n"
               "\t\t\tSerial:\t\t\t\t\tS1\n" +
               slotLine +
               "2\n"
               "\t\t\tPending Firmware:\t\t\t0108\n"
               "\t\t\tVendor:\t\t\t\t\tQJX\n"
               "\t\t\tDrive Size:\t\t\t\t931 GB\n"
               "\t\t\tStatus:\t\t\t\t\tIdle\n"
               "\t\t\tSerial Number:\t\t\t\tS1\n"
               "\t\t\tAssigned:\t\t\t\tYes\n"
               "\t\t\tCritical Warning:\t\t\t\tNo\n"
               "\t\t\tActive Slot Count:\t\t3\n"
               "\t\t\tActive Slot :\t\t\t\t1\n"
               "\t\t\tNext Active Slot:\t\t2\n";
    };
    // The listing separator is a newline, a tab, 115 '=' signs and a newline.
    const std::string frame = "\n\t" + std::string(115, '=') + "\n";
    // Both append to what the text holds.
    std::string listing = "before";
    NvmeBootInventory::printDrive(drive, listing);
    // The listing puts the separator before and after the block; the banner has no separator at
    // all.
    EXPECT_EQ("before" + frame + block("\t\t\tSlot ID:\t\t\t") + frame, listing);
    std::string banner = "before";
    NvmeBootInventory::describeDrive(drive, banner);
    EXPECT_EQ("before" + block("\t\t\tSlot ID:\t\t"), banner);
}

TEST(DriveRecords, FlashStatusIsUnsetUntilTheRunSetsIt) {
    // A drive that was never flashed must not read as exit status 0, which
    // is a success.
    EXPECT_EQ(unsetFlashStatus, TessaroDriveRecord().getFlashStatus());
    EXPECT_EQ(unsetFlashStatus, MavrelDrive("", "").getFlashStatus());
    // The installer's map from exit status to text must have no entry for the unset value;
    // otherwise an unflashed drive would be reported with that entry's text.
    Corvane::NorvuStatus statuses;
    Corvane::Installer::setUpStatusMap(statuses);
    EXPECT_FALSE(statuses.contains(unsetFlashStatus));
}

// instance() returns the same inventory until shutdown() deletes it. The next instance() then
// gives an empty one, and shutdown() may be called again when no inventory exists.
TEST(RoadInventories, CreatedOnFirstUseAndEmptyAfterShutdown) {
    TessaroInventory::instance()->candidates.push_back(TessaroDriveRecord());
    EXPECT_EQ(TessaroInventory::instance(), TessaroInventory::instance());
    EXPECT_EQ(1u, TessaroInventory::instance()->candidates.size());
    TessaroInventory::shutdown();
    TessaroInventory::shutdown();
    EXPECT_TRUE(TessaroInventory::instance()->candidates.empty());
    // The closing shutdown leaves no inventory holding drives from this test.
    TessaroInventory::shutdown();

    NvmeBootInventory::instance()->drives.push_back(MavrelDrive("", ""));
    NvmeBootInventory::shutdown();
    EXPECT_TRUE(NvmeBootInventory::instance()->drives.empty());
    NvmeBootInventory::shutdown();
}
