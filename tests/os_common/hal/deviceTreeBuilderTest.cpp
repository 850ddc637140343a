#include "os_common/hal/deviceTreeBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "../../fixtures/testDevices.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/hal/logStream.h"

// Leaks and second deletes of nodes are caught by the native build's
// sanitizers: every test ends by deleting the tree it built.

using devicetest::TestStorageApi;
using hal::DeviceBase;
using hal::DeviceTreeBuilder;
using hal::FlashDevice;
using hal::FlashDeviceBase;

namespace {

// Lists the device below the parent ("" is the storage library's root) with
// the type of that short name.
void addDevice(TestStorageApi& api, const std::string& parent, const std::string& id,
               const std::string& typeShortName) {
    api.setType(id, typeShortName);
    api.children[parent].insert(id);
}

DeviceBase* childOf(const DeviceBase& node, const std::string& id) {
    for (DeviceBase* child : node.getChildren()) {
        if (child->getId() == id) {
            return child;
        }
    }
    return nullptr;
}

std::vector<std::string> builtIds(const hal::DeviceSet& nodes) {
    std::vector<std::string> result;
    for (const DeviceBase* node : nodes) {
        result.push_back(node->getId());
    }
    return result;
}

// Every node below the root, by id.
hal::DeviceSet allNodes(const DeviceBase& root) {
    hal::DeviceSet nodes;
    root.collectNodes(nodes);
    return nodes;
}

// What the builder logs.
struct LogText : PrintInterface {
    using PrintInterface::write;
    std::int32_t write(const char* line) override {
        text += line;
        return static_cast<std::int32_t>(std::string(line).size());
    }
    std::string text;
};

// A root that deletes its tree, as the installer's record does.
struct Root : FlashDeviceBase {
    Root() : FlashDeviceBase(std::string(), nullptr) {}
    ~Root() override { deleteTree(); }
};

} // namespace

TEST(DeviceTreeBuilder, NodeClassFollowsTheType) {
    struct Case {
        const char* type;
        const std::type_info& nodeClass;
    };
    const std::vector<Case> cases = {
        {"PhysicalDriveAttrNameType", typeid(FlashDevice::Disk)},
        {"NonRavelinDriveAttrNameType", typeid(FlashDevice::Disk)},
        {"PhysicalDrive4knAttrNameType", typeid(FlashDevice::Disk)},
        {"CtrlAttrNameType", typeid(FlashDevice::Ctrl)},
        {"HbaAttrNameType", typeid(FlashDevice::Ctrl)},
        {"HbaAttrAdapterTypeValueGeneric", typeid(FlashDevice::Ctrl)},
        {"HbaAttrAdapterTypeValueCsmi", typeid(FlashDevice::Ctrl)},
        {"HbaAttrAdapterTypeValueNVMe", typeid(FlashDevice::Ctrl)},
        {"SEPAttrNameType", typeid(FlashDevice::SEP)},
        {"ExpanderAttrNameType", typeid(FlashDeviceBase)},
        {"HbaAttrAdapterTypeValueRavelin", typeid(FlashDeviceBase)},
        {"PortAttrNameType", typeid(FlashDeviceBase)},
    };
    TestStorageApi api;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        addDevice(api, "", "DEV" + std::to_string(10 + i), cases[i].type);
    }
    api.children[""].insert("UNTYPED");
    Root root;
    DeviceTreeBuilder(&api).build(root);
    ASSERT_EQ(cases.size() + 1, root.getChildren().size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const DeviceBase* node = childOf(root, "DEV" + std::to_string(10 + i));
        ASSERT_NE(nullptr, node) << cases[i].type;
        EXPECT_EQ(cases[i].nodeClass, typeid(*node)) << cases[i].type;
        EXPECT_EQ(&api, node->getHwInterface());
        EXPECT_EQ(&root, node->getParent());
    }
    EXPECT_EQ(typeid(FlashDeviceBase), typeid(*childOf(root, "UNTYPED")));
    EXPECT_EQ(1, api.callCount("reenumerateAll"));

    try {
        DeviceTreeBuilder builder(nullptr);
        ADD_FAILURE() << "a builder without an interface";
    } catch (const DeviceTreeBuilder::InvalidNullHwInterfaceException& error) {
        EXPECT_EQ("Invalid null pointer to hardware interface", error.getMessage());
    }
}

