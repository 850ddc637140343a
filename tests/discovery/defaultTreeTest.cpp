// The device tree that a full discovery builds on the default simulated
// machine, started as the component's storage binding starts the library,
// compared line by line with a golden file: one line per device, "depth
// ATTR_NAME_TYPE ATTR_NAME_UNIQUE_ID", children below their parent. With
// CP_WRITE_GOLDEN=1 in the environment the test writes the files instead
// (see the files' headers).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// Devices whose rediscovered object is attached anew, the earlier one
// removed (their identity is their full key, which a new object has only
// once attached): they keep their ids, not their objects, and come back after
// their siblings that were kept.
bool TreeReplacedOnRediscovery(const std::string& line) {
    for (const char* type :
         {" ATTR_VALUE_TYPE_TASK ", " ATTR_VALUE_TYPE_SENSOR ", " ATTR_VALUE_TYPE_UBM_BACKPLANE "})
        if (line.find(type) != std::string::npos)
            return true;
    return false;
}

// Two re-enumerations of a fresh root: the first gives the golden lines; the
// second gives the same lines and keeps every device object, but for the
// devices replaced on rediscovery, which may only move.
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
        std::vector<std::string> kept, keptBefore, replaced, replacedBefore;
        for (const std::string& line : lines)
            (TreeReplacedOnRediscovery(line) ? replaced : kept).push_back(line);
        for (const std::string& line : firstLines)
            (TreeReplacedOnRediscovery(line) ? replacedBefore : keptBefore).push_back(line);
        EXPECT_EQ(keptBefore, kept);
        std::sort(replaced.begin(), replaced.end());
        std::sort(replacedBefore.begin(), replacedBefore.end());
        EXPECT_EQ(replacedBefore, replaced);
        ASSERT_EQ(firstObjects.size(), objects.size());
        for (const std::string& line : keptBefore) {
            const std::string id = line.substr(line.find(' ', line.find(' ') + 1) + 1);
            EXPECT_EQ(firstObjects[id], objects[id]) << id;
        }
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

} // namespace
