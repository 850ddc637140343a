#include "os_common/installer/roads/nvmeBootInventory.h"
#include "os_common/installer/roads/tessaroInventory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(TessaroDriveRecord, IdentityTexts) {
    TessaroDriveRecord record;
    EXPECT_EQ("Unknown", record.getState());
    EXPECT_EQ("0", record.getSizeMB());
    EXPECT_EQ("immediate", record.getTakesEffect());
    record.setControllerSerial("SV1");
    record.setControllerIdNumber(1);
    record.setEnclosureId(252);
    record.setSlotNumber(7);
    record.setControllerModel("M");
    record.setControllerSlot(3);
    EXPECT_EQ("MC:SV1", record.getControllerId());
    EXPECT_EQ("MC:SV1,PD:1:252:7", record.getDeviceId());
    EXPECT_EQ("Drive 1:252:7(M in Slot 3)", record.getLocation());

    EXPECT_EQ("ATTR_VALUE_STATUS_OPTIMAL", TessaroControllerRecord::statusText(0));
    EXPECT_EQ("ATTR_VALUE_STATUS_NEED_ATTENTION", TessaroControllerRecord::statusText(1));
    EXPECT_EQ("ATTR_VALUE_STATUS_UNKNOWN", TessaroControllerRecord::statusText(5));
    EXPECT_EQ("ATTR_VALUE_STATUS_UNKNOWN", TessaroControllerRecord::statusText(-1));
}

TEST(DriveRecords, ActionFromRunningAndNewVersion) {
    struct Case {
        std::string running, offered, action;
    };
    const std::vector<Case> cases = {
        {"0107", "0108", "upgrade"},    {"0108", "0108", "rewrite"},
        {"0109", "0108", "downgrade"},  {"ABCD0108", "0108", "rewrite"},
        {"0108", "XYZ0109", "upgrade"}, {"QJG1", "QJG2", "upgrade"},
        {"HPG2", "HPG1", "downgrade"},  {"", "0001", "upgrade"},
    };
    for (const Case& c : cases) {
        TessaroDriveRecord record;
        record.setFirmwareVersion(c.running);
        record.setNewFirmwareVersion(c.offered);
        record.computeAction();
        EXPECT_EQ(c.action, record.getAction()) << c.running << " -> " << c.offered;

        MavrelDrive drive("", "");
        drive.setFirmwareVersion(c.running);
        drive.setNewFirmwareVersion(c.offered);
        drive.computeAction();
        EXPECT_EQ(c.action, drive.getAction()) << c.running << " -> " << c.offered;
    }
}

TEST(MavrelDrive, DefaultsAndIdentityTexts) {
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
    EXPECT_EQ("NC:S123", drive.getDeviceId());
    EXPECT_EQ("NVME Adaptor:S123", drive.getControllerId());
    EXPECT_EQ("Drive:S123 in Slot 2", drive.getLocation());
    EXPECT_EQ("Current firmware, 0000 flashing to 0200", drive.getVersionChange());
    // A copy carries every field.
    drive.setFlashStatus(21);
    const MavrelDrive copy = drive;
    EXPECT_EQ(21, copy.getFlashStatus());
    EXPECT_EQ("NC:S123", copy.getDeviceId());
}

TEST(RoadInventories, CreatedOnFirstUseAndEmptyAfterShutdown) {
    TessaroInventory::instance()->candidates.push_back(TessaroDriveRecord());
    EXPECT_EQ(TessaroInventory::instance(), TessaroInventory::instance());
    EXPECT_EQ(1u, TessaroInventory::instance()->candidates.size());
    TessaroInventory::shutdown();
    TessaroInventory::shutdown();
    EXPECT_TRUE(TessaroInventory::instance()->candidates.empty());
    TessaroInventory::shutdown();

    NvmeBootInventory::instance()->drives.push_back(MavrelDrive("", ""));
    NvmeBootInventory::shutdown();
    EXPECT_TRUE(NvmeBootInventory::instance()->drives.empty());
    NvmeBootInventory::shutdown();
}
