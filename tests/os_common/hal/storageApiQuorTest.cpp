/*
 * Tests the hal::StorageApiQuor binding: how it translates attribute names, which library
 * operations it enables at start-up, how it re-enumerates and refreshes by id, how it resets
 * generic adapters, and how it answers tree queries through its id index. The tests build small
 * device trees from QuorNode, whose Reenumerate, Refresh and Reset only count calls. They hand the
 * tree's root to QuorBinding, which also exposes findDevice and resetGenericHbas. LibraryBinding
 * is built without a root and so reads the library's own shared root. LockIsFree probes the
 * binding's lock from a second thread after calls that throw or rebuild the index.
 */
#include "os_common/hal/storageApiQuor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/drivecage.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"

namespace {

namespace Names = Interface::QUORMod;
using DevicePtr = Common::shared_ptr<Core::Device>;

// A library device whose key is its id and whose tree calls only count: the
// tree a test builds stays as built whatever the binding asks the library to
// do with it.
class QuorNode : public Core::DeviceComposite, public DeviceOperationRegistry<QuorNode> {
public:
    // Each map entry becomes a library attribute; std::map iterates in key order, so attributes
    // are set sorted by name.
    QuorNode(std::string deviceId, const std::map<std::string, std::string>& attributes)
        : id(std::move(deviceId)) {
        for (const auto& attribute : attributes) {
            SetAttribute(Core::Attribute(attribute.first, Core::AttributeValue(attribute.second)));
        }
    }
    // Copies the composite and the id, but the registry base is default-constructed, and the
    // counters are not copied, so they restart at zero.
    QuorNode(const QuorNode& other)
        : Core::DeviceComposite(other), DeviceOperationRegistry<QuorNode>(), id(other.id) {}

    // The key is the bare id, so lookups by id such as findDevice, deviceExists and getAttribute
    // match the text given to MakeNode.
    std::string GetKey() override { return id; }
    // The clone goes through the copy constructor, so its call counters start at zero rather than
    // carrying the original's counts.
    DevicePtr Clone() override { return DevicePtr(new QuorNode(*this)); }
    // Two devices are the same only when both are QuorNode and their ids are equal; attributes
    // play no part.
    bool IsSameDevice(Core::Device& other) override {
        auto* same = dynamic_cast<QuorNode*>(&other);
        return same != nullptr && same->id == id;
    }
    // Refuses every visitor with a not-reachable status, so no visitor-driven library operation
    // touches a test tree.
    Core::OperationReturn Accept(Core::VisitorDevice&) override {
        return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    }
    // Counts the call and returns an empty list; the tree keeps exactly the children the test
    // added.
    Core::ReturnList Reenumerate(ReenumeratePredicate&) override {
        ++reenumerations;
        return Core::ReturnList();
    }
    Core::ReturnList Refresh() override {
        ++refreshes;
        return Core::ReturnList();
    }
    Core::ReturnList Reset() override {
        ++resets;
        return Core::ReturnList();
    }

