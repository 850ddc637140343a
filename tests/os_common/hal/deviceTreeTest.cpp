/*
 * Tests the device tree that hal::DeviceBase keeps, using FlashDeviceBase nodes backed by the
 * TestStorageApi fixture. Each test wires nodes into a tree of children, which give a node its
 * parent, and associates, which are cross links that may also set a parent. It then checks what
 * the tree derives from those links: parent and controller node, paths, node sets, status walks,
 * refresh order and teardown. The fixture's type and attribute settings decide how a node behaves.
 * The fixture also logs the refreshes and re-enumerations the tests read back. Nodes on the stack
 * must stay alive for as long as any tree that links them.
 */
#include "os_common/hal/deviceBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../fixtures/testDevices.h"
#include "os_common/hal/flashDevice.h"

namespace {

using devicetest::TestStorageApi;
using hal::DeviceBase;
using Node = hal::FlashDeviceBase;

// Lists the ids in the set's own iteration order, so tests compare both membership and order.
std::vector<std::string> treeIds(const DeviceBase::Set& nodes) {
    std::vector<std::string> result;
    for (const DeviceBase* node : nodes) {
        result.push_back(node->getId());
    }
    return result;
}

// What a failed add must leave alone.
struct LinkState {
    // Ids of the node's children and associates, captured as text so the snapshot does not depend
    // on the nodes staying linked.
    std::vector<std::string> children, associates;
    const DeviceBase* parent;
    const DeviceBase* controller;
    // Snapshots every link a failed add could disturb: both lists plus the parent and controller
    // node pointers.
    explicit LinkState(const DeviceBase& node)
        : children(treeIds(node.getChildren())), associates(treeIds(node.getAssociates())),
          parent(node.getParent()), controller(node.getControllerNode()) {}
    // Compares pointers by identity, so a parent replaced by a different node with the same id
    // still counts as a change.
    bool operator==(const LinkState& other) const {
        return children == other.children && associates == other.associates &&
               parent == other.parent && controller == other.controller;
    }
};

} // namespace

// Each case must throw a RuntimeExceptionBase with the exact message and detail, and A's links
// must match the snapshot taken before the add. This shows the checks run before anything is
// linked.
TEST(DeviceTree, FailedAddsThrowBeforeAnyLink) {
    TestStorageApi api;
    api.setType("CTRL", "CtrlAttrNameType");
    struct Case {
        const char* name;
        std::function<void(Node& a, Node& b)> add;
        const char* message;
        const char* detail;
    };
    // Checks match nodes by id, not by address. A separate node with id "A" is refused as if it
    // were A itself, and fresh nodes "B" and "C" count as duplicates of A's existing child and
    // associate.
    const std::vector<Case> cases = {
        {"null child", [](Node& a, Node&) { a.addChild(nullptr); },
         "Invalid null pointer to device node", ""},
        {"null associate", [](Node& a, Node&) { a.addAssociate(nullptr); },
         "Invalid null pointer to device node", ""},
        {"self as child", [](Node& a, Node&) { a.addChild(&a); },
         "Device added as a child of itself", "Recursive loop parent<->child device A"},
        {"same id as associate",
         [&api](Node& a, Node&) {
             Node twin("A", &api);
             a.addAssociate(&twin);
         },
         "Device added as a child of itself", "Recursive loop parent<->child device A"},
        {"duplicate child",
         [&api](Node& a, Node&) {
             Node copy("B", &api);
             a.addChild(&copy);
         },
         "Trying to add duplicate child device", "Adding second child device ID B to device A"},
        {"self as associate", [](Node& a, Node&) { a.addAssociate(&a); },
         "Device added as a child of itself", "Recursive loop parent<->child device A"},
        {"duplicate associate",
         [&api](Node& a, Node&) {
             Node copy("C", &api);
             a.addAssociate(&copy);
         },
         "Trying to add duplicate child device", "Adding second associate device ID C to device A"},
    };
    // The tree is rebuilt for every case so that one case's outcome cannot leak into the next.
    for (const Case& c : cases) {
        Node controller("CTRL", &api);
        Node a("A", &api);
        Node b("B", &api);
        Node associate("C", &api);
        controller.addChild(&a);
        a.addChild(&b);
        a.addAssociate(&associate);
        const LinkState before(a);
        try {
            c.add(a, b);
            // Reached only if the add returned normally, which is itself the failure.
            ADD_FAILURE() << c.name << ": no throw";
        } catch (const RuntimeExceptionBase& error) {
            EXPECT_EQ(c.message, error.getMessage()) << c.name;
            EXPECT_EQ(c.detail, error.getDetail()) << c.name;
        }
        // Runs whether or not the add threw, so a case that links and then throws is still caught.
        EXPECT_TRUE(before == LinkState(a)) << c.name;
    }
}

