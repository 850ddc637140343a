/*
 * Checks the attribute matchers that pick nodes out of a device tree. A finder holds matchers,
 * each made of an attribute name, a value and a case flag. The plain finder needs every matcher to
 * match and the OR finder any one. A node's find walks the node and its children, but not its
 * associates, and gathers the matches into a set. Tree builds a small fixed hierarchy over a
 * TestStorageApi, and the second test covers the matchers the finders refuse and what an error
 * mid-walk leaves behind.
 */
#include "os_common/hal/deviceFinder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../fixtures/testDevices.h"
#include "os_common/hal/flashDeviceBase.h"

using devicetest::TestStorageApi;
using hal::DeviceBase;
using Finder = hal::DeviceBase::DeviceFinder;
using OrFinder = hal::DeviceBase::OrDeviceFinder;
using Node = hal::FlashDeviceBase;

namespace {

// The expected lists below are in id order, the order in which the set returns them.
std::vector<std::string> ids(const DeviceBase::Set& nodes) {
    std::vector<std::string> result;
    for (const DeviceBase* node : nodes) {
        result.push_back(node->getId());
    }
    return result;
}

// A controller with a SEP and two drives below it (one through an
// enclosure); the array is only an associate of a drive.
struct Tree {
    TestStorageApi api;
    // array is reached only as an associate of drive, and its SEP type never shows up in a find
    // from the controller.
    Node controller{"C", &api}, enclosure{"C:E", &api}, sep{"C:S", &api}, drive{"C:D1", &api},
        deepDrive{"C:E:D2", &api}, array{"C:A", &api};
    // Turns a short identifier name into its current text, which is what the type attribute holds.
    std::string type(const char* shortName) { return api.getSymbolTable().at(shortName); }
    Tree() {
        api.setType("C", "SEPAttrNameType"); // the controller's type reads like a SEP's
        api.setType("C:E", "EnclosureAttrNameType");
        api.setType("C:S", "SEPAttrNameType");
        api.setType("C:D1", "PhysicalDriveAttrNameType");
        api.setType("C:E:D2", "PhysicalDriveAttrNameType");
        api.setType("C:A", "SEPAttrNameType");
        // The SEP's vendor is lowercase and the drive's "SEP" sits under a different attribute, so
        // an exact "SEP" on SEPAttrVendor matches nothing.
        api.set("C:S", "SEPAttrVendor", "sep");
        api.set("C:D1", "PhysicalDriveAttrVendor", "SEP");
        controller.addChild(&sep);
        controller.addChild(&drive);
        controller.addChild(&enclosure);
        enclosure.addChild(&deepDrive);
        drive.addAssociate(&array);
    }
};

} // namespace