    std::string id;
    // Number of Reenumerate calls on this node; tests compare exact totals, so each extra call by
    // the binding shows up.
    int reenumerations = 0;
    int refreshes = 0;
    int resets = 0;
};

// Creates a node with no parent; callers attach it with AddNode or pass it as a root.
Common::shared_ptr<QuorNode> MakeNode(const std::string& id,
                                      const std::map<std::string, std::string>& attributes = {}) {
    return Common::shared_ptr<QuorNode>(new QuorNode(id, attributes));
}

Common::shared_ptr<QuorNode> AddNode(const Common::shared_ptr<QuorNode>& parent,
                                     const std::string& id,
                                     const std::map<std::string, std::string>& attributes = {}) {
    Common::shared_ptr<QuorNode> child = MakeNode(id, attributes);
    // A rejected add fails the test, naming the id, but the child is still returned so the test
    // can go on.
    EXPECT_TRUE(parent->AddDevice(child)) << id;
    return child;
}

// The binding over a root the test built.
class QuorBinding : public hal::StorageApiQuor {
public:
    // The given root becomes the tree every query and refresh of this binding works on.
    explicit QuorBinding(DevicePtr libraryRoot) : hal::StorageApiQuor(libraryRoot) {}
    using hal::StorageApiQuor::findDevice;
    using hal::StorageApiQuor::resetGenericHbas;
};

// The binding over the library's own root.
class LibraryBinding : public hal::StorageApiQuor {
public:
    using hal::StorageApiQuor::getRoot;
};

std::string Translate(const hal::StorageApiQuor& api, const std::string& name) {
    // Wrapper that lets a const binding be passed to translateName.
    return api.translateName(name);
}

// Whether another thread can take the storage API's lock right now.
bool LockIsFree(hal::StorageApiQuor& api) {
    // A separate thread takes and releases the lock; if the lock is still held, that thread blocks
    // inside lock().
    auto taken = std::async(std::launch::async, [&api] {
        api.lock();
        api.unlock();
    });
    // Returns true only if the thread finished within ten seconds, meaning it took and released
    // the lock.
    return taken.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// Type value of the fixture's two drives; the type searches in the query tests match on this exact
// text.
const char* const DriveType = "ATTR_VALUE_TYPE_PHYSICAL_DRIVE";

// ---- the vocabulary ---------------------------------------------------------

TEST(VocabularyMap, TranslatesEngineNamesAndLeavesOthersAlone) {
    QuorBinding api(MakeNode("root"));
    // Pins the table at 307 entries, so adding or dropping a name fails here.
    EXPECT_EQ(307u, api.getNameMap().size());

    // A translated identifier keeps its text; the map reaches the library.
    EXPECT_EQ("::hal::STORAGE_API::CtrlAttrSlot", api.CtrlAttrSlot);
    // The map is keyed by the identifier's own text, so passing the member or the literal gives
    // the same result.
    EXPECT_EQ("ATTR_NAME_SLOT", Translate(api, api.CtrlAttrSlot));
    EXPECT_EQ("ATTR_NAME_SLOT", Translate(api, "::hal::STORAGE_API::CtrlAttrSlot"));
    // A replaced identifier holds the library's text, which maps to itself.
    EXPECT_EQ("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", api.CtrlAttrNameType);
    EXPECT_EQ("ATTR_NAME_TYPE", api.AttrType);
    EXPECT_EQ("ATTR_NAME_NVME_FIRMWARE_SLOT", api.PhysicalDriveAttrNameNvmeFwSlot);
    // Every library name of the table comes back as itself.
    for (const auto& entry : api.getNameMap()) {
        // Library names map to themselves, so translating a name that is already translated does
        // not change it.
        EXPECT_EQ(entry.second, Translate(api, entry.second)) << entry.first;
        EXPECT_FALSE(entry.second.empty()) << entry.first;
    }
    // Texts that are not keys come back unchanged.
    for (const std::string text :
         {"::hal::STORAGE_API::CtrlAttrState", "::hal::STORAGE_API::CtrlAttr4KiBZorid",
          "ATTR_NAME_NOT_IN_THE_TABLE", "::hal::storage_api::CtrlAttrSlot", ""}) {
        // The lookup is exact: the lowercase namespace misses the key, and the empty string also
        // comes back unchanged.
        EXPECT_EQ(text, Translate(api, text)) << text;
    }
}

TEST(VocabularyMap, SharedNamesTypesAndValues) {
    QuorBinding api(MakeNode("root"));
    for (const std::string* status :
         {&api.CtrlAttrStatus, &api.HbaAttrStatus, &api.DriveCageAttrStatus,
          &api.ExpanderAttrStatus, &api.EnclosureAttrStatus, &api.SEPAttrStatus,
          &api.ArrayAttrStatus, &api.LunAttrStatus, &api.PhysicalDriveAttrStatus}) {
        // Nine per-class status identifiers all collapse to one library attribute name.
        EXPECT_EQ("ATTR_NAME_STATUS", Translate(api, *status)) << *status;
    }
    for (const std::string* ok :
         {&api.CtrlAttrStatusValueOk, &api.HbaAttrStatusValueOk, &api.DriveCageAttrStatusValueOk,
          &api.ExpanderAttrStatusValueOk, &api.EnclosureAttrStatusValueOk,
          &api.SEPAttrStatusValueOk, &api.ArrayAttrStatusValueOk, &api.LunAttrStatusValueOk,
          &api.PhysicalDriveAttrStatusValueOk}) {
        // The OK values already hold the library's value text, so they need no translation.
        EXPECT_EQ("ATTR_VALUE_STATUS_OK", *ok);
    }
    EXPECT_EQ("ATTR_VALUE_CACHE_STATUS_OK", api.CtrlCacheAttrStatusValueOk);

    // The four type attributes read as their classes' type values.
    const std::vector<std::pair<const std::string*, const std::string*>> types = {
        {&api.ArrayAttrType, &api.ArrayAttrNameType},
        {&api.LunAttrType, &api.LunAttrNameType},
        {&api.MirrorGroupAttrType, &api.MirrorGroupAttrNameType},
        {&api.ParityGroupAttrType, &api.ParityGroupAttrNameType},
    };
    for (const auto& type : types) {
        // For example, ArrayAttrType translates to the text held in ArrayAttrNameType, the value
        // that type attribute takes on an array.
        EXPECT_EQ(*type.second, Translate(api, *type.first)) << *type.first;
    }
    EXPECT_EQ("ATTR_VALUE_TYPE_LOGICAL_DRIVE", api.LunAttrNameType);
    EXPECT_EQ("ATTR_VALUE_ADAPTER_TYPE_RAVELIN", api.HbaAttrAdapterTypeValueRavelin);
    EXPECT_EQ("ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA", api.HbaAttrAdapterTypeValueGeneric);
    EXPECT_EQ("ATTR_NAME_ADAPTER_TYPE", Translate(api, api.HbaAttrAdapterType));

    // The XML matcher's short names: the library name where there is one.
    const hal::StorageApiInterface::SymbolTable& symbols = api.getSymbolTable();
    // The table maps short names without the namespace prefix; where no library name exists, as in
    // the two checks below, the entry holds the engine identifier's full text.
    EXPECT_EQ("ATTR_NAME_SLOT", symbols.at("CtrlAttrSlot"));
    EXPECT_EQ("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", symbols.at("CtrlAttrNameType"));
    EXPECT_EQ("::hal::STORAGE_API::CtrlAttrState", symbols.at("CtrlAttrState"));
    EXPECT_EQ("::hal::STORAGE_API::CtrlAttrImmediate", symbols.at("CtrlAttrImmediate"));
}

TEST(VocabularyMap, ExternalIdentifiersAreTheMarkedOnes) {
    QuorBinding api(MakeNode("root"));
    unsigned int external = 0;
    // Walks every short name the interface declares, marked and unmarked alike.
    for (const std::string& shortName : hal::StorageApiInterface::shortNames()) {
        const std::string text = hal::StorageApiInterface::attributeName(shortName);
        const bool marked = hal::StorageApiInterface::isExternalShortName(shortName);
        // No external identifier is replaced, so each still holds this text.
        EXPECT_EQ(marked, api.isExternalAttribute(text)) << shortName;
        EXPECT_EQ(!marked, api.isNativeAttribute(text)) << shortName;
        external += marked ? 1 : 0;
    }
    // Pins the number of marked short names at 26.
    EXPECT_EQ(26u, external);
    // The controller's 4 KiB packet flag comes from the engine's own fetch, not
    // from the library, which has no such attribute.
    EXPECT_TRUE(api.isExternalAttribute(api.CtrlAttr4KiBZorid));
    // External although it also has a library name; the library name is not.
    EXPECT_TRUE(api.isExternalAttribute(api.PhysicalDriveAttrFirmware));
    // Only the engine identifier counts as external; neither its library name nor a different-case
    // spelling does, and neither does the empty string.
    EXPECT_FALSE(api.isExternalAttribute("ATTR_NAME_FIRMWARE_REVISION"));
    EXPECT_FALSE(api.isExternalAttribute("::hal::STORAGE_API::physicalDriveAttrFirmware"));
    EXPECT_FALSE(api.isExternalAttribute(""));
}

// ---- start-up ----------------------------------------------------------------

// A small tree for the queries: a controller with two enclosures and a drive
// (a second drive below one enclosure), an adapter, one association.
class StorageApiQuor : public ::testing::Test {
protected:
    // Tree built: root has ctrl and hba; ctrl has encB, drv1 and encA in that order; encB has
    // drv2.
    void SetUp() override {
        root = MakeNode("root");
        // Ids chosen so that child order and byte order differ.
        controller =
            AddNode(root, "ctrl", {{Names::ATTR_NAME_TYPE, "CTRL"}, {"ATTR_NAME_SLOT", " 3 "}});
        // The slot value carries spaces; the query test reads it back as "3", so attribute values
        // come back trimmed.
        enclosureB = AddNode(controller, "encB", {{Names::ATTR_NAME_TYPE, "ENCL"}});
        drive = AddNode(controller, "drv1", {{Names::ATTR_NAME_TYPE, DriveType}});
        enclosureA = AddNode(controller, "encA", {{Names::ATTR_NAME_TYPE, "ENCL"}});
        deepDrive = AddNode(enclosureB, "drv2", {{Names::ATTR_NAME_TYPE, DriveType}});
        AddNode(root, "hba", {{Names::ATTR_NAME_TYPE, "HBA"}});
        // The association lists drv2 and ctrl itself, and it is attached only to ctrl, so drv2
        // itself has no association.
        Common::shared_ptr<Core::DeviceAssociation> link(new Core::DeviceAssociation("TEST_LINK"));
        link->AddDevice(deepDrive);
        link->AddDevice(controller);
        controller->AddAssociation(link);
        // The binding is created last, so the tree is complete when the binding receives it.
        api.reset(new QuorBinding(root));
    }

    // Kept so the tests can cut devices out of the tree directly and compare pointers with what
    // the binding returns.
    Common::shared_ptr<QuorNode> root, controller, enclosureA, enclosureB, drive, deepDrive;
    std::unique_ptr<QuorBinding> api;
};

TEST_F(StorageApiQuor, StartEnablesTheOperationsAndKeepsOneRoot) {
    // Built with no root, so the library starts and its own root is used.
    LibraryBinding first;
    // Pairs each schema class's operation list with the names that start-up must leave enabled
    // there.
    const std::vector<std::pair<Core::OperationList*, std::vector<std::string>>> enabled = {
        {&DeviceOperationRegistry<Schema::ModRoot>::List(),
         {"OPERATION_DISCOVER_ARRAY_CONTROLLERS", "OPERATION_DISCOVER_HOST_BUS_ADAPTERS",
          "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY"}},
        {&DeviceOperationRegistry<Schema::ArrayController>::List(),
         {"OPERATION_READ_ARRAY_CONTROLLER_INFO",
          "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE",
          "OPERATION_DISCOVER_STORAGE_ENCLOSURES", "OPERATION_DISCOVER_ARRAYS",
          "OPERATION_DISCOVER_EXPANDERS", "OPERATION_DISCOVER_PHYSICAL_DRIVES",
          "OPERATION_DISCOVER_PORTS", "OPERATION_READ_BMIC_COMMAND", "OPERATION_WRITE_BMIC_COMMAND",
          "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE", "OPERATION_WRITE_FLASH_SEP_FIRMWARE",
          "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE", "OPERATION_WRITE_SCSI_COMMAND",
          "OPERATION_REQUERY_PHYSICAL_DEVICE"}},
        {&DeviceOperationRegistry<Schema::HostBusAdapter>::List(),
         {"OPERATION_DISCOVER_STORAGE_ENCLOSURES", "OPERATION_DISCOVER_NON_RAVELIN_PHYSICAL_DRIVES",
          "OPERATION_WRITE_FLASH_SEP_FIRMWARE"}},
        {&DeviceOperationRegistry<Schema::Port>::List(), {"OPERATION_ASSOCIATION_PORT_DEVICE"}},
        {&DeviceOperationRegistry<Schema::StorageEnclosure>::List(),
         {"OPERATION_DISCOVER_SEPS", "OPERATION_DISCOVER_EXPANDERS",
          "OPERATION_DISCOVER_DRIVE_CAGES", "OPERATION_DISCOVER_NON_RAVELIN_PHYSICAL_DRIVES"}},
        {&DeviceOperationRegistry<Schema::DriveCage>::List(),
         {"OPERATION_DISCOVER_PHYSICAL_DRIVES"}},
        {&DeviceOperationRegistry<Schema::PhysicalDrive>::List(),
         {"OPERATION_READ_PHYSICAL_DRIVE_INFO", "OPERATION_READ_EXTENDED_INFO",
          "OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE", "OPERATION_READ_SCSI_COMMAND",
          "OPERATION_WRITE_SCSI_COMMAND", "OPERATION_SEND_ATA_COMMAND"}},
        {&DeviceOperationRegistry<Schema::NonRavelinPhysicalDrive>::List(),
         {"OPERATION_WRITE_FLASH_PHYSICAL_DRIVE", "OPERATION_WRITE_SCSI_COMMAND",
          "OPERATION_SEND_ATA_COMMAND"}},
        {&DeviceOperationRegistry<Schema::Array>::List(),
         {"OPERATION_READ_ARRAY_INFO", "OPERATION_DISCOVER_LOGICAL_DRIVES",
          "OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE"}},
        {&DeviceOperationRegistry<Schema::LogicalDrive>::List(),
         {"OPERATION_READ_LOGICAL_DRIVE_INFO", "OPERATION_READ_EXPAND_REBUILD_INFO"}},
    };
    std::size_t pairs = 0;
    for (const auto& entry : enabled) {
        for (const std::string& name : entry.second) {
            std::size_t copies = 0;
            // Counts matching names by scanning the whole list, so a name listed twice would show
            // as two copies.
            for (auto it = entry.first->Begin(); it != entry.first->End(); ++it) {
                copies += (*it)->GetOperationName() == name ? 1 : 0;
            }
            // Present, and a second start adds no second copy.
            EXPECT_EQ(1u, copies) << name;
            ++pairs;
        }
    }
    // 3+14+3+1+4+1+6+3+3+2 = 40, which guards against the table above silently losing entries.
    EXPECT_EQ(40u, pairs);
    // Flash operations registered for other uses stay disabled.
    for (auto it = DeviceOperationRegistry<Schema::ArrayController>::List().Begin();
         it != DeviceOperationRegistry<Schema::ArrayController>::List().End(); ++it) {
        EXPECT_NE("OPERATION_WRITE_FLASH_FBWC", (*it)->GetOperationName());
    }

    // The library root exists, and the empty id resolves to it.
    ASSERT_TRUE(first.getRoot());
    EXPECT_TRUE(first.deviceExists(""));
    LibraryBinding second;
    // A second binding sees the same root object, not a new one.
    EXPECT_EQ(first.getRoot().get(), second.getRoot().get());
}

// ---- re-enumeration and refresh ---------------------------------------------

TEST_F(StorageApiQuor, UnknownIdsThrowAndFreeTheLock) {
    // A tree of its own, separate from the fixture's, so the counters start clean.
    Common::shared_ptr<QuorNode> top = MakeNode("top");
    Common::shared_ptr<QuorNode> child = AddNode(top, "C1");
    QuorBinding binding(top);

    // Both entry points are checked with the same unknown id.
    for (const bool reenumerate : {true, false}) {
        try {
            if (reenumerate) {
                binding.reenumerate("nobody");
            } else {
                binding.refresh("nobody");
            }
            // Reached only if the call returned instead of throwing.
            ADD_FAILURE() << "no exception";
        } catch (const hal::StorageApiQuor::FailedInitializeLibraryException& failure) {
            const std::string text = failure.toString();
            // find returning 0 means the message begins with the source path prefix; it must also
            // carry the reason text and contain no tab.
            EXPECT_EQ(0u, text.find("os_common/hal/storageApiQuor:")) << text;
            EXPECT_NE(std::string::npos, text.find("Failed to initialize the ZoroDAZ library"));
            EXPECT_EQ(std::string::npos, text.find('\t')) << text;
        }
        // The lock must be released even though the call threw, or every later call on the binding
        // would block.
        EXPECT_TRUE(LockIsFree(binding));
    }

    // The empty id is the top; a known id is that device.
    binding.reenumerate("");
    binding.refresh("");
    binding.reenumerate("C1");
    binding.refresh("C1");
    // Each call reached its device exactly once: the empty id gave top, and "C1" gave the child.
    EXPECT_EQ(1, top->reenumerations);
    EXPECT_EQ(1, top->refreshes);
    EXPECT_EQ(1, child->reenumerations);
    EXPECT_EQ(1, child->refreshes);
    binding.refreshAll();
    // refreshAll refreshes the top again: 1 + 1 = 2.
    EXPECT_EQ(2, top->refreshes);
}

TEST_F(StorageApiQuor, FullReenumerationResetsGenericAdaptersWithoutSubsystem) {
    const std::string adapterType = "ATTR_NAME_ADAPTER_TYPE";
    const std::string subsystem = "ATTR_NAME_SUBSYSTEM_ID";
    const std::string generic = "ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA";
    struct Case {
        std::string id;
        std::map<std::string, std::string> attributes;
        int resets;
    };
    // Only an adapter type exactly equal to the generic value counts; then the subsystem id must
    // trim to "0", be empty, or be absent. "00" and "0x1234" are compared as text, so they do not
    // qualify, and neither does a longer type or a missing type.
    const std::vector<Case> cases = {
        {"zero", {{adapterType, generic}, {subsystem, "0"}}, 1},
        {"zeroPadded", {{adapterType, generic}, {subsystem, " 0 "}}, 1},
        {"empty", {{adapterType, generic}, {subsystem, ""}}, 1},
        {"absent", {{adapterType, generic}}, 1},
        {"twoZeros", {{adapterType, generic}, {subsystem, "00"}}, 0},
        {"someId", {{adapterType, generic}, {subsystem, "0x1234"}}, 0},
        {"csmi", {{adapterType, "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA"}, {subsystem, "0"}}, 0},
        {"longer", {{adapterType, generic + "_X"}, {subsystem, "0"}}, 0},
        {"noType", {{subsystem, "0"}}, 0},
    };
    Common::shared_ptr<QuorNode> top = MakeNode("top");
    std::vector<Common::shared_ptr<QuorNode>> nodes;
    for (const Case& c : cases) {
        nodes.push_back(AddNode(top, c.id, c.attributes));
    }
    // A qualifying adapter placed below the last top-level child; it is expected to get no reset,
    // so the pass does not reach it at that depth.
    Common::shared_ptr<QuorNode> deep =
        AddNode(nodes.back(), "deep", {{adapterType, generic}, {subsystem, "0"}});
    QuorBinding binding(top);

    // Only the full re-enumeration runs the pass.
    binding.reenumerate("");
    binding.refreshAll();
    binding.refresh("zero");
    for (const auto& node : nodes) {
        EXPECT_EQ(0, node->resets) << node->id;
    }
    binding.reenumerateAll();
    // One count from reenumerate("") plus one from reenumerateAll.
    EXPECT_EQ(2, top->reenumerations);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].resets, nodes[i]->resets) << cases[i].id;
    }
    EXPECT_EQ(0, deep->resets);

    // A root with no children: the full pass finds nothing to reset, but the root is still
    // re-enumerated once.
    Common::shared_ptr<QuorNode> bare = MakeNode("bare");
    QuorBinding alone(bare);
    alone.reenumerateAll();
    EXPECT_EQ(1, bare->reenumerations);
}