// Follows how the parent, the controller node, the path and the node sets come from the links.
TEST(DeviceTree, LinkingSetsParentAndControllerNode) {
    TestStorageApi api;
    api.setType("CTRL", "CtrlAttrNameType");
    api.setType("HBA", "HbaAttrNameType");
    api.setType("ENCL", "EnclosureAttrNameType");
    api.setType("DRV", "PhysicalDriveAttrNameType");
    // An empty id and no interface: this is the tree root, whose path is "/".
    Node root("", nullptr);
    Node controller("CTRL", &api), hba("HBA", &api), enclosure("ENCL", &api), drive("DRV", &api);
    Node array("ARR", &api);

    // A controller is its own controller node from the start, wherever it is.
    EXPECT_EQ(&controller, controller.getControllerNode());
    // A drive has no controller node until it is linked below one.
    EXPECT_EQ(nullptr, drive.getControllerNode());
    // addChild returns the node it was given.
    EXPECT_EQ(&controller, root.addChild(&controller));
    EXPECT_EQ(&controller, controller.getControllerNode());

    controller.addChild(&enclosure);
    enclosure.addChild(&drive);
    EXPECT_EQ(&enclosure, drive.getParent());
    // The controller node is inherited through ENCL, which is not a controller, from CTRL two
    // levels up.
    EXPECT_EQ(&controller, drive.getControllerNode());
    EXPECT_TRUE(enclosure.hasChild("DRV"));
    // hasChild matches whole ids, so the prefix "DR" finds nothing.
    EXPECT_FALSE(enclosure.hasChild("DR"));

    // Taken as an associate of another adapter's node: the parent stays, the
    // controller node follows the last link.
    root.addChild(&hba);
    hba.addChild(&array);
    array.addAssociate(&drive);
    EXPECT_EQ(&enclosure, drive.getParent());
    // HBA, reached through ARR's associate link, replaces CTRL as DRV's controller node. The path,
    // however, still follows the parent chain through ENCL.
    EXPECT_EQ(&hba, drive.getControllerNode());
    EXPECT_TRUE(array.hasAssociate("DRV"));
    EXPECT_EQ("/CTRL/ENCL/DRV", drive.getPath());
    EXPECT_EQ("/", root.getPath());
    // A node with no parent gets "/" followed by its own id.
    EXPECT_EQ("/ARR", Node("ARR", nullptr).getPath());

    // An associate without a parent takes its first taker as parent.
    Node loose("LOOSE", &api);
    array.addAssociate(&loose);
    EXPECT_EQ(&array, loose.getParent());

    DeviceBase::Set collected;
    root.collectNodes(collected);
    // collectNodes leaves out the root, follows associates (LOOSE), lists DRV once although two
    // links reach it, and orders the set by id.
    EXPECT_EQ((std::vector<std::string>{"ARR", "CTRL", "DRV", "ENCL", "HBA", "LOOSE"}),
              treeIds(collected));
    // The six are root, CTRL, ENCL, DRV, HBA and ARR. The root is included, LOOSE is left out
    // because it hangs only as an associate, and DRV is counted once through its child link.
    EXPECT_EQ(6u, root.countNodes()); // associates not counted
}

