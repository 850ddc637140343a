#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "projects/COMMANDMOD/core/drivemap.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/discoverphysicaldrive.h"

#if defined(CP_OPERATIONS_SIM)
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/ZIVOZUDIZO/operations/discoverarraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/drivecage.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "sim/Machine.h"
#endif

namespace {

PhysicalDriveMap PddMap(std::initializer_list<unsigned> bits) {
    PhysicalDriveMap map;
    for (unsigned b : bits)
        map.GetData()[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
    return map;
}

TEST(DriveMapOperations, BitsUnionMinusAndFirstSetStayInsideTheMap) {
    PhysicalDriveMap a = PddMap({0, 3, 9, 127});
    const PhysicalDriveMap b = PddMap({3, 10});
    EXPECT_TRUE(a.IsSet(127));
    // A number beyond the map reads as not set, never past its bytes.
    EXPECT_FALSE(a.IsSet(128));
    EXPECT_FALSE(a.IsSet(70000));
    a.Or(b);
    EXPECT_TRUE(a.IsSet(10));
    a.AndNot(PddMap({0, 3}));
    EXPECT_FALSE(a.IsSet(0));
    EXPECT_FALSE(a.IsSet(3));
    EXPECT_EQ(a.Count(), 3u);
    EXPECT_EQ(a.FirstSetIndex(), 9u);
    EXPECT_EQ(a.FirstSetIndex(11), 127u);
    EXPECT_EQ(PddMap({}).FirstSetIndex(), 128u);

    // Over the common length: a shorter map leaves the longer one's tail.
    PhysicalDriveMap empty;
    DriveMap none;
    empty.Or(none);
    EXPECT_EQ(empty.Count(), 0u);
    PhysicalDriveMap full = PddMap({5, 120});
    full.AndNot(none);
    EXPECT_EQ(full.Count(), 2u);
}

#if defined(CP_OPERATIONS_SIM)

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

// Device number → drive type (and active spare / transient flags) of the
// physical drives directly below the device.
std::map<std::string, std::string> PddDrivesBelow(const DevicePtr& device) {
    std::map<std::string, std::string> out;
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
        const DevicePtr& child = *it;
        if (child->GetAttribute(QM::ATTR_NAME_TYPE) != PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE)
            continue;
        std::string text = child->GetAttribute(PD::ATTR_NAME_DRIVE_TYPE);
        if (child->HasAttribute(PD::ATTR_NAME_IS_ACTIVE_SPARE))
            text += " " + child->GetAttribute(PD::ATTR_NAME_IS_ACTIVE_SPARE);
        if (child->HasAttribute(PD::ATTR_NAME_TRANSIENT_DATA_DRIVE))
            text += " " + child->GetAttribute(PD::ATTR_NAME_TRANSIENT_DATA_DRIVE);
        out[child->GetAttribute(PD::ATTR_NAME_DEVICE_NUMBER)] = text;
    }
    return out;
}

std::vector<Core::Device*> PddChildren(const DevicePtr& device) {
    std::vector<Core::Device*> out;
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it)
        out.push_back(it->get());
    return out;
}