// ---- queries -------------------------------------------------------------------

TEST_F(StorageApiQuor, ChildrenAssociatesAndAttributes) {
    using IdSet = hal::StorageApiQuor::IdSet;
    // An empty type lists direct children only, so drv2 under encB is missing; the result is a
    // set, so order of addition does not matter.
    EXPECT_EQ((IdSet{"drv1", "encA", "encB"}), api->getChildren("ctrl", ""));
    EXPECT_EQ((IdSet{"ctrl", "hba"}), api->getChildren("", ""));
    // A type search goes to any depth and includes the device itself.
    EXPECT_EQ((IdSet{"drv1", "drv2"}), api->getChildren("", DriveType));
    // drv2 matches its own type, so it is its own only result.
    EXPECT_EQ((IdSet{"drv2"}), api->getChildren("drv2", DriveType));
    EXPECT_EQ((IdSet{"encA", "encB"}), api->getChildren("ctrl", "ENCL"));
    // The type text is not translated.
    EXPECT_TRUE(api->getChildren("", api->PhysicalDriveAttrStatus).empty());

    // With an unknown id, both out-parameter forms leave the caller's set exactly as it was.
    IdSet kept{"before"};
    api->getChildren("nobody", "", kept);
    api->getAssociates("nobody", kept);
    EXPECT_EQ(IdSet{"before"}, kept);
    EXPECT_TRUE(api->getChildren("nobody", "").empty());

    // The device's own id is kept when its association names it.
    EXPECT_EQ((IdSet{"ctrl", "drv2"}), api->getAssociates("ctrl"));
    // drv1 belongs to no association.
    EXPECT_TRUE(api->getAssociates("drv1").empty());

    // The engine identifier is translated before lookup, and the padded value comes back trimmed.
    EXPECT_EQ("3", api->getAttribute("ctrl", api->CtrlAttrSlot));
    EXPECT_EQ("3", api->getAttribute("ctrl", "ATTR_NAME_SLOT"));
    EXPECT_EQ("CTRL", api->getAttribute("ctrl", api->AttrType));
    // A missing attribute and an unknown device both give the empty string rather than throwing.
    EXPECT_EQ("", api->getAttribute("ctrl", "ATTR_NAME_NOT_THERE"));
    EXPECT_EQ("", api->getAttribute("nobody", api->CtrlAttrSlot));
    EXPECT_TRUE(api->deviceExists(""));
    EXPECT_TRUE(api->deviceExists("drv2"));
    EXPECT_FALSE(api->deviceExists("nobody"));
}

