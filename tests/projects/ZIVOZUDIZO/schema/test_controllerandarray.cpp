/*
 * Checks the array controller and array classes on their own: how a controller orders its
 * children, what UpdateFrom takes from a newer controller or array, what a clone keeps, and when
 * two arrays count as one. Drive maps are bitmaps that the helpers fill by setting bit d % 8 of
 * byte d / 8. NewArray puts a volume map and a data drive map in an Array whose other maps are
 * empty. Each raw new is handed straight to a DevicePtr, including the ones passed to UpdateFrom.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/port.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "tests/projects/ZIVOZUDIZO/schema/schemafixture.h"

namespace {

using SchemaTest::Address;
using SchemaTest::DevicePtr;
namespace QM = Interface::QUORMod;
namespace Z = Interface::ZivozudIzo;

// A controller answer stand-in that only states the drive maxima, so that
// maps of other lengths can be made.
class Maxima : public ConcreteBMICDevice {
public:
    Maxima(std::uint16_t logical, std::uint16_t physical)
        : ConcreteBMICDevice("", logical, physical) {}
};

// Drive 200 lands in byte 25 at bit 0 (200 / 8 = 25, 200 % 8 = 0), so the rows that set drive 200
// pass a maximum of 256 with it.
PhysicalDriveMap Drives(std::initializer_list<unsigned> drives, std::uint16_t maximum = 128) {
    Maxima controller(32, maximum);
    PhysicalDriveMap map(&controller);
    for (unsigned d : drives) {
        map.GetData()[d / 8] |= static_cast<unsigned char>(1u << (d % 8));
    }
    return map;
}

// Uses the same bit layout for logical drives, on a map of its default length; volume 3, for
// instance, sets bit 3 of byte 0.
LogicalDriveMap Volumes(std::initializer_list<unsigned> volumes) {
    LogicalDriveMap map;
    for (unsigned v : volumes) {
        map.GetData()[v / 8] |= static_cast<unsigned char>(1u << (v % 8));
    }
    return map;
}

// The mode argument becomes the spare rebuild mode, as SpareModeAndUpdateFrom shows: 0 publishes
// the dedicated value and 2 publishes none. The array number is 0 and the address list is empty;
// the caller owns the returned object.
Schema::Array* NewArray(const LogicalDriveMap& volumes, const PhysicalDriveMap& data,
                        std::uint32_t mode = 0) {
    return new Schema::Array(0, volumes, data, PhysicalDriveMap(), PhysicalDriveMap(),
                             PhysicalDriveMap(), PhysicalDriveMap(), Schema::Array::AddressList(),
                             mode, false);
}

// Children are added as a1, p1, a2, e1 and read back as p1, e1, a1, a2. The port and the enclosure
// keep their order, and so do the two arrays, which come after them.
TEST(ArrayController, ArraysStayBehindOtherChildren) {
    DevicePtr controller(new Schema::ArrayController(Address("c", 0, ""), 32, 128, "K"));
    DevicePtr a1(NewArray(Volumes({0}), Drives({1})));
    DevicePtr p1(new Schema::Port("x", 1));
    DevicePtr a2(NewArray(Volumes({1}), Drives({2})));
    DevicePtr e1(new Schema::StorageEnclosure(1, "S", "E1"));
    // Each AddDevice has to succeed, so the two arrays must not count as one. Their volumes (0 and
    // 1) differ and they share no data drive (1 against 2), which by the rules of SameArrayRules
    // makes them two arrays.
    for (const DevicePtr& child : {a1, p1, a2, e1}) {
        ASSERT_TRUE(controller->AddDevice(child));
    }
    std::vector<Core::Device*> order;
    for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
        order.push_back(it->get());
    }
    EXPECT_EQ(order, (std::vector<Core::Device*>{p1.get(), e1.get(), a1.get(), a2.get()}));

    // A type that only begins with the array's is not an array.
    Schema::ArrayController bare("c", 32, 128, "B");
    DevicePtr lookalike(new Schema::Port("x", 2));
    lookalike->SetAttribute(
        Core::Attribute(QM::ATTR_NAME_TYPE, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_X")));
    DevicePtr realArray(NewArray(Volumes({0}), Drives({1})));
    bare.AddChild(realArray);
    bare.AddChild(lookalike);
    // The lookalike is added after the real array yet comes first, so it is ordered with the
    // non-array children.
    EXPECT_EQ(bare.ChildrenBegin()->get(), lookalike.get());
}

TEST(ArrayController, UpdateFromTakesFlagsButTheRaid5FlagAndDropsAttributes) {
    Schema::ArrayController fresh("c", 32, 128, "K");
    EXPECT_TRUE(fresh.IsParityRaidSupported());
    EXPECT_FALSE(fresh.IsNWayMirroringSupported());
    EXPECT_FALSE(fresh.IsRaid5Supported());
    EXPECT_TRUE(fresh.IsRaidModeAvailable());
    EXPECT_EQ(fresh.GetTransformationCacheSizeKb(), 0u);
    // The transformation cache follows its size: 0 KB here gives false, and the 2048 KB copied
    // below gives true.
    EXPECT_FALSE(fresh.HasTransformationCache());
    EXPECT_FALSE(fresh.GetPowerlessTransformationSupport());
    EXPECT_TRUE(fresh.HasCacheInformation());

    Schema::ArrayController old("c", 32, 128, "K");
    old.SetRaid5Supported(true);
    old.SetControllerState("ATTR_VALUE_CONTROLLER_STATE_X");
    // The state set above gives old a status attribute, so the count of zero after UpdateFrom
    // shows that the update drops attributes.
    EXPECT_EQ(old.GetAttribute(Z::ArrayController::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_NOT_OK");

    Schema::ArrayController* newer = new Schema::ArrayController("c", 32, 128, "K");
    newer->SetParityRaidSupported(false);
    newer->SetNWayMirroringSupported(true);
    newer->SetRaid5Supported(false);
    newer->SetRaidModeAvailable(false);
    newer->SetTransformationCacheSizeKb(2048);
    newer->SetPowerlessTransformationSupport(true);
    newer->SetCacheInformation(false);
    // Every flag takes the newer value except the RAID 5 one: old had it on, newer has it off, and
    // old keeps it on.
    old.UpdateFrom(DevicePtr(newer));
    EXPECT_FALSE(old.IsParityRaidSupported());
    EXPECT_TRUE(old.IsNWayMirroringSupported());
    EXPECT_TRUE(old.IsRaid5Supported());
    EXPECT_FALSE(old.IsRaidModeAvailable());
    EXPECT_EQ(old.GetTransformationCacheSizeKb(), 2048u);
    EXPECT_TRUE(old.HasTransformationCache());
    EXPECT_TRUE(old.GetPowerlessTransformationSupport());
    EXPECT_FALSE(old.HasCacheInformation());
    EXPECT_EQ(old.AttributeCount(), 0u);

    // Another class changes nothing.
    old.SetAttribute(Core::Attribute(QM::ATTR_NAME_TYPE, Core::AttributeValue("T")));
    // The type attribute set just before is the one attribute left, because a Port is not taken as
    // a source.
    old.UpdateFrom(DevicePtr(new Schema::Port("x", 0)));
    EXPECT_EQ(old.AttributeCount(), 1u);
}

// The key AC:K comes from the last constructor argument. The maxima 64 and 256, the transfer size
// stored for 0x11 and the RAID 5 flag must all reach the copy.
TEST(ArrayController, CloneKeepsBmicPartAndFlags) {
    Schema::ArrayController original(Address("c", 0, ""), 64, 256, "K");
    original.SetTransferSize(0x11, 4096);
    original.SetRaid5Supported(true);
    DevicePtr clone = original.Clone();
    auto* copy = dynamic_cast<Schema::ArrayController*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetMaxLogicalDrives(), 64);
    EXPECT_EQ(copy->GetMaxPhysicalDrives(), 256);
    EXPECT_EQ(copy->GetTransferSize(0x11), 4096u);
    EXPECT_TRUE(copy->IsRaid5Supported());
    EXPECT_EQ(copy->GetKey(), "AC:K");
}

// Two arrays, each given as its volume map and its data drive map, and whether they are expected
// to be one array.
struct ArrayCase {
    const char* label;
    LogicalDriveMap volumesA;
    PhysicalDriveMap dataA;
    LogicalDriveMap volumesB;
    PhysicalDriveMap dataB;
    bool same;
};

// The cases bear out one rule: equal data drive maps make the same array; otherwise the volume
// maps must be equal and at least one data drive must be set in both. Traced: {1, 200} on 256
// drives against {2} shares no drive within the shorter map and is not the same, while against {1}
// it shares drive 1 and is. Two empty data maps are equal, so the differing volumes in that case
// do not matter.
TEST(Array, SameArrayRules) {
    const std::vector<ArrayCase> cases = {
        {"equal data drives, other volumes", Volumes({0}), Drives({1, 2}), Volumes({3}),
         Drives({1, 2}), true},
        {"same volumes, one common drive", Volumes({0}), Drives({1, 2}), Volumes({0}),
         Drives({2, 3}), true},
        {"same volumes, no common drive", Volumes({0}), Drives({1, 2}), Volumes({0}),
         Drives({3, 4}), false},
        {"other volumes, common drives", Volumes({0}), Drives({1, 2}), Volumes({1}),
         Drives({1, 2, 3}), false},
        {"both empty", Volumes({}), Drives({}), Volumes({0}), Drives({}), true},
        // A drive beyond the shorter map is not a shared drive.
        {"drive only beyond the shorter map", Volumes({0}), Drives({1, 200}, 256), Volumes({0}),
         Drives({2}), false},
        {"maps of other lengths, common drive", Volumes({0}), Drives({1, 200}, 256), Volumes({0}),
         Drives({1}), true},
    };
    for (const ArrayCase& c : cases) {
        SCOPED_TRACE(c.label);
        DevicePtr a(NewArray(c.volumesA, c.dataA));
        DevicePtr b(NewArray(c.volumesB, c.dataB));
        // Asked both ways, since the answer must not depend on which array receives the call.
        EXPECT_EQ(a->IsSameDevice(*b), c.same);
        EXPECT_EQ(b->IsSameDevice(*a), c.same);
    }
}

TEST(Array, SpareModeAndUpdateFrom) {
    // Mode 0 is published as the dedicated value, while mode 2 leaves the attribute out.
    EXPECT_EQ(DevicePtr(NewArray(Volumes({}), Drives({}), 0))
                  ->GetAttribute(Z::Array::ATTR_NAME_SPARE_REBUILD_MODE),
              "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED");
    EXPECT_FALSE(DevicePtr(NewArray(Volumes({}), Drives({}), 2))
                     ->HasAttribute(Z::Array::ATTR_NAME_SPARE_REBUILD_MODE));

    Schema::Array old(1, Volumes({0}), Drives({1}), Drives({}), Drives({}), Drives({}), Drives({}),
                      Schema::Array::AddressList(), 0, false);
    Schema::Array::AddressList addresses;
    addresses.PushBack(Common::pair<std::string, std::uint16_t>("addr", 4));
    Schema::Array* newer = new Schema::Array(2, Volumes({4}), Drives({5}), Drives({6}), Drives({7}),
                                             Drives({8}), Drives({9}), addresses, 1, true);
    DevicePtr newerPtr(newer);
    // UpdateFrom takes the number, the mode, the maps and the address list of newer: the number
    // becomes 2, the mode becomes 1, and the one address is taken over.
    old.UpdateFrom(newerPtr);
    EXPECT_EQ(old.GetArrayNumber(), 2);
    EXPECT_EQ(old.GetSpareRebuildMode(), 1u);
    EXPECT_TRUE(old.IsAcceleratedIOPath());
    EXPECT_FALSE(old.GetKeepFlag());
    EXPECT_EQ(old.GetLogicalDriveAddresses().size(), 1u);
    // Drive 5 of the data map is bit 5 of byte 0. Drive 9 of the failed drive map, given as the
    // seventh constructor argument, is bit 1 of byte 1 (9 / 8 = 1, 9 % 8 = 1).
    EXPECT_EQ(old.GetDataDriveMap().GetData()[0], 1u << 5);
    EXPECT_EQ(old.GetFailedDriveMap().GetData()[1], 1u << 1);
    // Copies, not shared: later changes of the newer array do not reach it.
    newer->GetDataDriveMap().GetData()[0] = 0;
    EXPECT_EQ(old.GetDataDriveMap().GetData()[0], 1u << 5);
}

} // namespace
