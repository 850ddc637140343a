// The device tree that a full discovery builds on the default simulated
// machine, started as the component's storage binding starts the library,
// compared line by line with a golden file: one line per device, "depth
// ATTR_NAME_TYPE ATTR_NAME_UNIQUE_ID", children below their parent. With
// CP_WRITE_GOLDEN=1 in the environment the test writes the files instead
// (see the files' headers).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "os_common/hal/deviceTreeBuilder.h"
#include "os_common/hal/flashDeviceBase.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/hal/storageApiQuor.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/expander.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "projects/ZIVOZUDIZO/schema/server.h"
#include "projects/ZIVOZUDIZO/schema/tapedrive.h"
#include "sim/Machine.h"

#include "tests/projects/ZIVOZUDIZO/operations/operationliststestsupport.h"
#include <nlohmann/json.hpp>

namespace {

using TreeDevicePtr = Common::shared_ptr<Core::Device>;

std::string TreeAttribute(Core::Device& device, const char* name) {
    return device.HasAttribute(name) ? device.GetAttribute(name) : "-";
}

// Pre-order below the device; `objects` gets every device by unique id.
void TreeLines(const TreeDevicePtr& device, int depth, std::vector<std::string>& lines,
               std::map<std::string, Core::Device*>& objects) {
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
        Core::Device& child = **it;
        const std::string id = TreeAttribute(child, "ATTR_NAME_UNIQUE_ID");
        lines.push_back(std::to_string(depth) + " " + TreeAttribute(child, "ATTR_NAME_TYPE") + " " +
                        id);
        objects[id] = &child;
        TreeLines(*it, depth + 1, lines, objects);
    }
}

std::string TreeGoldenPath(const char* name) {
    return std::string(CP_TEST_FIXTURES) + "/discovery/" + name;
}

// The golden file's device lines (its '#' header left out).
std::vector<std::string> TreeReadGolden(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

void TreeWriteGolden(const std::string& path, const std::string& header,
                     const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::trunc);
    out << header;
    for (const std::string& line : lines)
        out << line << '\n';
}

bool TreeWritingGoldens() {
    const char* value = std::getenv("CP_WRITE_GOLDEN");
    return value != nullptr && std::string(value) == "1";
}

const char* const kTreeHeaderCommon =
    "# One line per device of the default simulated machine (sim/machines/default.json)\n"
    "# after a full re-enumeration of the library's root: depth below the root,\n"
    "# ATTR_NAME_TYPE, ATTR_NAME_UNIQUE_ID; children follow their parent.\n"
    "# Regenerate after a deliberate change of the machine or of discovery with\n"
    "#   CP_WRITE_GOLDEN=1 build/native/tests/discovery/test_discovery "
    "--gtest_filter=DefaultTree.*\n"
    "# and review the difference before committing it.\n";

// Two re-enumerations of a fresh root: the first gives the golden lines; the
// second gives the same lines and keeps every device object, as a caller
// holding one expects.
void TreeCheckAgainstGolden(const char* goldenName, const std::string& header) {
    TreeDevicePtr root = Schema::ModRoot::Create();
    Core::Device::ReenumeratePredicate full;
    std::vector<std::string> firstLines;
    std::map<std::string, Core::Device*> firstObjects;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        root->Reenumerate(full);
        std::vector<std::string> lines;
        std::map<std::string, Core::Device*> objects;
        TreeLines(root, 0, lines, objects);
        if (pass == 0) {
            if (TreeWritingGoldens())
                TreeWriteGolden(TreeGoldenPath(goldenName), header, lines);
            EXPECT_EQ(TreeReadGolden(TreeGoldenPath(goldenName)), lines);
            // Every line names a device of its own.
            EXPECT_EQ(lines.size(), objects.size());
            firstLines = lines;
            firstObjects = objects;
            continue;
        }
        EXPECT_EQ(firstLines, lines);
        ASSERT_EQ(firstObjects.size(), objects.size());
        for (const auto& object : firstObjects)
            EXPECT_EQ(object.second, objects[object.first]) << object.first;
    }
}

class DefaultTree : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Machine::load(std::string(CP_SOURCE_DIR) + "/sim/machines/default.json");
        CommandCache::ResetForTesting();
        // As the storage binding starts the library: registrations and its
        // enable pairs.
        hal::StorageApiQuor::configureLibrary();
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
};

TEST_F(DefaultTree, TheBindingsOperationsFindEveryDeviceKind) {
    TreeCheckAgainstGolden("default-tree.txt",
                           std::string(kTreeHeaderCommon) +
                               "# The library started as the storage binding starts it.\n");
}