// The id index answers only for devices still in the tree under that id, and
// devices that came after it was taken are still found.
TEST_F(StorageApiQuor, IndexFollowsTheTree) {
    // findDevice returns the very object in the tree, not a clone.
    EXPECT_EQ(drive.get(), api->findDevice("drv1").get());

    // Removed without a re-enumeration: the index must not answer for it.
    controller->RemoveDevice(drive);
    EXPECT_FALSE(api->deviceExists("drv1"));
    EXPECT_EQ("", api->getAttribute("drv1", api->AttrType));
    EXPECT_FALSE(api->getChildren("", DriveType).count("drv1"));

    // Added below a device without a re-enumeration: found by the search.
    Common::shared_ptr<QuorNode> late = AddNode(enclosureA, "late", {{"ATTR_NAME_SLOT", "9"}});
    // Found although the index was taken before it was added, because the search reaches the new
    // node through its parent.
    EXPECT_EQ(late.get(), api->findDevice("late").get());
    EXPECT_EQ("9", api->getAttribute("late", api->CtrlAttrSlot));

    // Gone from below a grandparent the index also knows.
    enclosureB->RemoveDevice(deepDrive);
    EXPECT_FALSE(api->deviceExists("drv2"));

    // A refresh takes the index again from the tree as it is.
    api->refreshAll();
    // The index rebuilt by refreshAll keeps the tree's current contents: drv1 stays gone and late
    // is now present.
    EXPECT_FALSE(api->deviceExists("drv1"));
    EXPECT_TRUE(api->deviceExists("late"));
    // The lock is free again after the rebuild.
    EXPECT_TRUE(LockIsFree(*api));
}

} // namespace