TEST(DeviceTreeBuilder, RebuildKeepsTheNodesOfDevicesThatStay) {
    TestStorageApi api;
    addDevice(api, "", "C1", "CtrlAttrNameType");
    addDevice(api, "C1", "D1", "PhysicalDriveAttrNameType");
    addDevice(api, "C1", "D2", "PhysicalDriveAttrNameType");
    addDevice(api, "", "C2", "CtrlAttrNameType");
    addDevice(api, "C2", "D3", "PhysicalDriveAttrNameType");
    api.setType("P1", "PortAttrNameType");
    api.associates["D1"] = {"P1"};

    Root root;
    DeviceTreeBuilder(&api).build(root);
    DeviceBase* c1 = childOf(root, "C1");
    ASSERT_NE(nullptr, c1);
    auto* d1 = dynamic_cast<FlashDevice::Disk*>(childOf(*c1, "D1"));
    ASSERT_NE(nullptr, d1);
    *d1 << std::string("flashed\n");
    d1->setFlashMode(FlashDeviceBase::Deferred);
    DeviceBase* p1 = *d1->getAssociates().begin();
    EXPECT_EQ(c1, d1->getControllerNode());

    // D2 and C2 with D3 vanish, D1 moves below a new controller, D4 arrives.
    api.children.clear();
    addDevice(api, "", "C1", "CtrlAttrNameType");
    addDevice(api, "", "C3", "CtrlAttrNameType");
    addDevice(api, "C3", "D1", "PhysicalDriveAttrNameType");
    addDevice(api, "C1", "D4", "PhysicalDriveAttrNameType");
    DeviceTreeBuilder(&api).build(root);

    EXPECT_EQ((std::vector<std::string>{"C1", "C3", "D1", "D4", "P1"}), builtIds(allNodes(root)));
    EXPECT_EQ(c1, childOf(root, "C1"));
    DeviceBase* c3 = childOf(root, "C3");
    ASSERT_NE(nullptr, c3);
    EXPECT_EQ(d1, childOf(*c3, "D1"));
    EXPECT_EQ(c3, d1->getParent());
    EXPECT_EQ(c3, d1->getControllerNode());
    EXPECT_EQ("flashed\n", d1->getLog());
    EXPECT_EQ(FlashDeviceBase::Deferred, d1->getFlashMode());
    EXPECT_EQ(p1, *d1->getAssociates().begin());
    EXPECT_EQ((std::vector<std::string>{"D4"}), builtIds(c1->getChildren()));
    EXPECT_EQ(2, api.callCount("reenumerateAll"));
}

// The old tree came from another storage API: no node of it is reused, and
// every one goes, also where a device of the same id is reached twice (as a
// child and as an associate).
TEST(DeviceTreeBuilder, TreeOfAnotherInterfaceIsReplacedWhole) {
    TestStorageApi first, second;
    for (TestStorageApi* api : {&first, &second}) {
        addDevice(*api, "", "C", "CtrlAttrNameType");
        addDevice(*api, "C", "D", "PhysicalDriveAttrNameType");
        addDevice(*api, "C", "P", "PortAttrNameType");
        api->associates["D"] = {"P"};
    }
    Root root;
    DeviceTreeBuilder(&first).build(root);
    DeviceTreeBuilder(&second).build(root);
    const hal::DeviceSet nodes = allNodes(root);
    EXPECT_EQ((std::vector<std::string>{"C", "D", "P"}), builtIds(nodes));
    for (const DeviceBase* node : nodes) {
        EXPECT_EQ(&second, node->getHwInterface()) << node->getId();
    }
}

TEST(DeviceTreeBuilder, SepBelowTwoEnclosures) {
    TestStorageApi api;
    addDevice(api, "", "E1", "EnclosureAttrNameType");
    addDevice(api, "", "E2", "EnclosureAttrNameType");
    addDevice(api, "E1", "S", "SEPAttrNameType");
    addDevice(api, "E2", "S", "SEPAttrNameType");
    // Reached twice, the SEP's associates are added once.
    api.setType("X", "ExpanderAttrNameType");
    api.associates["S"] = {"X"};
    Root root;
    DeviceTreeBuilder(&api).build(root);
    DeviceBase* e1 = childOf(root, "E1");
    DeviceBase* e2 = childOf(root, "E2");
    ASSERT_TRUE(e1 != nullptr && e2 != nullptr);
    DeviceBase* sep = childOf(*e1, "S");
    ASSERT_NE(nullptr, dynamic_cast<FlashDevice::SEP*>(sep));
    EXPECT_EQ(sep, childOf(*e2, "S"));
    EXPECT_EQ(e2, sep->getParent());
    EXPECT_EQ((std::vector<std::string>{"X"}), builtIds(sep->getAssociates()));
}

