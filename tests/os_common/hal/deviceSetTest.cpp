/*
 * Checks that DeviceSet orders node pointers by the bytes of their ids, keeps one node per id and
 * refuses null.
 */
#include "os_common/hal/flashDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "../../fixtures/testDevices.h"

namespace {
using devicetest::TestStorageApi;

// The plainest node there is: the base class itself cannot be made.
class SetNode : public hal::DeviceBase {
public:
    explicit SetNode(const std::string& id) : DeviceBase(id, nullptr) {}
};
static_assert(std::is_abstract<hal::DeviceBase>::value, "nodes are always of a derived kind");
static_assert(!std::is_abstract<hal::FlashDeviceBase>::value, "the tree's root is one");
} // namespace

TEST(DeviceSet, OrderedByIdBytesShorterFirst) {
    SetNode a("b"), b("ab"), c("a"), d("\xc3\xa9"), e("z"), duplicate("ab");
    // Six pointers go in but only five ids come out, because the second "ab" node compares equal
    // to the first.
    hal::DeviceSet set{&a, &b, &c, &d, &e, &duplicate};
    std::vector<std::string> ids;
    for (hal::DeviceBase* device : set) {
        ids.push_back(device->getId());
    }
    // A byte above 0x7f sorts after every ASCII letter.
    EXPECT_EQ((std::vector<std::string>{"a", "ab", "b", "z", "\xc3\xa9"}), ids);
    try {
        // The set's pointer comparator throws on null instead of storing it.
        set.insert(nullptr);
        ADD_FAILURE() << "null inserted";
    } catch (const UniqueInterface::compare_ptr::InvalidNullIDPointer& error) {
        EXPECT_EQ("NULL pointers are not allowed", error.getMessage());
    }
}
