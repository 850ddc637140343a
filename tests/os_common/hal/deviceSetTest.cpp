#include "os_common/hal/flashDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "../../fixtures/testDevices.h"

namespace {
using devicetest::TestStorageApi;

// The plainest node there is: the base class itself cannot be made.
class Node : public hal::DeviceBase {
public:
    explicit Node(const std::string& id) : DeviceBase(id, nullptr) {}
};
static_assert(std::is_abstract<hal::DeviceBase>::value, "nodes are always of a derived kind");
static_assert(!std::is_abstract<hal::FlashDeviceBase>::value, "the tree's root is one");
} // namespace

TEST(DeviceSet, OrderedByIdBytesShorterFirst) {
    Node a("b"), b("ab"), c("a"), d("\xc3\xa9"), e("z"), duplicate("ab");
    hal::DeviceSet set{&a, &b, &c, &d, &e, &duplicate};
    std::vector<std::string> ids;
    for (hal::DeviceBase* device : set) {
        ids.push_back(device->getId());
    }
    // A byte above 0x7f sorts after every ASCII letter.
    EXPECT_EQ((std::vector<std::string>{"a", "ab", "b", "z", "\xc3\xa9"}), ids);
    try {
        set.insert(nullptr);
        ADD_FAILURE() << "null inserted";
    } catch (const UniqueInterface::compare_ptr::InvalidNullIDPointer& error) {
        EXPECT_EQ("NULL pointers are not allowed", error.getMessage());
    }
}

TEST(FlashDevice, ModesTheKindsSupport) {
    TestStorageApi api;
    hal::FlashDeviceBase plain("p", &api);
    hal::FlashDevice::Ctrl ctrl("c", &api), bareCtrl("c0", nullptr);
    hal::FlashDevice::SEP sep("s", &api);
    hal::FlashDevice::Disk disk("d", &api);
    EXPECT_EQ(hal::FlashDeviceBase::NotChosen, plain.getFlashMode());
    struct Case {
        const hal::FlashDeviceBase* device;
        bool immediate, deferred;
    };
    for (const Case& c :
         {Case{&plain, false, false}, Case{&ctrl, false, true}, Case{&bareCtrl, false, false},
          Case{&sep, false, true}, Case{&disk, false, false}}) {
        EXPECT_EQ(c.immediate, c.device->supportsRuvadEzoe(0)) << c.device->getId();
        EXPECT_EQ(c.deferred, c.device->supportsRuvadEzoe(1)) << c.device->getId();
    }
    EXPECT_FALSE(ctrl.setRuvadEzoe(0, false));
    EXPECT_EQ(hal::FlashDeviceBase::NotChosen, ctrl.getFlashMode());
    EXPECT_TRUE(ctrl.setRuvadEzoe(1, false));
    EXPECT_EQ(hal::FlashDeviceBase::Deferred, ctrl.getFlashMode());
    EXPECT_FALSE(ctrl.setRuvadEzoe(0, true));
    EXPECT_EQ(hal::FlashDeviceBase::Immediate, ctrl.getFlashMode());
}