// A device listed below two parents (one volume reached through two
// controllers) keeps its first place; the repeat is logged and the rest of
// the tree is built.
TEST(DeviceTreeBuilder, DeviceBelowTwoParentsKeepsTheFirst) {
    struct Case {
        const char* name;
        const char* type;
        bool viaExpanders;
        const char* logged;
        const char* keptPath;
    };
    for (const Case& c :
         {Case{"drive below two controllers", "PhysicalDriveAttrNameType", false,
               "Duplicate Device: /C2/D already in tree @ /C1/D; the first is kept", "/C1/D"},
          Case{"volume below two controllers", "LunAttrNameType", false,
               "Duplicate Device: /C2/D already in tree @ /C1/D; the first is kept", "/C1/D"},
          Case{"one expander below two controllers", "PhysicalDriveAttrNameType", true,
               "Duplicate Device: /C2/X/D already in tree @ /C2/X/D; the first is kept",
               "/C2/X/D"}}) {
        TestStorageApi api;
        addDevice(api, "", "C1", "CtrlAttrNameType");
        addDevice(api, "", "C2", "CtrlAttrNameType");
        if (c.viaExpanders) {
            addDevice(api, "C1", "X", "ExpanderAttrNameType");
            addDevice(api, "C2", "X", "ExpanderAttrNameType");
            addDevice(api, "X", "D", c.type);
        } else {
            addDevice(api, "C1", "D", c.type);
            addDevice(api, "C2", "D", c.type);
        }
        addDevice(api, "C2", "E", "PhysicalDriveAttrNameType");
        LogText log;
        hal::logStream = &log;
        Root root;
        DeviceTreeBuilder(&api).build(root);
        hal::logStream = nullptr;
        const hal::DeviceSet nodes = allNodes(root);
        std::vector<std::string> ids = builtIds(nodes);
        EXPECT_EQ(c.viaExpanders ? (std::vector<std::string>{"C1", "C2", "D", "E", "X"})
                                 : (std::vector<std::string>{"C1", "C2", "D", "E"}),
                  ids)
            << c.name;
        DeviceBase* drive = nullptr;
        for (DeviceBase* node : nodes) {
            if (node->getId() == "D") {
                drive = node;
            }
        }
        ASSERT_NE(nullptr, drive) << c.name;
        EXPECT_EQ(c.keptPath, drive->getPath()) << c.name;
        EXPECT_NE(std::string::npos, log.text.find(c.logged)) << c.name << ": " << log.text;
        // Built again, the same nodes stay.
        DeviceTreeBuilder(&api).build(root);
        EXPECT_EQ(ids, builtIds(allNodes(root))) << c.name;
    }

    // An expander below two controllers without drives is accepted.
    TestStorageApi api;
    addDevice(api, "", "C1", "CtrlAttrNameType");
    addDevice(api, "", "C2", "CtrlAttrNameType");
    addDevice(api, "C1", "X", "ExpanderAttrNameType");
    addDevice(api, "C2", "X", "ExpanderAttrNameType");
    Root root;
    DeviceTreeBuilder(&api).build(root);
    DeviceBase* expander = childOf(*childOf(root, "C2"), "X");
    EXPECT_EQ(expander, childOf(*childOf(root, "C1"), "X"));
    EXPECT_EQ("/C2/X", expander->getPath());
}

TEST(DeviceTreeBuilder, AssociateOnlyDeviceGetsANode) {
    TestStorageApi api;
    addDevice(api, "", "C", "CtrlAttrNameType");
    addDevice(api, "C", "D", "PhysicalDriveAttrNameType");
    api.setType("L", "NonRavelinDriveAttrNameType");
    // Children are asked first: the drive takes L before the controller.
    api.associates["C"] = {"L"};
    api.associates["D"] = {"L"};
    Root root;
    DeviceTreeBuilder(&api).build(root);
    DeviceBase* controller = childOf(root, "C");
    DeviceBase* drive = childOf(*controller, "D");
    ASSERT_EQ(1u, drive->getAssociates().size());
    DeviceBase* associate = *drive->getAssociates().begin();
    EXPECT_EQ("L", associate->getId());
    EXPECT_NE(nullptr, dynamic_cast<FlashDevice::Disk*>(associate));
    EXPECT_EQ(drive, associate->getParent());
    EXPECT_EQ(associate, *controller->getAssociates().begin());
    EXPECT_TRUE(associate->getChildren().empty());
}