TEST(PhysicalDriveDiscoveryOnMachine, ControllerAndCageEachCreateTheirOwnDrivesOnce) {
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/physical-drive-discovery.json");
    CommandCache::ResetForTesting();
    DevicePtr root = Schema::ModRoot::Create();
    ASSERT_TRUE(root->PerformOperation(
                        DeviceOperationCreator<Operations::DiscoverArrayController>().Create())
                    .IsSuccess());
    ASSERT_EQ(PddChildren(root).size(), 1u);
    const DevicePtr controller = *root->ChildrenBegin();
    ASSERT_TRUE(dynamic_cast<Schema::ArrayController*>(controller.get()) != nullptr);

    // The cage of box 1 holds drives 1, 3 and 4 (the bus parameters' map).
    const DevicePtr cage(new Schema::DriveCage(2, 0, "1I", PddMap({1, 3, 4})));
    Core::DevicePublisher::PublishDevice(*controller, cage);

    const Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::DiscoverPhysicalDrive>().Create();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const std::vector<Core::Device*> before = PddChildren(cage);
        EXPECT_TRUE(controller->PerformOperation(op).IsSuccess());
        EXPECT_TRUE(cage->PerformOperation(op).IsSuccess());
        // Drives 0 and 3 are the logical drive's, 1 its active spare, 2 and
        // 4 unassigned; the controller keeps those in no box.
        const std::map<std::string, std::string> direct = PddDrivesBelow(controller);
        EXPECT_EQ(direct, (std::map<std::string, std::string>{
                              {"0", PD::ATTR_VALUE_DRIVE_TYPE_DATA},
                              {"2", PD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED}}));
        EXPECT_EQ(PddDrivesBelow(cage), (std::map<std::string, std::string>{
                                            {"1", std::string(PD::ATTR_VALUE_DRIVE_TYPE_SPARE) +
                                                      " " + PD::ATTR_VALUE_IS_ACTIVE_SPARE_TRUE},
                                            {"3", PD::ATTR_VALUE_DRIVE_TYPE_DATA},
                                            {"4", PD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED}}));
        if (pass == 1) {
            // A second discovery keeps the same objects.
            EXPECT_EQ(PddChildren(cage), before);
        }
    }
    // A drive found through the cage still carries its controller's id.
    for (auto it = cage->ChildrenBegin(); it != cage->ChildrenEnd(); ++it)
        EXPECT_EQ((*it)->GetUniqueId().find(controller->GetUniqueId() + ",PD:"), 0u);

    CommandCache::ResetForTesting();
    sim::Machine::unload();
}

// The fixture's controller with its devices and logical drives replaced,
// written into the test's own folder; the discovered controller, or none.
DevicePtr PddController(const std::string& devices, const std::string& logical) {
    std::ifstream in(std::string(CP_TEST_FIXTURES) + "/machines/physical-drive-discovery.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder ? folder : ".") + "/pdd-machine.json";
    // The fixture's device and logical-drive lists are swapped for the row's.
    auto swap = [&text](const std::string& key, const std::string& with) {
        const std::size_t at = text.rfind("\"" + key + "\": [");
        std::size_t end = at;
        int depth = 0;
        for (std::size_t i = text.find('[', at); i < text.size(); ++i) {
            depth += text[i] == '[' ? 1 : text[i] == ']' ? -1 : 0;
            if (depth == 0) {
                end = i + 1;
                break;
            }
        }
        text.replace(at, end - at, "\"" + key + "\": " + with);
    };
    swap("devices", devices);
    swap("logicalDevices", logical);
    swap("boxes", "[]");
    std::ofstream(path) << text;
    sim::Machine::load(path);
    CommandCache::ResetForTesting();
    DevicePtr root = Schema::ModRoot::Create();
    root->PerformOperation(DeviceOperationCreator<Operations::DiscoverArrayController>().Create());
    static DevicePtr keep;
    keep = root; // the controller's parent lives as long as the row
    return root->ChildrenBegin() == root->ChildrenEnd() ? DevicePtr() : *root->ChildrenBegin();
}

std::string PddDisk(unsigned number, const std::string& more = "",
                    const std::string& inquiry = "{\"vendor\": \"SIMDISK\", \"product\": "
                                                 "\"SD-1200 SAS\"}") {
    char lun[17];
    std::snprintf(lun, sizeof lun, "000000000000%02X01", number);
    return std::string("{\"lunAddress\": \"") + lun + "\", \"inquiry\": " + inquiry + more + "}";
}

TEST(PhysicalDriveDiscoveryOnMachine, RoleOfEachDrive) {
    const std::string devices =
        "[" + PddDisk(0) + "," + PddDisk(1) + "," + PddDisk(2) + "," + PddDisk(3) + "," +
        PddDisk(4) + "," + PddDisk(5) + "," +
        PddDisk(6, ", \"tape\": true",
                "{\"vendor\": \"SIMTAPE\", \"product\": \"ST-9 LTO\", \"deviceType\": 1}") +
        "," + PddDisk(7, ", \"identifyPhysical\": {\"lunCount\": 2}") + "]";
    const std::string logical = "[{\"lun\": 0, \"dataDrives\": [0], \"spareDrives\": [0, 1], "
                                "\"originalDataDrives\": [0, 4]},"
                                " {\"lun\": 1, \"dataDrives\": [2, 7], \"spareDrives\": [3], "
                                "\"activeSpareDrives\": [3]}]";
    const DevicePtr controller = PddController(devices, logical);
    ASSERT_TRUE(controller);
    const Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::DiscoverPhysicalDrive>().Create();
    EXPECT_TRUE(controller->PerformOperation(op).IsSuccess());
    const std::string spare = PD::ATTR_VALUE_DRIVE_TYPE_SPARE;
    // In data and spare: one data drive. Transient only: data, flagged. The
    // tape in no array is in the non-disk map: not created. The two-actuator
    // drive: its configured role and an unsupported second LUN.
    EXPECT_EQ(PddDrivesBelow(controller),
              (std::map<std::string, std::string>{
                  {"0", PD::ATTR_VALUE_DRIVE_TYPE_DATA},
                  {"1", spare + " " + PD::ATTR_VALUE_IS_ACTIVE_SPARE_FALSE},
                  {"2", PD::ATTR_VALUE_DRIVE_TYPE_DATA},
                  {"3", spare + " " + PD::ATTR_VALUE_IS_ACTIVE_SPARE_TRUE},
                  {"4", std::string(PD::ATTR_VALUE_DRIVE_TYPE_DATA) + " " +
                            PD::ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE},
                  {"5", PD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED},
                  {"7500", PD::ATTR_VALUE_DRIVE_TYPE_DATA},
                  {"7501", PD::ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID}}));
    for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it)
        if ((*it)->GetAttribute(PD::ATTR_NAME_DEVICE_NUMBER) == "7501")
            EXPECT_EQ((*it)->GetAttribute(PD::ATTR_NAME_LUN_NUMBER), "1");
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}