// Status text comes from each node's type-specific status attribute in the fixture. A check
// returns false at the first bad value and leaves that value in the text argument.
TEST(DeviceTree, StatusChecksWalkAndReportTheFirstBadText) {
    TestStorageApi api;
    // Declares a drive and its status in one step. A drive's status goes under a different
    // attribute from the enclosure's and the controller's.
    const auto drive = [&api](const std::string& id, const std::string& status) {
        api.setType(id, "PhysicalDriveAttrNameType");
        api.set(id, "PhysicalDriveAttrStatus", status);
    };
    const std::string ok = api.PhysicalDriveAttrStatusValueOk;
    api.setType("TOP", "CtrlAttrNameType");
    api.set("TOP", "CtrlAttrStatus", "FAILED TOP");
    api.setType("MID", "EnclosureAttrNameType");
    api.set("MID", "EnclosureAttrStatus", api.EnclosureAttrStatusValueOk);
    drive("D1", ok);
    drive("D2", ok);
    drive("D3", "BAD D3");
    api.setType("ARR", "ArrayAttrNameType");
    api.set("ARR", "ArrayAttrStatus", "BAD ARR");
    api.setType("PORT", "PortAttrNameType");
    api.setType("LUN", "LunAttrNameType");
    api.set("LUN", "LunAttrStatus", "BAD LUN");

    // PORT has no status attribute set at all.
    Node top("TOP", &api), mid("MID", &api), d1("D1", &api), d2("D2", &api), d3("D3", &api);
    Node array("ARR", &api), port("PORT", &api), lun("LUN", &api);
    top.addChild(&mid);
    mid.addChild(&d1);

    // The topmost node (here a bad controller) is never asked.
    std::string text = "stale";
    // Only MID is asked. Its OK value replaces "stale", which shows the text holds the last status
    // read even on success.
    EXPECT_TRUE(d1.checkParentsStatus(text));
    EXPECT_EQ(api.EnclosureAttrStatusValueOk, text);
    // The overload without a text argument gives the same verdict. Here MID's only parent is TOP,
    // which is never asked.
    EXPECT_TRUE(mid.checkParentsStatus());
    api.set("MID", "EnclosureAttrStatus", "BAD MID");
    EXPECT_FALSE(d1.checkParentsStatus(text));
    EXPECT_EQ("BAD MID", text);

    // The array itself is bad, but the tree check never asks it; the port's
    // associates are skipped.
    d1.addAssociate(&array);
    d1.addAssociate(&port);
    array.addAssociate(&d2);
    port.addAssociate(&d3);
    text = "stale";
    // The tree walk goes below ARR to D2, which is OK, and does not ask ARR itself or go below
    // PORT, so D3's bad value is not seen.
    EXPECT_TRUE(d1.checkAssociatesTreeStatus(text));
    EXPECT_EQ(ok, text);
    // The flat check asks the direct associates themselves, and ARR's bad status ends it.
    EXPECT_FALSE(d1.checkAssociatesStatus(text));
    EXPECT_EQ("BAD ARR", text);

    // Associates before children; the first bad one ends the walk.
    array.addAssociate(&d3);
    array.addChild(&lun);
    EXPECT_FALSE(d1.checkAssociatesTreeStatus(text));
    // ARR's associates D2 and D3 are asked before its child LUN, so D3 is reported first.
    EXPECT_EQ("BAD D3", text);
    api.set("D3", "PhysicalDriveAttrStatus", ok);
    EXPECT_FALSE(d1.checkAssociatesTreeStatus(text));
    // Once D3 reads OK, the walk reaches ARR's child LUN.
    EXPECT_EQ("BAD LUN", text);
    EXPECT_FALSE(d1.checkAssociatesTreeStatus());

    // Nothing asked: true, text empty.
    text = "stale";
    Node alone("ALONE", &api);
    // With no associates nothing is asked: the result is true and the text keeps "stale".
    EXPECT_TRUE(alone.checkAssociatesStatus(text));
    EXPECT_EQ("stale", text);
}

// Reads the fixture's log of refreshed and re-enumerated ids to check the order and reach of both
// refresh calls.
TEST(DeviceTree, RefreshingVisitsDescendantsAndAssociates) {
    TestStorageApi api;
    Node root("", nullptr), a("A", &api), b("B", &api), a1("A1", &api), x("X", &api);
    Node bare("BARE", nullptr);
    // B is added before A, yet A is visited first: children are walked in id order, not in the
    // order they were added.
    root.addChild(&b);
    root.addChild(&a);
    a.addChild(&a1);
    a.addChild(&bare);
    a.addAssociate(&x);
    root.addAssociate(&x);
    root.refreshSubtree();
    // Depth first, a child after its own subtree, associates after children;
    // the node without an interface is passed over.
    EXPECT_EQ((std::vector<std::string>{"A1", "X", "A", "B", "X"}), api.refreshed);
    a.refreshTree();
    // refreshTree re-enumerates only the node it is called on, not its children.
    EXPECT_EQ((std::vector<std::string>{"A"}), api.reenumerated);
    root.refreshTree(); // the root has no interface to re-enumerate with
    EXPECT_EQ(1u, api.reenumerated.size());
}

