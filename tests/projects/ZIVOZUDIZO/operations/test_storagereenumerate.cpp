/*
 * Exercises WriteStorageReenumerate on one array controller under each scope argument: none,
 * default and a literal ALL value rebuild everything; logical runs the array chain; physical runs
 * the controller reads and the enclosure chain. SetUp saves and empties four device classes'
 * operation registries. It fills them with scripted operations that build devices from
 * gConfiguration and log their names in gRuns, runs one full re-enumeration and clears the log.
 * Tests change gConfiguration, re-enumerate and compare Shape() and Runs(). TearDown restores the
 * registries. All this state is global, shared by every test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/writestoragereenumerate.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "tests/projects/ZIVOZUDIZO/operations/settingstestsupport.h"

// The discovery of arrays, logical drives and enclosures is stood in for by
// scripted operations put into the device classes' registries: each reports
// the devices of the current configuration and records that it ran.

namespace {

using namespace SettingsTest;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace AR = Interface::ZivozudIzo::Array;
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace SE = Interface::ZivozudIzo::StorageEnclosure;
namespace PT = Interface::PassThru;
namespace QM = Interface::QUORMod;

// What the controller reports.
struct Configuration {
    // A std::map, so arrays are discovered in array-number order. Each value lists that array's
    // logical drive numbers.
    std::map<std::uint16_t, std::vector<std::uint16_t>> arrays; // array number -> logical drives
    std::vector<std::string> enclosures;
    // Makes the enclosure discovery report failure without adding devices.
    bool enclosureDiscoveryFails = false;
    // Makes the controller info read report failure.
    bool controllerReadFails = false;
};

// Read by the scripted operations and replaced with defaults in each SetUp.
Configuration gConfiguration;
std::vector<std::string> gRuns; // operation names in the order they ran

// Counts the entries in gRuns equal to name.
int Runs(const std::string& name) {
    int n = 0;
    for (const std::string& run : gRuns) {
        n += run == name ? 1 : 0;
    }
    return n;
}

// Takes its name, category and body from the constructor, so one class can take the place of each
// registered operation. Every visit logs the name first, then maps the body's bool to a success or
// failure status.
class ScriptedOperation : public Core::DeviceOperation {
public:
    using Body = std::function<bool(Core::Device&)>;
    ScriptedOperation(const std::string& operationName, int operationCategory, Body work)
        : Core::DeviceOperation(7), name(operationName), category(operationCategory),
          body(std::move(work)) {}
    Core::OperationReturn visit(Core::Device& device) override {
        gRuns.push_back(name);
        return Core::OperationReturn(body(device) ? QM::ATTR_VALUE_STATUS_SUCCESS
                                                  : QM::ATTR_VALUE_STATUS_FAILURE);
    }
    std::string GetOperationName() override { return name; }
    int GetCategory() override { return category; }

private:
    std::string name;
    int category;
    Body body;
};

OperationPtr Scripted(const std::string& name, int category, ScriptedOperation::Body body) {
    return OperationPtr(new ScriptedOperation(name, category, std::move(body)));
}

PhysicalDriveMap DataDrive(unsigned drive) {
    PhysicalDriveMap map;
    // Sets only the bit for drive: byte drive/8, bit drive%8. For example, drive 9 sets byte 1 to
    // 0x02.
    map.GetData()[drive / 8] |= static_cast<unsigned char>(1u << (drive % 8));
    return map;
}

// Adds one Array per configured number, each with a data map holding only drive number + 1, and
// always succeeds.
bool DiscoverArrays(Core::Device& controller) {
    for (const auto& array : gConfiguration.arrays) {
        controller.AddDevice(DevicePtr(
            new Schema::Array(array.first, LogicalDriveMap(), DataDrive(array.first + 1u),
                              PhysicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
                              PhysicalDriveMap(), Schema::Array::AddressList(), 1, false)));
    }
    return true;
}

bool DiscoverLogicalDrives(Core::Device& device) {
    // A dynamic_cast on a reference throws std::bad_cast for any other device; this body is
    // registered only for arrays.
    auto& array = dynamic_cast<Schema::Array&>(device);
    auto it = gConfiguration.arrays.find(array.GetArrayNumber());
    // An array number no longer configured adds no drives but still succeeds, which leaves a kept
    // array empty, as in "A1()".
    if (it != gConfiguration.arrays.end()) {
        for (std::uint16_t number : it->second) {
            device.AddDevice(DevicePtr(new Schema::LogicalDrive(number, "ld")));
        }
    }
    return true;
}

// Boxes are numbered from 1 in configured order. The identity string is passed as both string
// arguments, and Shape() reads it back as the serial number.
bool DiscoverEnclosures(Core::Device& controller) {
    if (gConfiguration.enclosureDiscoveryFails) {
        return false;
    }
    unsigned char box = 1;
    for (const std::string& identity : gConfiguration.enclosures) {
        controller.AddDevice(DevicePtr(new Schema::StorageEnclosure(box++, identity, identity)));
    }
    return true;
}

using Registries = std::vector<std::pair<Core::OperationList*, Core::OperationList>>;

class StorageReenumerate : public ::testing::Test {
protected:
    void SetUp() override {
        for (Core::OperationList* list :
             {&DeviceOperationRegistry<Schema::ArrayController>::List(),
              &DeviceOperationRegistry<Schema::Array>::List(),
              &DeviceOperationRegistry<Schema::LogicalDrive>::List(),
              &DeviceOperationRegistry<Schema::StorageEnclosure>::List()}) {
            // Each list is copied before clearing, so TearDown can restore it even after a test
            // erases entries.
            saved.push_back({list, *list});
            list->clear();
        }
        // WriteStorageReenumerate is registered too, so the controller offers it. Tests check this
        // after each run.
        auto& controllers = DeviceOperationRegistry<Schema::ArrayController>::List();
        controllers.PushBack(
            Scripted(AC::OPERATION_READ_ARRAY_CONTROLLER_INFO, 0,
                     [](Core::Device&) { return !gConfiguration.controllerReadFails; }));
        controllers.PushBack(
            Scripted(AC::OPERATION_DISCOVER_PORTS, 2, [](Core::Device&) { return true; }));
        controllers.PushBack(
            Scripted(AC::OPERATION_DISCOVER_STORAGE_ENCLOSURES, 2, &DiscoverEnclosures));
        controllers.PushBack(Scripted(AC::OPERATION_DISCOVER_ARRAYS, 2, &DiscoverArrays));
        controllers.PushBack(Make<Operations::WriteStorageReenumerate>());
        DeviceOperationRegistry<Schema::Array>::List().PushBack(
            Scripted(AR::OPERATION_DISCOVER_LOGICAL_DRIVES, 2, &DiscoverLogicalDrives));
        DeviceOperationRegistry<Schema::LogicalDrive>::List().PushBack(
            Scripted(LD::OPERATION_READ_LOGICAL_DRIVE_INFO, 0, [](Core::Device&) { return true; }));
        auto& enclosures = DeviceOperationRegistry<Schema::StorageEnclosure>::List();
        enclosures.PushBack(Scripted(SE::OPERATION_READ_STORAGE_ENCLOSURE_INFO, 0,
                                     [](Core::Device&) { return true; }));
        enclosures.PushBack(
            Scripted(SE::OPERATION_WRITE_DEVICE_BLINK, 1, [](Core::Device&) { return true; }));

        gConfiguration = Configuration();
        gConfiguration.arrays = {{0, {0, 1}}, {1, {2}}};
        gConfiguration.enclosures = {"ENCLOSURE-A"};
        root->AddDevice(DevicePtr(new Schema::ArrayController("ctl", 32, 128, "K")));
        // The root's only child is the controller just added.
        controller = *root->ChildrenBegin();
        // An OK status is what the re-enumeration filter requires, as SchemaAndFilter shows.
        controller->SetAttribute(
            Core::Attribute(AC::ATTR_NAME_STATUS, Core::AttributeValue(AC::ATTR_VALUE_STATUS_OK)));
        // The first full re-enumeration builds the tree.
        ASSERT_TRUE(Reenumerate(nullptr).IsSuccess());
        // Enclosure first, then arrays 0 and 1 with their drives.
        ASSERT_EQ(Shape(), "ENCLOSURE-A A0(0 1) A1(2)");
        // Cleared so each test counts only its own runs.
        gRuns.clear();
    }
    void TearDown() override {
        for (auto& entry : saved) {
            *entry.first = entry.second;
        }
        gRuns.clear();
    }

    // Performs the operation on the controller on a thread of its own: a
    // scope that deadlocks fails the run instead of hanging it.
    Core::OperationReturn Reenumerate(const char* scope) {
        OperationPtr op = Make<Operations::WriteStorageReenumerate>();
        // A null scope adds no argument at all.
        if (scope != nullptr) {
            op->AddArgument(Core::DeviceOperation::ACTION_VALUE, PT::ATTR_NAME_REENUMERATE_TYPE,
                            Core::AttributeValue(scope));
        }
        std::packaged_task<Core::OperationReturn()> task(
            [this, op] { return controller->PerformOperation(op); });
        std::future<Core::OperationReturn> done = task.get_future();
        std::thread worker(std::move(task));
        // On timeout the worker cannot be joined, since it captures this and would outlive the
        // fixture. So it is detached and the process is aborted.
        if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            ADD_FAILURE() << "re-enumeration did not finish within a minute";
            worker.detach();
            std::abort();
        }
        // Joined before the std::thread is destroyed, because a joinable thread's destructor calls
        // std::terminate.
        worker.join();
        return done.get();
    }

    // The controller's children: enclosures by identity, arrays with their
    // logical drives.
    std::string Shape() {
        // Lists children in controller order, separated by spaces. An array prints as "A", its
        // number and its drive numbers in parentheses, and any other child prints its serial
        // number, e.g. "ENCLOSURE-A A0(0 1) A1(2)".
        std::string shape;
        for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
            if (!shape.empty()) {
                shape += " ";
            }
            if (auto* array = dynamic_cast<Schema::Array*>(it->get())) {
                shape += "A" + std::to_string(array->GetArrayNumber()) + "(";
                std::string drives;
                for (auto d = array->ChildrenBegin(); d != array->ChildrenEnd(); ++d) {
                    drives += (drives.empty() ? "" : " ") +
                              (*d)->GetAttribute(LD::ATTR_NAME_DRIVE_NUMBER);
                }
                shape += drives + ")";
            } else {
                shape += (*it)->GetAttribute(SE::ATTR_NAME_SERIAL_NUMBER);
            }
        }
        return shape;
    }

    // Returns the first child typed as a storage enclosure, or null.
    DevicePtr Enclosure() {
        for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
            if ((*it)->HasAttributeValue(QM::ATTR_NAME_TYPE,
                                         SE::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE)) {
                return *it;
            }
        }
        return DevicePtr();
    }

    // Each registry list paired with its contents as they were before SetUp.
    Registries saved;
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr controller;
};

TEST_F(StorageReenumerate, DefaultScopeRebuildsTheWholeSubtree) {
    gConfiguration.arrays = {{0, {0}}};
    gConfiguration.enclosures = {"ENCLOSURE-B"};
    // Each of the three scopes rebuilds: every discovery runs once per pass, and the shape follows
    // the new configuration.
    for (const char* scope :
         {static_cast<const char*>(nullptr), PT::ATTR_VALUE_REENUMERATE_TYPE_DEFAULT,
          "ATTR_VALUE_REENUMERATE_TYPE_ALL"}) {
        SCOPED_TRACE(scope == nullptr ? "(no argument)" : scope);
        gRuns.clear();
        const Core::OperationReturn result = Reenumerate(scope);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_EQ(Shape(), "ENCLOSURE-B A0(0)");
        EXPECT_EQ(Runs(AC::OPERATION_DISCOVER_PORTS), 1);
        EXPECT_EQ(Runs(AC::OPERATION_DISCOVER_STORAGE_ENCLOSURES), 1);
        EXPECT_EQ(Runs(AC::OPERATION_DISCOVER_ARRAYS), 1);
        EXPECT_EQ(Runs(AR::OPERATION_DISCOVER_LOGICAL_DRIVES), 1);
        EXPECT_EQ(Runs(SE::OPERATION_READ_STORAGE_ENCLOSURE_INFO), 1);
        // The write operations are offered again.
        EXPECT_TRUE(controller->HasOperation(PT::OPERATION_WRITE_REENUMERATE));
    }
}

TEST_F(StorageReenumerate, LogicalScopeKeepsVanishedArraysAndDropsVanishedLogicalDrives) {
    // Array 1 and logical drive 1 are gone; a new enclosure appeared.
    gConfiguration.arrays = {{0, {0}}};
    gConfiguration.enclosures = {"ENCLOSURE-A", "ENCLOSURE-C"};
    // Array 1 and drive 1 are gone, and ENCLOSURE-C is new.
    const Core::OperationReturn result = Reenumerate(PT::ATTR_VALUE_REENUMERATE_TYPE_LOGICAL);
    EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), QM::ATTR_VALUE_STATUS_SUCCESS);
    // The controller's other discoveries did not run: no new enclosure.
    EXPECT_EQ(Runs(AC::OPERATION_DISCOVER_ARRAYS), 1);
    EXPECT_EQ(Runs(AC::OPERATION_DISCOVER_PORTS), 0);
    EXPECT_EQ(Runs(AC::OPERATION_DISCOVER_STORAGE_ENCLOSURES), 0);
    // Array 1 stays (the controller's children are not marked); below the
    // arrays, what was not found again is gone.
    EXPECT_EQ(Shape(), "ENCLOSURE-A A0(0) A1()");
    // Two runs: one for array 0 and one for array 1, which is kept though no longer configured.
    EXPECT_EQ(Runs(AR::OPERATION_DISCOVER_LOGICAL_DRIVES), 2);
    // The controller's own info read still runs once.
    EXPECT_EQ(Runs(AC::OPERATION_READ_ARRAY_CONTROLLER_INFO), 1);
    // The enclosure is visited but not walked into; it keeps its write
    // operation although its list was rebuilt.
    const DevicePtr enclosure = Enclosure();
    ASSERT_TRUE(enclosure);
    EXPECT_TRUE(enclosure->HasOperation(SE::OPERATION_WRITE_DEVICE_BLINK));
    EXPECT_TRUE(controller->HasOperation(PT::OPERATION_WRITE_REENUMERATE));

    // A later full re-enumeration removes the array.
    EXPECT_TRUE(Reenumerate(nullptr).IsSuccess());
    // The full run removes array 1 and adds ENCLOSURE-C.
    EXPECT_EQ(Shape(), "ENCLOSURE-A ENCLOSURE-C A0(0)");
}

TEST_F(StorageReenumerate, PhysicalScope) {
    // With no arrays configured, the unchanged shape shows this scope leaves the arrays alone.
    gConfiguration.arrays = {};
    gConfiguration.enclosures = {"ENCLOSURE-A", "ENCLOSURE-C"};
    EXPECT_EQ(
        Reenumerate(PT::ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL).GetAttribute(QM::ATTR_NAME_STATUS),
        QM::ATTR_VALUE_STATUS_SUCCESS);
    // The controller's own reads, its enclosure discovery and each enclosure;
    // no logical discovery, nothing removed.
    EXPECT_EQ(Runs(AC::OPERATION_READ_ARRAY_CONTROLLER_INFO), 1);
    EXPECT_EQ(Runs(AC::OPERATION_DISCOVER_STORAGE_ENCLOSURES), 1);
    EXPECT_EQ(Runs(AC::OPERATION_DISCOVER_ARRAYS), 0);
    EXPECT_EQ(Runs(AC::OPERATION_DISCOVER_PORTS), 0);
    EXPECT_EQ(Runs(AR::OPERATION_DISCOVER_LOGICAL_DRIVES), 0);
    // Two reads: the enclosure from SetUp plus the newly found ENCLOSURE-C.
    EXPECT_EQ(Runs(SE::OPERATION_READ_STORAGE_ENCLOSURE_INFO), 2);
    EXPECT_EQ(Shape(), "ENCLOSURE-A ENCLOSURE-C A0(0 1) A1(2)");

    // A failing enclosure discovery fails the scope at once.
    gRuns.clear();
    gConfiguration.enclosureDiscoveryFails = true;
    EXPECT_EQ(
        Reenumerate(PT::ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL).GetAttribute(QM::ATTR_NAME_STATUS),
        QM::ATTR_VALUE_STATUS_FAILURE);
    // The scope stops at the failed discovery, before any enclosure is read.
    EXPECT_EQ(Runs(SE::OPERATION_READ_STORAGE_ENCLOSURE_INFO), 0);

    // A failing read of the controller fails it, the enclosures still run.
    gRuns.clear();
    gConfiguration.enclosureDiscoveryFails = false;
    gConfiguration.controllerReadFails = true;
    EXPECT_EQ(
        Reenumerate(PT::ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL).GetAttribute(QM::ATTR_NAME_STATUS),
        QM::ATTR_VALUE_STATUS_FAILURE);
    // Unlike the enclosure discovery, a failed controller read does not stop the enclosure reads.
    EXPECT_EQ(Runs(SE::OPERATION_READ_STORAGE_ENCLOSURE_INFO), 2);
}

TEST_F(StorageReenumerate, PhysicalScopeWithoutEnclosureDiscoveryStillReenumeratesEnclosures) {
    auto& controllers = DeviceOperationRegistry<Schema::ArrayController>::List();
    // erase invalidates it, so the loop breaks at once. TearDown puts the entry back.
    for (auto it = controllers.Begin(); it != controllers.End(); ++it) {
        if ((*it)->GetOperationName() == AC::OPERATION_DISCOVER_STORAGE_ENCLOSURES) {
            controllers.erase(it);
            break;
        }
    }
    gConfiguration.enclosures = {};
    EXPECT_TRUE(Reenumerate(PT::ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL).IsSuccess());
    // After the run the controller no longer offers the erased discovery, so its operation list is
    // taken from the registry again.
    EXPECT_FALSE(controller->HasOperation(AC::OPERATION_DISCOVER_STORAGE_ENCLOSURES));
    EXPECT_EQ(Runs(AC::OPERATION_DISCOVER_STORAGE_ENCLOSURES), 0);
    EXPECT_EQ(Runs(AC::OPERATION_READ_ARRAY_CONTROLLER_INFO), 1);
    // The existing ENCLOSURE-A is still read once though no discovery ran, and with no discovery
    // nothing is removed.
    EXPECT_EQ(Runs(SE::OPERATION_READ_STORAGE_ENCLOSURE_INFO), 1);
    EXPECT_EQ(Shape(), "ENCLOSURE-A A0(0 1) A1(2)");
}

TEST_F(StorageReenumerate, SchemaAndFilter) {
    OperationPtr op = Make<Operations::WriteStorageReenumerate>();
    const std::string def = PT::ATTR_VALUE_REENUMERATE_TYPE_DEFAULT;
    std::vector<SchemaClass> schema = Classes(op->GetCapabilities(controller));
    ASSERT_EQ(schema.size(), 1u);
    EXPECT_EQ(schema[0].name, PT::ATTR_NAME_REENUMERATE_TYPE);
    // Classes marks the default value with a " default" suffix.
    EXPECT_EQ(schema[0].values,
              (std::vector<std::string>{def + " default", PT::ATTR_VALUE_REENUMERATE_TYPE_LOGICAL,
                                        PT::ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL}));
    // The second child, because the enclosure comes first. The next assert checks the type.
    const DevicePtr array = *(++controller->ChildrenBegin());
    ASSERT_TRUE(array->HasAttributeValue(QM::ATTR_NAME_TYPE, AR::ATTR_VALUE_TYPE_ARRAY));
    schema = Classes(op->GetCapabilities(array));
    ASSERT_EQ(schema.size(), 1u);
    // Seen from an array, only the default scope is offered.
    EXPECT_EQ(schema[0].values, std::vector<std::string>{def + " default"});

    struct Row {
        const char* what;
        const char* status; // null: none
        bool onArray;
        bool available;
    };
    // Available only with an OK controller status; a failed or missing status gives the
    // controller-status reason and comment. The array row shows the filter finds the controller
    // above the device.
    const Row rows[] = {
        {"OK", AC::ATTR_VALUE_STATUS_OK, false, true},
        {"OK, seen from below", AC::ATTR_VALUE_STATUS_OK, true, true},
        {"failed", "ATTR_VALUE_STATUS_FAILED", false, false},
        {"no status", nullptr, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Removed first, so no row inherits the status set by the row before.
        controller->RemoveAttribute(AC::ATTR_NAME_STATUS);
        if (row.status != nullptr) {
            controller->SetAttribute(
                Core::Attribute(AC::ATTR_NAME_STATUS, Core::AttributeValue(row.status)));
        }
        const Core::FilterReturn verdict =
            Core::EvaluateOperationFilter(*op, row.onArray ? array : controller);
        EXPECT_EQ(verdict.IsAvailable(), row.available);
        if (!row.available) {
            EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
                      QM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK);
            EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON_COMMENT),
                      "Controller attr ATTR_NAME_STATUS is not OK");
        }
    }
    // Without a controller at or above the device nothing is dereferenced.
    const Core::FilterReturn alone = Core::EvaluateOperationFilter(*op, root);
    // The root has no controller at or above it, so the filter reports the same controller-status
    // reason.
    EXPECT_FALSE(alone.IsAvailable());
    EXPECT_EQ(alone.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
              QM::ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK);
}

TEST(StorageReenumerateResults, AListIsSuccessfulWhenEveryResultIs) {
    Core::ReturnList results;
    // An empty list counts as successful, but one result without a status attribute makes the list
    // unsuccessful.
    EXPECT_TRUE(Operations::AreAllSuccessful(results));
    results.PushBack(Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS));
    EXPECT_TRUE(Operations::AreAllSuccessful(results));
    Core::OperationReturn noStatus;
    noStatus.RemoveAttribute(QM::ATTR_NAME_STATUS);
    results.PushBack(noStatus);
    EXPECT_FALSE(Operations::AreAllSuccessful(results));
}

} // namespace