TEST_F(DefaultTree, EveryDiscoveryPairAddsServerSlotsPhysTasksAndProcessors) {
    OperationListsTest::KeptOperationLists kept;
    kept.Keep<Schema::ModRoot>();
    kept.Keep<Schema::Server>();
    kept.Keep<Schema::ArrayController>();
    kept.Keep<Schema::Expander>();
    kept.Keep<Schema::PhysicalDrive>();
    kept.Keep<Schema::TapeDrive>();
    kept.Keep<Schema::SEP>();
    for (const auto& pair : OperationListsTest::kBindingLeftOffDiscoveryPairs)
        Core::EnableOperation(pair[0], pair[1]);
    TreeCheckAgainstGolden(
        "default-tree-all.txt",
        std::string(kTreeHeaderCommon) +
            "# The library started as the storage binding starts it, then every other\n"
            "# registered discovery pair enabled.\n");
}

// ---- one external volume reached through two controllers ------------------

struct EngineRoot : hal::FlashDeviceBase {
    EngineRoot() : hal::FlashDeviceBase(std::string(), nullptr) {}
    ~EngineRoot() override { deleteTree(); }
};

using EngineApi = hal::StorageApiExtension<hal::StorageApiQuor>;

// The ids of the engine's tree, as the installer builds it, on that machine.
std::set<std::string> EngineTreeIds(const std::string& machine, std::size_t& controllers) {
    sim::Machine::load(machine);
    CommandCache::ResetForTesting();
    std::set<std::string> ids;
    controllers = 0;
    {
        EngineRoot root;
        hal::DeviceTreeBuilder(EngineApi::getInstance()).build(root);
        hal::DeviceSet nodes;
        root.collectNodes(nodes);
        for (const hal::DeviceBase* node : nodes) {
            ids.insert(node->getId());
            if (node->isOfType(hal::DeviceBase::Controller))
                ++controllers;
        }
    }
    EngineApi::deleteInstance();
    CommandCache::ResetForTesting();
    sim::Machine::unload();
    return ids;
}

// The default machine and a copy with a second controller that reaches the
// default controller's external volume (a multi-path link): the copy's
// inventory has every device of the default one and the second controller.
TEST(TwoPathMachine, EveryDeviceOfBothControllersIsListed) {
    namespace fs = std::filesystem;
    const std::string source = std::string(CP_SOURCE_DIR) + "/sim/machines/default.json";
    nlohmann::json machine;
    std::ifstream(source) >> machine;
    machine["name"] = "two-paths";
    nlohmann::json node = machine["pnp"]["devices"][0];
    std::string instance = node["instanceId"].get<std::string>();
    node["instanceId"] = instance.substr(0, instance.size() - 4) + "0090";
    node["location"] = "PCI bus 9, device 0, function 0";
    node["uiNumber"] = 9;
    node["interfaces"] = {"\\\\.\\Scsi8:"};
    machine["pnp"]["devices"].push_back(node);
    nlohmann::json second;
    second["path"] = "\\\\.\\Scsi8:";
    second["interfaces"] = {"ciss", "csmi-vendor"};
    // Its driver reports it healthy, as the first one's does.
    second["csmi"] = machine["adapters"][0]["csmi"];
    second["csmi"]["serialNumber"] = "SIM0000C0009";
    second["csmi"]["slot"] = 9;
    second["csmi"]["pci"]["bus"] = 9;
    // The same kind of controller, with no drives or boxes of its own.
    second["controller"] = machine["adapters"][0]["controller"];
    second["controller"].erase("boxes");
    second["controller"]["identify"]["physicalDriveCount"] = 0;
    second["devices"] = nlohmann::json::array();
    nlohmann::json shared;
    for (const nlohmann::json& logical : machine["adapters"][0]["logicalDevices"])
        if (logical.value("external", false))
            shared = logical;
    ASSERT_TRUE(shared.is_object()) << "the default machine has no external volume";
    second["logicalDevices"] = {shared};
    machine["adapters"].push_back(second);
    const fs::path folder = fs::path(testing::TempDir()) / "cp-two-path-machine";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string copy = (folder / "machine.json").string();
    std::ofstream(copy) << machine.dump(1);

    std::size_t defaultControllers = 0, twoPathControllers = 0;
    const std::set<std::string> alone = EngineTreeIds(source, defaultControllers);
    std::set<std::string> both;
    ASSERT_NO_THROW(both = EngineTreeIds(copy, twoPathControllers));
    for (const std::string& id : alone)
        EXPECT_EQ(1u, both.count(id)) << id;
    EXPECT_EQ(defaultControllers + 1, twoPathControllers);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace
