#include "os_common/hal/deviceBase.h"

#include <gtest/gtest.h>

#include <string>

#include "os_common/hal/flashDevice.h"
#include "os_common/hal/storageApiQuor.h"

namespace {

class NoStorageApi : public hal::StorageApiInterface {};

// A device whose status and kind a test sets.
class StatusDevice : public hal::DeviceBase {
public:
    StatusDevice(const std::string& id, bool good, std::int32_t type = Unknown)
        : DeviceBase(id, &api), good(good), type(type) {}
    bool getStatus(std::string& text) const override {
        text = good ? "OK" : "FAILED";
        return good;
    }
    std::int32_t getDeviceType() const override { return type; }

    static NoStorageApi api;
    bool good;
    std::int32_t type;
};

NoStorageApi StatusDevice::api;

} // namespace

TEST(DeviceTree, StatusOfParentsAndAssociates) {
    // root (bad, never counted) > controller > drive; the drive's array has a
    // second drive; a port is passed over by the tree test.
    StatusDevice root("", false);
    auto* controller = static_cast<StatusDevice*>(root.addChild(new StatusDevice("C", true)));
    auto* drive = static_cast<StatusDevice*>(controller->addChild(new StatusDevice("C:1", true)));
    auto* otherDrive =
        static_cast<StatusDevice*>(controller->addChild(new StatusDevice("C:2", true)));
    StatusDevice array("A", true);
    StatusDevice port("P", false, hal::DeviceBase::Port);
    array.addAssociate(drive);
    array.addAssociate(otherDrive);
    drive->addAssociate(&array);
    drive->addAssociate(&port);

    EXPECT_TRUE(drive->checkStatus());
    EXPECT_TRUE(drive->checkParentsStatus());
    EXPECT_FALSE(drive->checkAssociatesStatus()); // the port is bad
    EXPECT_TRUE(drive->checkAssociatesTreeStatus());

    otherDrive->good = false;
    EXPECT_FALSE(drive->checkAssociatesTreeStatus());
    controller->good = false;
    EXPECT_FALSE(drive->checkParentsStatus());
    EXPECT_TRUE(controller->checkParentsStatus()); // only the root is above it
}

TEST(DeviceTree, AnswersWithoutHardware) {
    NoStorageApi api;
    hal::FlashDevice::Disk disk("D", &api);
    hal::FlashDeviceBase detached("X", nullptr);
    std::string text = "stale";
    EXPECT_FALSE(disk.getStatus(text));
    EXPECT_EQ("", text);
    EXPECT_EQ(hal::DeviceBase::Unknown, disk.getDeviceType());
    EXPECT_EQ(
        "", disk.getAttribute(hal::StorageApiInterface::attributeName("PhysicalDriveAttrVendor")));
    EXPECT_THROW(detached.getAttribute("x"), hal::DeviceBase::UseOfNullInterfaceException);
    EXPECT_EQ("::hal::STORAGE_API::PhysicalDriveAttrVendor",
              hal::StorageApiInterface::attributeName("PhysicalDriveAttrVendor"));
    for (const char* value :
         {"ATTR_VALUE_INTERFACE_NVME_SSD", "ATTR_VALUE_INTERFACE_NVME_SSD_4K",
          "ATTR_VALUE_INTERFACE_NVME_HDD", "ATTR_VALUE_INTERFACE_NVME_HDD_4K"}) {
        EXPECT_TRUE(hal::StorageApiQuor::isNvmeInterface(value)) << value;
    }
    EXPECT_FALSE(hal::StorageApiQuor::isNvmeInterface("ATTR_VALUE_INTERFACE_SAS_HDD"));
    EXPECT_FALSE(hal::StorageApiQuor::isNvmeInterface("attr_value_interface_nvme_ssd"));
}

TEST(DeviceTree, PrintsTheTreeAndReplacesDuplicates) {
    class Described : public hal::DeviceBase {
    public:
        Described(const std::string& id) : DeviceBase(id, nullptr) {}
        std::string getDescription() const override { return "dev " + getId(); }
    };
    hal::FlashDeviceBase root("", nullptr);
    hal::DeviceBase* controller = root.addChild(new Described("C"));
    controller->addChild(new Described("C:1"));
    EXPECT_EQ(controller, root.addChild(new Described("C"))); // the copy is destroyed
    std::string text = "old";
    root.printTree(text);
    EXPECT_EQ("dev C\n  dev C:1\n", text);
}