TEST(PhysicalDriveDiscoveryOnMachine, UnassignedDriveTypeFollowsTheControllerMode) {
    namespace AC = Interface::ZivozudIzo::ArrayController;
    struct Row {
        const char* what;
        std::vector<std::pair<const char*, const char*>> attributes;
        const char* type;
    };
    const std::vector<Row> rows = {
        {"HBA mode",
         {{AC::ATTR_NAME_CONTROLLER_MODE, AC::ATTR_VALUE_CONTROLLER_MODE_HBA}},
         PD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE},
        {"only the pending mode is HBA",
         {{AC::ATTR_NAME_CONTROLLER_MODE, AC::ATTR_VALUE_CONTROLLER_MODE_RAVELIN},
          {AC::ATTR_NAME_PENDING_CONTROLLER_MODE, AC::ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA}},
         PD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING},
        {"only HBA mode enabled",
         {{AC::ATTR_NAME_HBA_MODE_ENABLED, AC::ATTR_VALUE_HBA_MODE_ENABLED_TRUE}},
         PD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE},
        {"neither", {}, PD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const DevicePtr controller = PddController("[" + PddDisk(0) + "]", "[]");
        ASSERT_TRUE(controller);
        for (const auto& a : row.attributes)
            controller->SetAttribute(
                Core::Attribute(a.first, Core::AttributeValue(std::string(a.second))));
        EXPECT_TRUE(controller
                        ->PerformOperation(
                            DeviceOperationCreator<Operations::DiscoverPhysicalDrive>().Create())
                        .IsSuccess());
        EXPECT_EQ(PddDrivesBelow(controller),
                  (std::map<std::string, std::string>{{"0", row.type}}));
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
}

#endif

} // namespace