// Deleting or unlinking a tree must start at the root. Unlinking returns the nodes and leaves them
// to the caller, while deleting frees them.
TEST(DeviceTree, TearDownOnlyFromTheRoot) {
    TestStorageApi api;
    Node root("", nullptr);
    // These nodes are allocated with new because deleteTree frees them. The root stays on the
    // stack.
    DeviceBase* ctrl = root.addChild(new Node("CTRL", &api));
    DeviceBase* drive = ctrl->addChild(new Node("CTRL:1", &api));
    DeviceBase* array = ctrl->addChild(new Node("CTRL:A", &api));
    array->addAssociate(drive);
    // DRV and ARR name each other as associates, a cycle that teardown has to cope with.
    drive->addAssociate(array);
    root.addAssociate(drive);

    // Both calls start below the root, so both must throw before they change the tree.
    for (const auto& call : std::vector<std::function<void()>>{
             [ctrl] { ctrl->deleteTree(); }, [drive] { drive->disassociateTree(); }}) {
        try {
            call();
            ADD_FAILURE() << "no throw";
        } catch (const DeviceBase::NonRootTreeDeleteException& error) {
            EXPECT_EQ("Invalid destruction of device tree from non-root node", error.getMessage());
        }
    }
    // CTRL keeps both children and its parent after the refused calls.
    EXPECT_EQ((std::vector<std::string>{"CTRL:1", "CTRL:A"}), treeIds(ctrl->getChildren()));
    EXPECT_EQ(&root, ctrl->getParent());
    try {
        ctrl->deleteTree();
    } catch (const DeviceBase::NonRootTreeDeleteException& error) {
        // Here the call is only expected to throw, so it reports no failure when it does not.
        EXPECT_EQ("Tried to delete tree from non-Root device CTRL", error.getDetail());
    }

    // Unlinking hands every node over, each unlinked.
    DeviceBase::Set nodes = root.disassociateTree();
    EXPECT_EQ((std::vector<std::string>{"CTRL", "CTRL:1", "CTRL:A"}), treeIds(nodes));
    for (DeviceBase* node : nodes) {
        EXPECT_TRUE(node->getChildren().empty() && node->getAssociates().empty());
        EXPECT_EQ(nullptr, node->getParent());
        EXPECT_EQ(nullptr, node->getControllerNode());
    }
    EXPECT_TRUE(root.getChildren().empty() && root.getAssociates().empty());

    // Relinked and deleted: each node once (an associate is also a child),
    // the root kept.
    root.addChild(ctrl);
    ctrl->addChild(drive);
    ctrl->addChild(array);
    array->addAssociate(drive);
    // DRV is linked both as a child and as an associate but must be freed only once. The root
    // itself stays, empty and with its id unchanged.
    root.deleteTree();
    EXPECT_TRUE(root.getChildren().empty());
    EXPECT_EQ("", root.getId());
}

// Integer attributes are parsed from text, names are cut at an embedded NUL, and a root without an
// interface behaves differently for each kind of read.
TEST(DeviceTree, AttributeReads) {
    TestStorageApi api;
    api.set("D", "PhysicalDriveAttrFastWrBufModes", "  17xyz");
    api.set("D", "PhysicalDriveAttrDevBufSize", "-12");
    api.set("D", "PhysicalDriveAttrSuppWrBufModes", "x1");
    Node drive("D", &api), root("", nullptr);
    // The parse skips leading blanks, reads "17" and stops at the first non-digit.
    EXPECT_EQ(17, drive.getAttributeAsInt(api.PhysicalDriveAttrFastWrBufModes));
    EXPECT_EQ(-12, drive.getAttributeAsInt(api.PhysicalDriveAttrDevBufSize));
    // Text that starts with a letter, and an attribute never set, both give 0 rather than an
    // error.
    EXPECT_EQ(0, drive.getAttributeAsInt(api.PhysicalDriveAttrSuppWrBufModes));
    EXPECT_EQ(0, drive.getAttributeAsInt(api.PhysicalDriveAttrModel));
    // The name is cut at the NUL, so the "tail" after it is ignored and the value is still found.
    EXPECT_EQ("  17xyz", drive.getAttributeByName(api.PhysicalDriveAttrFastWrBufModes +
                                                  std::string(1, '\0') + "tail"));
    EXPECT_EQ("  17xyz", drive.getAttributeByName(api.PhysicalDriveAttrFastWrBufModes.c_str()));
    try {
        // A raw attribute read on a node without an interface throws.
        root.getAttribute(api.AttrType);
        ADD_FAILURE() << "no throw";
    } catch (const DeviceBase::UseOfNullInterfaceException& error) {
        EXPECT_EQ("Tried to get attribute from null HW interface", error.getMessage());
    }
    // The description and status reads do not throw on a null interface. They give an empty
    // string, and false with the text cleared.
    EXPECT_EQ("", root.getDescription());
    std::string text = "stale";
    EXPECT_FALSE(root.getStatus(text));
    EXPECT_EQ("", text);
}