TEST(DeviceTreeBuilder, EmptyInterfaceEmptiesTheTree) {
    TestStorageApi api;
    addDevice(api, "", "C", "CtrlAttrNameType");
    addDevice(api, "C", "D", "PhysicalDriveAttrNameType");
    api.setType("P", "PortAttrNameType");
    api.associates[""] = {"P"};
    Root root;
    DeviceTreeBuilder(&api).build(root);
    EXPECT_EQ(3u, allNodes(root).size());

    TestStorageApi empty;
    DeviceTreeBuilder(&empty).build(root);
    EXPECT_TRUE(root.getChildren().empty());
    EXPECT_TRUE(root.getAssociates().empty());
    EXPECT_EQ(1, empty.callCount("reenumerateAll"));
}

// A build that throws leaves the nodes linked so far below the root and frees
// every other node it made or kept: old nodes of this interface not reached
// yet and old nodes of another interface.
TEST(DeviceTreeBuilder, ThrowMidBuildLeaksNothing) {
    TestStorageApi api, other;
    addDevice(api, "", "A", "CtrlAttrNameType");
    addDevice(api, "A", "A1", "PhysicalDriveAttrNameType");
    addDevice(api, "", "Z", "CtrlAttrNameType");
    addDevice(api, "Z", "Z1", "PhysicalDriveAttrNameType");
    Root root;
    DeviceTreeBuilder(&api).build(root);
    root.addChild(new FlashDevice::Ctrl("OTHER", &other))
        ->addChild(new FlashDevice::Disk("OTHER1", &other));
    DeviceBase* a = childOf(root, "A");

    // Now B lists an expander below itself: the build stops there, with Z
    // and Z1 not reached again.
    addDevice(api, "", "B", "CtrlAttrNameType");
    addDevice(api, "B", "BX", "ExpanderAttrNameType");
    addDevice(api, "BX", "BX", "ExpanderAttrNameType");
    addDevice(api, "B", "B1", "PhysicalDriveAttrNameType");
    EXPECT_THROW(DeviceTreeBuilder(&api).build(root), DeviceBase::RecursiveParentChildException);
    EXPECT_EQ((std::vector<std::string>{"A", "A1", "B", "B1", "BX"}), builtIds(allNodes(root)));
    EXPECT_EQ(a, childOf(root, "A"));

    // A storage API that lists a device below itself ends the build too.
    api.children.clear();
    addDevice(api, "", "A", "CtrlAttrNameType");
    addDevice(api, "A", "X", "ExpanderAttrNameType");
    addDevice(api, "X", "X", "ExpanderAttrNameType");
    addDevice(api, "", "N", "CtrlAttrNameType");
    EXPECT_THROW(DeviceTreeBuilder(&api).build(root), DeviceBase::RecursiveParentChildException);
    EXPECT_EQ((std::vector<std::string>{"A", "X"}), builtIds(allNodes(root)));
    EXPECT_EQ(a, childOf(root, "A"));

    // Expanders that list each other, with a drive: the loop is refused
    // before any path is asked for.
    api.children.clear();
    addDevice(api, "", "A", "CtrlAttrNameType");
    addDevice(api, "A", "X1", "ExpanderAttrNameType");
    addDevice(api, "X1", "X2", "ExpanderAttrNameType");
    addDevice(api, "X2", "X1", "ExpanderAttrNameType");
    addDevice(api, "X1", "D", "PhysicalDriveAttrNameType");
    EXPECT_THROW(DeviceTreeBuilder(&api).build(root), DeviceBase::RecursiveParentChildException);
    EXPECT_EQ((std::vector<std::string>{"A", "D", "X1", "X2"}), builtIds(allNodes(root)));
    EXPECT_EQ("/A/X1/X2", childOf(*childOf(*a, "X1"), "X2")->getPath());
    std::string printed;
    root.printTree(printed);

    // A root with a parent is refused before anything changes.
    FlashDeviceBase holder("H", nullptr);
    DeviceBase* inner = holder.addChild(new FlashDeviceBase("I", nullptr));
    inner->addChild(new FlashDevice::Ctrl("K", &api));
    const std::int32_t reenumerations = api.callCount("reenumerateAll");
    EXPECT_THROW(DeviceTreeBuilder(&api).build(*static_cast<FlashDeviceBase*>(inner)),
                 DeviceBase::NonRootTreeDeleteException);
    EXPECT_EQ((std::vector<std::string>{"K"}), builtIds(inner->getChildren()));
    EXPECT_EQ(reenumerations, api.callCount("reenumerateAll"));
    holder.deleteTree();
}