TEST(DeviceFinder, MatchesAndFinds) {
    Tree tree;
    const std::string attrType = tree.api.AttrType;
    struct Case {
        const char* name;
        std::function<void(Finder&)> setUp;
        bool orFinder;
        std::vector<std::string> found;
    };
    // An empty value matches nodes that lack the attribute, which here is every node but C:S, the
    // only one with a SEP vendor.
    const std::vector<Case> cases = {
        {"exact type, the start node included",
         [&](Finder& f) { f.addMatcher(attrType, tree.type("SEPAttrNameType"), true); },
         false,
         {"C", "C:S"}},
        {"children only, not associates",
         [&](Finder& f) { f.addMatcher(attrType, tree.type("PhysicalDriveAttrNameType"), true); },
         false,
         {"C:D1", "C:E:D2"}},
        {"exact is case-sensitive",
         [&](Finder& f) { f.addMatcher(tree.api.SEPAttrVendor, "SEP", true); },
         false,
         {}},
        {"case-blind",
         [&](Finder& f) { f.addMatcher(tree.api.SEPAttrVendor, "SEP", false); },
         false,
         {"C:S"}},
        {"an empty value matches a missing attribute",
         [&](Finder& f) { f.addMatcher(tree.api.SEPAttrVendor, "", true); },
         false,
         {"C", "C:D1", "C:E", "C:E:D2"}},
        {"and: every matcher",
         [&](Finder& f) {
             f.addMatcher(attrType, tree.type("PhysicalDriveAttrNameType"), true);
             f.addMatcher(tree.api.PhysicalDriveAttrVendor, "sep", false);
         },
         false,
         {"C:D1"}},
        {"or: one value or the other of one attribute",
         [&](Finder& f) {
             f.addMatcher(attrType, tree.type("EnclosureAttrNameType"), true);
             f.addMatcher(attrType, tree.type("PhysicalDriveAttrNameType"), true);
         },
         true,
         {"C:D1", "C:E", "C:E:D2"}},
        {"setMatcher with two arguments keeps a case-blind flag",
         [&](Finder& f) {
             // A two-argument setMatcher replaces only the value of an existing matcher, so "SEP"
             // stays case-blind and finds C:S.
             f.setMatcher(tree.api.SEPAttrVendor, "x", false);
             f.setMatcher(tree.api.SEPAttrVendor, "SEP");
         },
         false,
         {"C:S"}},
        {"setMatcher with the flag replaces it",
         [&](Finder& f) {
             f.setMatcher(tree.api.SEPAttrVendor, "SEP", false);
             f.setMatcher(tree.api.SEPAttrVendor, "SEP", true);
         },
         false,
         {}},
        {"a new two-argument matcher is exact",
         [&](Finder& f) { f.setMatcher(tree.api.SEPAttrVendor, "SEP"); },
         false,
         {}},
    };
    for (const Case& c : cases) {
        Finder andFinder;
        OrFinder orFinder;
        // The OR finder is used through the same Finder reference, so the case flag alone decides
        // which rule applies.
        Finder& finder = c.orFinder ? orFinder : andFinder;
        c.setUp(finder);
        EXPECT_EQ(c.found, ids(tree.controller.find(finder))) << c.name;
    }

    // A node's find over a list is the union, each node once.
    Finder drives, seps;
    drives.addMatcher(attrType, tree.type("PhysicalDriveAttrNameType"), true);
    seps.addMatcher(attrType, tree.type("SEPAttrNameType"), true);
    // drives is listed twice and C also matches seps, yet each node appears once.
    EXPECT_EQ((std::vector<std::string>{"C", "C:D1", "C:E:D2", "C:S"}),
              ids(tree.controller.find(DeviceBase::FinderList{&drives, &seps, &drives})));
}

TEST(DeviceFinder, RefusesBadMatchers) {
    Tree tree;
    const std::string attrType = tree.api.AttrType;
    const auto message = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const RuntimeExceptionBase& error) {
            return error.getMessage() + "|" + error.getDetail();
        }
        return "no throw";
    };
    Finder andFinder;
    OrFinder orFinder;
    // The plain finder refuses a second matcher on the same attribute even with a different value
    // and flag, and keeps only the first; the OR finder takes both.
    andFinder.addMatcher(attrType, "x", true);
    EXPECT_EQ("Tried to add matcher already registered with finder|"
              "Invalid override of finder attribute ::hal::STORAGE_API::AttrType",
              message([&] { andFinder.addMatcher(attrType, "y", false); }));
    EXPECT_EQ(1u, andFinder.getMatchers().size());
    orFinder.addMatcher(attrType, "x", true);
    orFinder.addMatcher(attrType, "y", true);
    EXPECT_EQ(2u, orFinder.getMatchers().size());

    const std::string invalidName = "Invalid search parameter for attribute name|";
    // An empty attribute name is refused by every way of adding a matcher, with an empty detail.
    EXPECT_EQ(invalidName, message([&] { andFinder.addMatcher("", "x", true); }));
    EXPECT_EQ(invalidName, message([&] { orFinder.addMatcher("", "x", true); }));
    EXPECT_EQ(invalidName, message([&] { andFinder.setMatcher("", "x"); }));
    EXPECT_EQ(invalidName, message([&] { andFinder.setMatcher("", "x", false); }));

    const std::string empty = "Searching without any matchers|";
    Finder none;
    EXPECT_EQ(empty, message([&] { none.matches(&tree.sep); }));
    // clear removes both values, leaving the OR finder with no matchers again.
    orFinder.clear();
    EXPECT_EQ(empty, message([&] { orFinder.find(&tree.controller); }));

    // A node without an interface cannot be read: the error passes through,
    // and what was found before it stays.
    Node first("A", &tree.api);
    Node bare("A:0", nullptr);
    first.addChild(&bare);
    DeviceBase::Set found;
    Finder any;
    // An empty type matches a node with no type, so A is collected before the walk reaches its
    // child with a null interface.
    any.addMatcher(attrType, "", true);
    EXPECT_THROW(any.collect(&first, found), DeviceBase::UseOfNullInterfaceException);
    EXPECT_EQ((std::vector<std::string>{"A"}), ids(found));
}
