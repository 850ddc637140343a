// The configuration counts of a RAID controller, on small trees built by hand
// with the attributes the array, drive and association reads would leave.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfodevicecounts.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "tests/fixtures/answerRecord.h"
#include "tests/projects/ZIVOZUDIZO/schema/schemafixture.h"

namespace {

using CountsDevicePtr = Common::shared_ptr<Core::Device>;
namespace CountsAC = Interface::ZivozudIzo::ArrayController;
namespace CountsAR = Interface::ZivozudIzo::Array;
namespace CountsLD = Interface::ZivozudIzo::LogicalDrive;
namespace CountsPD = Interface::ZivozudIzo::PhysicalDrive;

// Every attribute the tests plant goes through here as a string, including counts like "7" and the
// values the array, drive and association reads would have left.
void CountsSet(Core::Device& d, const std::string& name, const std::string& text) {
    Core::AttributeSubscriber::SetStringAttribute(d, name, text);
}

// Reads an attribute back as text. The tests compare against "-" wherever a count or flag is
// expected to be absent after publishing.
std::string CountsAttr(const CountsDevicePtr& d, const std::string& name) {
    return answertest::Attr(*d, name);
}

// A controller in a tree (the counts start from its shared self).
struct CountsTree {
    // The controller needs a parent. The constructor adds it under this root so the counts can
    // start from the controller's shared pointer inside a tree.
    CountsDevicePtr root = Schema::ModRoot::Create();
    CountsDevicePtr controller{
        new Schema::ArrayController(SchemaTest::Address("counts-base", 0, ""), 32, 128, "K")};
    // These counters give each volume and drive its own number and address index (100 + n for
    // volumes, 200 + n for drives), so no two devices in one tree share an address.
    unsigned nextVolume = 0;
    unsigned nextDrive = 0;

    CountsTree() { root->AddDevice(controller); }

    // The static_cast holds because the controller member is always created as a
    // Schema::ArrayController just above.
    Schema::ArrayController& Controller() {
        return static_cast<Schema::ArrayController&>(*controller);
    }

    // Only the data-drive map is filled; the other four drive maps, the logical drive map and the
    // address list stay empty. A null type leaves the array type absent, yet the array is still a
    // child of the controller.
    CountsDevicePtr AddArray(std::uint16_t number, std::initializer_list<unsigned> dataDrives,
                             const char* type) {
        PhysicalDriveMap map;
        for (unsigned d : dataDrives) {
            // Drive d sets bit d % 8 of byte d / 8. For example, drives {0, 1, 2, 3} give byte 0
            // the value 0x0F, and {6, 7} give 0xC0. The encrypted physical-drive count is read
            // from these bits.
            map.GetData()[d / 8] |= static_cast<unsigned char>(1u << (d % 8));
        }
        CountsDevicePtr array(new Schema::Array(
            number, LogicalDriveMap(), map, PhysicalDriveMap(), PhysicalDriveMap(),
            PhysicalDriveMap(), PhysicalDriveMap(), Schema::Array::AddressList(), 1, false));
        if (type)
            CountsSet(*array, CountsAR::ATTR_NAME_ARRAY_TYPE, type);
        controller->AddDevice(array);
        return array;
    }

    // type, encryption, accelerator and write policy: "" leaves it absent.
    CountsDevicePtr AddVolume(const CountsDevicePtr& array, const char* type,
                              const char* encryption = "", const char* accelerator = "",
                              const char* writePolicy = "") {
        // The post-increment numbers volumes 0, 1, 2… across all arrays of the tree, not per
        // array.
        const unsigned n = nextVolume++;
        CountsDevicePtr volume(new Schema::LogicalDrive(
            static_cast<std::uint16_t>(n), SchemaTest::Address("counts-base", 100 + n, "")));
        // Each text argument is dereferenced, so callers pass "" rather than nullptr to leave an
        // attribute off.
        if (*type)
            CountsSet(*volume, CountsLD::ATTR_NAME_LOGICAL_DRIVE_TYPE, type);
        if (*encryption)
            CountsSet(*volume, CountsLD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION, encryption);
        if (*accelerator)
            CountsSet(*volume, CountsLD::ATTR_NAME_ARRAY_ACCELERATOR, accelerator);
        if (*writePolicy)
            CountsSet(*volume, CountsLD::ATTR_NAME_CACHE_WRITE_POLICY, writePolicy);
        array->AddDevice(volume);
        return volume;
    }

