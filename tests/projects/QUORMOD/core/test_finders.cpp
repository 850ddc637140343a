/*
 * Tests the device finder on the tree the fixture builds. The first test checks the walk orders
 * for directions 0 to 3, filtering by attribute criteria, and what a finder does with a device the
 * tree has dropped. The second gives FindFirst a callback and records which matches it offers. The
 * third searches while another thread keeps rebuilding the tree. Every change to Machine() is
 * followed by Full() before any search relies on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/projects/QUORMOD/core/treefixture.h"

namespace TreeTest {
namespace {

using Core::AttributeValue;

// Keeps the list's order, so a whole walk compares with one EXPECT_EQ; an empty list gives an
// empty vector.
std::vector<std::string> Ids(const Core::DeviceList& devices) {
    std::vector<std::string> ids;
    for (const auto& device : devices) {
        ids.push_back(device->GetUniqueId());
    }
    return ids;
}

using Finders = TreeFixture;

TEST_F(Finders, DirectionsCriteriaAndDeletedDevices) {
    Full();
    DevicePtr b1 = Find("T:B1");
    DevicePtr a2 = Find("T:A2");
    ASSERT_TRUE(b1 && a2);
    // NUMBER is stored as the text "1", yet the "number criterion" case matches it with the
    // unsigned AttributeValue(1u) and finds only T:B1.
    b1->SetAttribute(Core::Attribute("NUMBER", AttributeValue("1")));
    const std::string rootId = root->GetUniqueId();

    struct Case {
        const char* name;
        DevicePtr start;
        int direction;
        std::vector<std::pair<std::string, AttributeValue>> criteria;
        std::vector<std::string> all;
    };
    // Downward the walk is depth-first and includes the start (root, A1, B1, B2, A2, B3). Upward
    // it is the start and then its ancestors (B1, A1, root). Directions 0 and 3 give only the
    // start. A second criterion with the same name replaces the first, so the repeated-type case
    // matches type B.
    const std::vector<Case> cases = {
        {"down, no criteria", root, 2, {}, {rootId, "T:A1", "T:B1", "T:B2", "T:A2", "T:B3"}},
        {"down, by type",
         root,
         2,
         {{Names::ATTR_NAME_TYPE, AttributeValue(TypeB)}},
         {"T:B1", "T:B2", "T:B3"}},
        {"up from a leaf", b1, 1, {}, {"T:B1", "T:A1", rootId}},
        {"direction 0", root, 0, {}, {rootId}},
        {"direction 3", b1, 3, {}, {"T:B1"}},
        {"number criterion", root, 2, {{"NUMBER", AttributeValue(1u)}}, {"T:B1"}},
        {"repeated criterion: the second counts",
         root,
         2,
         {{Names::ATTR_NAME_TYPE, AttributeValue(TypeA)},
          {Names::ATTR_NAME_TYPE, AttributeValue(TypeB)}},
         {"T:B1", "T:B2", "T:B3"}},
    };
    // A fresh finder is built for each case. Every case lists at least one id, because FindFirst
    // must return the head of FindAll's list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core::DeviceFinder finder(c.start);
        for (const auto& criterion : c.criteria) {
            finder.AddCriterion(criterion.first, criterion.second);
        }
        EXPECT_EQ(Ids(finder.FindAll(c.direction)), c.all);
        DevicePtr first = finder.FindFirst(c.direction);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->GetUniqueId(), c.all.front());
    }

    // A2 dropped: the plain finder neither returns nor walks it; the
    // deleted-device finder does (a removed node keeps no children).
    Machine()[rootId] = {{'A', "A1", {}}};
    Full();
    // The test still holds a2, which is now out of the tree: searching from it finds nothing, not
    // even a2 itself.
    Core::DeviceFinder plain(a2);
    EXPECT_FALSE(plain.FindFirst(2));
    EXPECT_TRUE(plain.FindAll(2).empty());
    Core::DeletedDeviceFinder deleted(a2);
    EXPECT_EQ(Ids(deleted.FindAll(2)), std::vector<std::string>({"T:A2"}));
    Core::DeviceFinder fromRoot(root);
    // B3 hung under A2, so after the rebuild the walk from the root no longer reaches it.
    fromRoot.AddCriterion(Names::ATTR_NAME_UNIQUE_ID, AttributeValue("T:B3"));
    EXPECT_FALSE(fromRoot.FindFirst(2));
}

// FindFirst with a test of its own: the first match, in FindAll's order, that
// the test takes; the matches before it are asked in order, none after it.
TEST_F(Finders, FindFirstAcceptedStopsAtTheFirstTaken) {
    Full();
    const std::string rootId = root->GetUniqueId();
    struct Case {
        const char* name;
        DevicePtr start;
        int direction;
        std::string taken; // empty: none is taken
        std::vector<std::string> asked;
        std::string found;
    };
    const std::vector<Case> cases = {
        {"down, the second match", root, 2, "T:B2", {"T:B1", "T:B2"}, "T:B2"},
        {"down, none taken", root, 2, "", {"T:B1", "T:B2", "T:B3"}, ""},
        {"up, past a refused start", Find("T:B3"), 1, "T:A2", {"T:B3", "T:A2"}, "T:A2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.start);
        Core::DeviceFinder finder(c.start);
        // Only the downward cases filter by type B. The upward case has no criterion, so its
        // candidates are B3, A2 and root: the callback refuses B3, takes A2, and is never asked
        // about root.
        if (c.direction == 2) {
            finder.AddCriterion(Names::ATTR_NAME_TYPE, AttributeValue(TypeB));
        }
        std::vector<std::string> asked;
        // The callback records each match it is offered and returns true only for the case's taken
        // id; an empty taken id refuses every match.
        DevicePtr found = finder.FindFirst(c.direction, [&](const DevicePtr& device) {
            asked.push_back(device->GetUniqueId());
            return device->GetUniqueId() == c.taken;
        });
        EXPECT_EQ(asked, c.asked);
        // A null result is compared as the empty string, matching the "none taken" row.
        EXPECT_EQ(found ? found->GetUniqueId() : std::string(), c.found);
    }
}

// A finder walking the tree while another thread re-enumerates it away and
// back: every node it touches stays alive under the tree lock.
TEST_F(Finders, SearchWhileTheTreeChanges) {
    Full();
    // The root's only child alternates between A1 and A2, with a full rebuild each time, 100
    // times, while the main thread runs 300 searches.
    std::thread changer([this] {
        for (int i = 0; i < 100; ++i) {
            Machine()[root->GetUniqueId()] =
                i % 2 ? std::vector<Child>{{'A', "A1", {}}} : std::vector<Child>{{'A', "A2", {}}};
            Full();
        }
    });
    for (int i = 0; i < 300; ++i) {
        Core::DeviceFinder finder(root);
        finder.AddCriterion(Names::ATTR_NAME_TYPE, AttributeValue(TypeB));
        for (const DevicePtr& found : finder.FindAll(2)) {
            // The check only asks each returned device for its id; the test fails if a found node
            // was freed or the walk crashed.
            EXPECT_FALSE(found->GetUniqueId().empty());
        }
    }
    // The thread captures this, so it must finish before the fixture is torn down.
    changer.join();
}

} // namespace
} // namespace TreeTest
