/*
 * Tests how StorageEnclosure builds identities and keys. Readable identities pass through
 * unchanged, while texts with rejected bytes become CHK_ identities numbered by a count that
 * StartIdentityCount restarts. As a result, the same texts in the same order get the same
 * identities on every discovery pass. The first test uses this to show that rediscovery under an
 * ArrayController keeps the first enclosure objects and their SEP children. The last test checks
 * what UpdateFrom takes from a newer discovery of the same enclosure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "tests/projects/ZIVOZUDIZO/schema/schemafixture.h"

namespace {

using SchemaTest::Address;
using SchemaTest::DevicePtr;

// The explicit length keeps all four bytes. The last byte is one of those IdentityTexts shows
// turning into a CHK_ identity, so both enclosures of a pass share this one identity text.
const std::string unprintable = std::string("BOX\x1F", 4);

// Collects the raw child pointers in iteration order, so two snapshots compare equal only when the
// very same objects sit in the same order.
std::vector<Core::Device*> Children(const DevicePtr& device) {
    std::vector<Core::Device*> out;
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
        out.push_back(it->get());
    }
    return out;
}

// One discovery pass of the enclosures of a controller: two enclosures that
// report the same unprintable identity, each with its SEP below it.
void Discover(const DevicePtr& controller) {
    // Restarting the count first lets the n-th checked identity of this pass match the n-th of the
    // previous pass. Without the restart the count goes on, as the different identities of one and
    // two in IdentityTexts show, and the keys would change.
    Schema::StorageEnclosure::StartIdentityCount();
    for (int n = 0; n < 2; ++n) {
        // The enclosures differ in number (1 and 2) and in serial (SN0 and SN1), but not in
        // identity text.
        DevicePtr enclosure(new Schema::StorageEnclosure(static_cast<unsigned char>(n + 1),
                                                         "SN" + std::to_string(n), unprintable));
        // On later passes the controller already holds a device with this key, so the existing
        // child stays in place; the EXPECT_EQ(again, first) below relies on this.
        controller->AddDevice(enclosure);
    }
}

TEST(StorageEnclosure, CheckedIdentitiesStayStableAcrossDiscoveries) {
    // The last argument "K" appears in each enclosure key as the AC:K prefix checked below.
    DevicePtr controller(new Schema::ArrayController(Address("c", 0, ""), 32, 128, "K"));
    DevicePtr root = SchemaTest::RootWith({controller});
    Discover(controller);
    std::vector<Core::Device*> first = Children(controller);
    ASSERT_EQ(first.size(), 2u);
    std::vector<std::string> keys;
    for (Core::Device* enclosure : first) {
        keys.push_back(enclosure->GetUniqueId());
        // rfind with position 0 can only match at the start, so this is a prefix test: the
        // controller key, then SE: and the checked identity.
        EXPECT_EQ(keys.back().rfind("AC:K,SE:CHK_", 0), 0u) << keys.back();
        // Each keeps a SEP below it.
        DevicePtr sep(new Schema::SEP(Address("c", 9, keys.back()), true, keys.back()));
        // Gives every enclosure exactly one child, which the later passes count to show the
        // children survive rediscovery.
        enclosure->AddDevice(sep);
    }
    // The identity text is the same for both, so only the count makes their keys differ.
    EXPECT_NE(keys[0], keys[1]);

    // Two more discoveries find the same two enclosures: nothing is rebuilt.
    for (int pass = 0; pass < 2; ++pass) {
        Discover(controller);
        std::vector<Core::Device*> again = Children(controller);
        // This compares pointers: the controller still holds the two first objects, not the ones
        // Discover just built.
        EXPECT_EQ(again, first);
        for (std::size_t i = 0; i < again.size(); ++i) {
            EXPECT_EQ(again[i]->GetUniqueId(), keys[i]);
            // GetSharedThis shares ownership with the tree, so the temporary DevicePtr does not
            // free the enclosure.
            EXPECT_EQ(Children(DevicePtr(again[i]->GetSharedThis())).size(), 1u);
        }
    }
}

TEST(StorageEnclosure, IdentityTexts) {
    Schema::StorageEnclosure::StartIdentityCount();
    // Readable and empty identities pass through unchanged.
    Schema::StorageEnclosure plain(1, "SN", "ABC");
    EXPECT_EQ(plain.GetIdentity(), "ABC");
    Schema::StorageEnclosure empty(1, "SN", "");
    EXPECT_EQ(empty.GetIdentity(), "");
    for (const std::string& bad :
         {std::string("A\x1F"), std::string("A\x7F"), std::string("A\xFF")}) {
        Schema::StorageEnclosure checked(1, "SN-X", bad);
        // Each of the three bytes turns the identity into a CHK_ one, while the serial number
        // stays as given.
        EXPECT_EQ(checked.GetIdentity().rfind("CHK_", 0), 0u);
        EXPECT_EQ(
            checked.GetAttribute(Interface::ZivozudIzo::StorageEnclosure::ATTR_NAME_SERIAL_NUMBER),
            "SN-X");
    }
    // The same text in a new count gets the same identity again.
    Schema::StorageEnclosure::StartIdentityCount();
    Schema::StorageEnclosure one(1, "", unprintable);
    Schema::StorageEnclosure two(1, "", unprintable);
    Schema::StorageEnclosure::StartIdentityCount();
    Schema::StorageEnclosure oneAgain(1, "", unprintable);
    // Within one count, the same text gets two different identities.
    EXPECT_NE(one.GetIdentity(), two.GetIdentity());
    // After the restart, the first enclosure gets what one got before.
    EXPECT_EQ(one.GetIdentity(), oneAgain.GetIdentity());
}

TEST(StorageEnclosure, PathsSepAndUpdate) {
    Schema::StorageEnclosure old(1, "SN", "ABC");
    old.AddPortBoxPair(Schema::StorageEnclosure::PortBoxPair(1, 2));
    // Equal pairs are not merged: both entries are kept.
    old.AddPortBoxPair(Schema::StorageEnclosure::PortBoxPair(1, 2));
    EXPECT_EQ(old.GetPortBoxPairs().size(), 2u);
    Schema::StorageEnclosure::AddressList drives;
    drives.PushBack("d1");
    drives.PushBack("d3");
    old.SetDriveAddresses(drives);

    // It is handed to a DevicePtr for UpdateFrom, which then owns it, so no delete follows.
    auto* newer = new Schema::StorageEnclosure(1, "SN", "ABC");
    newer->AddPortBoxPair(Schema::StorageEnclosure::PortBoxPair(3, 4));
    Schema::StorageEnclosure::AddressList newerDrives;
    newerDrives.PushBack("d2");
    newerDrives.PushBack("d1");
    newer->SetDriveAddresses(newerDrives);
    DevicePtr sep(new Schema::SEP(Address("c", 1, "S"), true, "S"));
    newer->SetSEP(sep);
    // UpdateFrom replaces the port/box pairs wholesale, keeps the newer SEP object, and merges
    // drives in order: d1 stays first, d2 joins after it, and d3 leaves because the newer list
    // lacks it.
    old.UpdateFrom(DevicePtr(newer));
    ASSERT_EQ(old.GetPortBoxPairs().size(), 1u);
    EXPECT_EQ(old.GetPortBoxPairs().Begin()->first, 3);
    // It is the same SEP object, not a copy.
    EXPECT_EQ(old.GetSEP().get(), sep.get());
    // The newer discovery's drives: the one it still sees keeps its place,
    // the one it saw first joins, the one it no longer sees there leaves.
    const Schema::StorageEnclosure::AddressList kept = old.GetDriveAddresses();
    // The Begin/End pair builds a std::vector so the list can be compared as a whole.
    EXPECT_EQ(std::vector<std::string>(kept.Begin(), kept.End()),
              (std::vector<std::string>{"d1", "d2"}));
}

} // namespace