    // A physical drive of that type ("" for none), exposed or not, a data
    // drive of the given arrays when any are named.
    CountsDevicePtr AddDrive(const char* type, bool exposed = false,
                             std::initializer_list<CountsDevicePtr> dataOf = {}) {
        // Drives are numbered in the same running way as volumes, so each test's drives get
        // numbers 0, 1, 2… in the order they are added.
        const unsigned n = nextDrive++;
        CountsDevicePtr drive(
            new Schema::PhysicalDrive(SchemaTest::Address("counts-base", 200 + n, "P"), n, 5, 0));
        // Clears any drive type the constructor set, so an empty type really yields a drive with
        // no type.
        drive->RemoveAttribute(CountsPD::ATTR_NAME_DRIVE_TYPE);
        if (*type)
            CountsSet(*drive, CountsPD::ATTR_NAME_DRIVE_TYPE, type);
        if (exposed)
            CountsSet(*drive, CountsPD::ATTR_NAME_DRIVE_EXPOSED_TO_OS,
                      CountsPD::ATTR_VALUE_DRIVE_EXPOSED_TO_OS_TRUE);
        // A data-drive association is added only when arrays are named. A drive with none is still
        // counted by its type alone, as the third drive in PhysicalDrivesByTypeAndArray shows.
        if (dataOf.size() > 0) {
            Common::shared_ptr<Core::DeviceAssociation> association(
                new Core::DeviceAssociation(CountsPD::ASSOCIATION_DATA_DRIVE));
            for (const CountsDevicePtr& array : dataOf)
                association->AddDevice(array);
            drive->AddAssociation(association);
        }
        controller->AddDevice(drive);
        return drive;
    }
};

// These are the eleven counts PublishDeviceCounts writes as "0" on a controller with no arrays,
// volumes or drives.
const char* const kCountsEleven[] = {
    CountsAC::ATTR_NAME_ARRAY_COUNT,
    CountsAC::ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT,
    CountsAC::ATTR_NAME_CACHED_DATA_LOGICAL_DRIVE_COUNT,
    CountsAC::ATTR_NAME_CACHE_ARRAY_COUNT,
    CountsAC::ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT,
    CountsAC::ATTR_NAME_ENCRYPTED_DATA_LOGICAL_DRIVE_COUNT,
    CountsAC::ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT,
    CountsAC::ATTR_NAME_CACHE_PHYSICAL_DRIVE_COUNT,
    CountsAC::ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT,
    CountsAC::ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT,
    CountsAC::ATTR_NAME_HBA_MODE_PHYSICAL_DRIVE_COUNT,
};

// Each pass plants stale flags and a stale encrypted-drive count of "7". Publishing must remove
// both flags. It resets the encrypted-drive count to "0" when encryption is enabled and removes it
// when encryption is disabled.
TEST(DeviceCounts, EmptyControllerCountsZeroAndDropsStaleFlags) {
    for (bool encryption : {false, true}) {
        // A fresh tree per pass keeps the first pass's results from reaching the second.
        CountsTree t;
        CountsSet(*t.controller, CountsAC::ATTR_NAME_CACHE_ARRAY_COUNT_ERROR,
                  CountsAC::ATTR_VALUE_CACHE_ARRAY_COUNT_ERROR_TRUE);
        CountsSet(*t.controller, CountsAC::ATTR_NAME_SSD_CACHING_NOBATTERY_WARNING,
                  CountsAC::ATTR_VALUE_SSD_CACHING_NOBATTERY_WARNING_TRUE);
        CountsSet(*t.controller, CountsAC::ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT, "7");
        CountsSet(*t.controller, CountsAC::ATTR_NAME_ENCRYPTION_ENABLED,
                  encryption ? CountsAC::ATTR_VALUE_ENCRYPTION_ENABLED_TRUE
                             : CountsAC::ATTR_VALUE_ENCRYPTION_ENABLED_FALSE);
        Operations::PublishDeviceCounts(t.Controller());
        for (const char* name : kCountsEleven)
            EXPECT_EQ("0", CountsAttr(t.controller, name)) << name;
        EXPECT_EQ("-", CountsAttr(t.controller, CountsAC::ATTR_NAME_CACHE_ARRAY_COUNT_ERROR));
        EXPECT_EQ("-", CountsAttr(t.controller, CountsAC::ATTR_NAME_SSD_CACHING_NOBATTERY_WARNING));
        EXPECT_EQ(encryption ? "0" : "-",
                  CountsAttr(t.controller, CountsAC::ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT));
    }
}

// Expected tally: three arrays (data, untyped, cache). Three typed data volumes, all encrypted.
// Two cached volumes: the first data volume and the cache volume, both with the accelerator. One
// cache array and one cache volume. Encrypted drives come to 4 + 2 = 6, since the cache array {4}
// has no encrypted volume.
TEST(DeviceCounts, ArraysAndLogicalDrives) {
    CountsTree t;
    CountsSet(*t.controller, CountsAC::ATTR_NAME_ENCRYPTION_ENABLED,
              CountsAC::ATTR_VALUE_ENCRYPTION_ENABLED_TRUE);
    const char* on = CountsLD::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON;
    const char* enabled = CountsLD::ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED;
    // Three encrypted data volumes on four data drives add 4, not 12.
    CountsDevicePtr data = t.AddArray(0, {0, 1, 2, 3}, CountsAR::ATTR_VALUE_ARRAY_TYPE_DATA);
    t.AddVolume(data, CountsLD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA, on, enabled);
    t.AddVolume(data, CountsLD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA, on);
    t.AddVolume(data, CountsLD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA, on);
    // Without a type a volume counts nowhere, accelerator or not.
    t.AddVolume(data, "", on, enabled);
    // An array whose only encrypted volume has no type still adds its drives.
    CountsDevicePtr plain = t.AddArray(1, {6, 7}, nullptr);
    // The untyped array's only volume is also untyped, but being encrypted it still adds drives 6
    // and 7.
    t.AddVolume(plain, "", on);
    // A cache volume with the accelerator counts as cache and as cached.
    CountsDevicePtr cache = t.AddArray(2, {4}, CountsAR::ATTR_VALUE_ARRAY_TYPE_CACHE);
    t.AddVolume(cache, CountsLD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE, "", enabled);

    Operations::PublishDeviceCounts(t.Controller());
    EXPECT_EQ("3", CountsAttr(t.controller, CountsAC::ATTR_NAME_ARRAY_COUNT));
    EXPECT_EQ("3", CountsAttr(t.controller, CountsAC::ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT));
    EXPECT_EQ("2", CountsAttr(t.controller, CountsAC::ATTR_NAME_CACHED_DATA_LOGICAL_DRIVE_COUNT));
    EXPECT_EQ("1", CountsAttr(t.controller, CountsAC::ATTR_NAME_CACHE_ARRAY_COUNT));
    EXPECT_EQ("1", CountsAttr(t.controller, CountsAC::ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT));
    EXPECT_EQ("3",
              CountsAttr(t.controller, CountsAC::ATTR_NAME_ENCRYPTED_DATA_LOGICAL_DRIVE_COUNT));
    EXPECT_EQ("6", CountsAttr(t.controller, CountsAC::ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT));
    EXPECT_EQ("-", CountsAttr(t.controller, CountsAC::ATTR_NAME_CACHE_ARRAY_COUNT_ERROR));
    // FindArrays sees the same three children of the controller that ARRAY_COUNT counted.
    EXPECT_EQ(3u, Operations::FindArrays(t.controller).size());

    // A second cache array is an error.
    t.AddArray(3, {5}, CountsAR::ATTR_VALUE_ARRAY_TYPE_CACHE);
    // Publishing again on the same tree recounts from scratch. Cache arrays go from 1 to 2, and
    // more than one cache array raises the error flag that was "-" before.
    Operations::PublishDeviceCounts(t.Controller());
    EXPECT_EQ("2", CountsAttr(t.controller, CountsAC::ATTR_NAME_CACHE_ARRAY_COUNT));
    EXPECT_EQ(CountsAC::ATTR_VALUE_CACHE_ARRAY_COUNT_ERROR_TRUE,
              CountsAttr(t.controller, CountsAC::ATTR_NAME_CACHE_ARRAY_COUNT_ERROR));
}

// Expected tally: data 2 (the first drive plus the unassociated third), cache 1 (the second drive,
// in both arrays). Spare 1, unassigned 2. HBA mode 3: the HBA-mode drive plus the two exposed
// drives, one pending and one unassigned. The unexposed pending drive, the unsupported drive and
// the untyped drive land in none of these counts.
TEST(DeviceCounts, PhysicalDrivesByTypeAndArray) {
    CountsTree t;
    CountsDevicePtr data = t.AddArray(0, {0, 1}, CountsAR::ATTR_VALUE_ARRAY_TYPE_DATA);
    CountsDevicePtr cache = t.AddArray(1, {2}, CountsAR::ATTR_VALUE_ARRAY_TYPE_CACHE);
    t.AddDrive(CountsPD::ATTR_VALUE_DRIVE_TYPE_DATA, false, {data});
    // In a data and a cache array: once, as a cache drive.
    t.AddDrive(CountsPD::ATTR_VALUE_DRIVE_TYPE_DATA, false, {data, cache});
    t.AddDrive(CountsPD::ATTR_VALUE_DRIVE_TYPE_DATA); // no association: data
    t.AddDrive(CountsPD::ATTR_VALUE_DRIVE_TYPE_SPARE);
    t.AddDrive(CountsPD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE);
    t.AddDrive(CountsPD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING, true);
    t.AddDrive(CountsPD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING, false); // nowhere
    // Counted as unassigned and, being exposed, also as an HBA-mode drive.
    t.AddDrive(CountsPD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED, true);        // twice
    t.AddDrive(CountsPD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED, false);
    t.AddDrive(CountsPD::ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID);
    t.AddDrive("");
    Operations::PublishDeviceCounts(t.Controller());
    EXPECT_EQ("2", CountsAttr(t.controller, CountsAC::ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT));
    EXPECT_EQ("1", CountsAttr(t.controller, CountsAC::ATTR_NAME_CACHE_PHYSICAL_DRIVE_COUNT));
    EXPECT_EQ("1", CountsAttr(t.controller, CountsAC::ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT));
    EXPECT_EQ("2", CountsAttr(t.controller, CountsAC::ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT));
    EXPECT_EQ("3", CountsAttr(t.controller, CountsAC::ATTR_NAME_HBA_MODE_PHYSICAL_DRIVE_COUNT));
    // Encryption is not enabled: no encrypted-drive count.
    EXPECT_EQ("-", CountsAttr(t.controller, CountsAC::ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT));
}

// Across the rows, the warning appears only with SSD caching version 2 or no version, no battery
// status, and at least one write-back volume.
TEST(DeviceCounts, NoBatteryWarning) {
    const struct {
        const char* what;
        const char* version; // "" absent
        const char* battery; // "" absent
        const char* writePolicy;
        bool warning;
    } rows[] = {
        {"version 2, no battery status", "2", "", CountsLD::ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACK,
         true},
        {"no version", "", "", CountsLD::ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACK, true},
        {"version 1", "1", "", CountsLD::ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACK, false},
        {"battery OK", "2", CountsAC::ATTR_VALUE_BATTERY_STATUS_OK,
         CountsLD::ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACK, false},
        {"write-through only", "2", "", CountsLD::ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGH,
         false},
    };
    // Every row starts from a new tree with no-battery write cache and SSD caching both enabled,
    // so only the row's version, battery and policy vary.
    for (const auto& r : rows) {
        CountsTree t;
        CountsSet(*t.controller, CountsAC::ATTR_NAME_NO_BATTERY_WRITE_CACHE,
                  CountsAC::ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED);
        CountsSet(*t.controller, CountsAC::ATTR_NAME_SSD_CACHING_ENABLED,
                  CountsAC::ATTR_VALUE_SSD_CACHING_ENABLED_TRUE);
        if (*r.version)
            CountsSet(*t.controller, CountsAC::ATTR_NAME_SSD_CACHING_VERSION, r.version);
        if (*r.battery)
            CountsSet(*t.controller, CountsAC::ATTR_NAME_BATTERY_STATUS, r.battery);
        CountsDevicePtr array = t.AddArray(0, {0}, CountsAR::ATTR_VALUE_ARRAY_TYPE_DATA);
        // The first volume never carries a write policy. Whether the warning appears therefore
        // rests on the second volume's policy from the row.
        t.AddVolume(array, CountsLD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA, "", "", "");
        t.AddVolume(array, CountsLD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA, "", "", r.writePolicy);
        Operations::PublishDeviceCounts(t.Controller());
        // The row description is streamed into the failure message so a mismatch names its case.
        EXPECT_EQ(r.warning ? CountsAC::ATTR_VALUE_SSD_CACHING_NOBATTERY_WARNING_TRUE : "-",
                  CountsAttr(t.controller, CountsAC::ATTR_NAME_SSD_CACHING_NOBATTERY_WARNING))
            << r.what;
    }
}

} // namespace
