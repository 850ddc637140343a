#include <gtest/gtest.h>

#include <map>
#include <string>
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

#endif

} // namespace
