#include "os_common/operating_system/systemRecord.h"

#include <gtest/gtest.h>

#include "os_common/hal/deviceTreeBuilder.h"
#include "os_common/hal/flashDevice.h"

#include "../../fixtures/testDevices.h"

// Building replaces whatever tree the root held; the record deletes its tree
// (the sanitizers of the native build see a leak or a second delete).
TEST(SystemRecord, BuildingTheTreeReplacesTheOldOne) {
    SystemRecord record;
    EXPECT_EQ("", record.root.getId());
    EXPECT_EQ(nullptr, record.root.getParent());
    EXPECT_EQ(hal::FlashDeviceBase::NotChosen, record.root.getFlashMode());

    devicetest::TestStorageApi api;
    hal::DeviceBase* stale = record.root.addChild(new hal::FlashDevice::Ctrl("STALE", &api));
    stale->addChild(new hal::FlashDevice::Disk("STALE:1", &api));
    ASSERT_EQ(1u, record.root.getChildren().size());
    EXPECT_EQ(&record.root, stale->getParent());

    record.buildDeviceTree(&api);
    EXPECT_TRUE(record.root.getChildren().empty());
    EXPECT_THROW(record.buildDeviceTree(nullptr),
                 hal::DeviceTreeBuilder::InvalidNullHwInterfaceException);

    // What is left at the end goes with the record.
    record.root.addChild(new hal::FlashDevice::Ctrl("LAST", &api))
        ->addChild(new hal::FlashDevice::Disk("LAST:1", &api));
}
