// The logical-drive information read: its publishers on answers built here
// and a hand-made tree, the rebuild marks, the progress rule shared with the
// progress poll, and the poll's filter.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfocommands.h"
#include "projects/ZIVOZUDIZO/operations/logicaldriveprogress.h"
#include "projects/ZIVOZUDIZO/operations/readexpandrebuildinfo.h"
#include "projects/ZIVOZUDIZO/operations/readlogicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "tests/fixtures/answerRecord.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "sim/Machine.h"

#include "tests/fixtures/CommandLayerSupport.h"
#include <nlohmann/json.hpp>

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace AR = Interface::ZivozudIzo::Array;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace QM = Interface::QUORMod;
using Operations::ReadLogicalDriveInfo;

// A little-endian answer under construction, as the command's buffer type.
template <class T> struct LdAnswer {
    // The buffer starts zeroed, so every field a test does not write reads as zero in the
    // publisher under test. A test therefore sets only the bytes its case depends on.
    LdAnswer() : buffer(Common::copy_ptr<T>::MakeZeroed()) {}
    // This is the one raw write that the wider helpers build on. The offset must lie inside T;
    // each call returns *this so that writes can be chained.
    LdAnswer& u8(std::size_t at, std::uint8_t v) {
        buffer.Bytes()[at] = v;
        return *this;
    }
    // The value is split low byte first. For example, u16(24, 512) stores 0x00 at byte 24 and 0x02
    // at byte 25.
    LdAnswer& u16(std::size_t at, std::uint16_t v) { return u8(at, v & 0xFF).u8(at + 1, v >> 8); }
    // The value is written as two 16-bit halves, low half at `at` and high half at `at + 2`, so
    // the result is little-endian end to end.
    LdAnswer& u32(std::size_t at, std::uint32_t v) {
        return u16(at, v & 0xFFFF).u16(at + 2, static_cast<std::uint16_t>(v >> 16));
    }
    // The low 32 bits go to `at` and the high 32 bits to `at + 4`. This lets a test fill the
    // 64-bit fields that the publishers prefer over their saturated 32-bit twins.
    LdAnswer& u64(std::size_t at, std::uint64_t v) {
        return u32(at, static_cast<std::uint32_t>(v))
            .u32(at + 4, static_cast<std::uint32_t>(v >> 32));
    }
    Common::copy_ptr<T> buffer;
};
using Config = LdAnswer<_LOGICAL_DRIVE_CONFIG>;
using Status = LdAnswer<_LOGICAL_DRIVE_STATUS>;

using answertest::Attr;

// Every attribute the tests seed is stored as a text value, the same form the publishers compare
// against.
void SetLdText(Core::Device& d, const std::string& name, const std::string& value) {
    d.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// This sets bit d % 8 of byte d / 8 for each d below count. For example, count 5 leaves byte 0 at
// 0x1F and all other bytes zero.
PhysicalDriveMap FirstDrives(unsigned count) {
    PhysicalDriveMap map;
    for (unsigned d = 0; d < count; ++d)
        map.GetData()[d / 8] |= static_cast<unsigned char>(1u << (d % 8));
    return map;
}

// Root, controller, array (with data drives 0 to dataDrives - 1), logical
// drive 2 and physical drives 0 to 7 below the controller.
struct LdTree {
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr controller;
    DevicePtr array;
    DevicePtr logical;
    std::vector<DevicePtr> drives;
    // logicalAddress: the logical drive's own address; empty: one that
    // reaches nothing.
    explicit LdTree(unsigned dataDrives = 0, const std::string& address = "c",
                    std::uint16_t number = 2, const std::string& logicalAddress = std::string())
        : controller(new Schema::ArrayController(address, 32, 128, "K")),
          logical(new Schema::LogicalDrive(
              number, logicalAddress.empty() ? "ld" + std::to_string(number) : logicalAddress)) {
        // Only the data-drive map is filled, with the first dataDrives drives. The stripe tests
        // read the member count from this map.
        array = DevicePtr(new Schema::Array(
            0, LogicalDriveMap(), FirstDrives(dataDrives), PhysicalDriveMap(), PhysicalDriveMap(),
            PhysicalDriveMap(), PhysicalDriveMap(), Schema::Array::AddressList(), 0, false));
        // The chain root → controller → array → logical drive is what lets the publishers walk up
        // from the logical drive to reach the array's and controller's attributes.
        root->AddDevice(controller);
        controller->AddDevice(array);
        array->AddDevice(logical);
        // Eight physical drives hang directly under the controller. Each is numbered i and starts
        // OK, so the rebuild marking can find them by device number and a test can see which
        // statuses changed.
        for (unsigned i = 0; i < 8; ++i) {
            DevicePtr d(new Schema::PhysicalDrive("pd" + std::to_string(i), i, 1, 0));
            controller->AddDevice(d);
            SetLdText(*d, PD::ATTR_NAME_DEVICE_NUMBER, std::to_string(i));
            SetLdText(*d, QM::ATTR_NAME_STATUS, PD::ATTR_VALUE_STATUS_OK);
            drives.push_back(d);
        }
    }
    // The cast holds because `logical` is always built as a Schema::LogicalDrive in the
    // constructor.
    Schema::LogicalDrive& ld() { return static_cast<Schema::LogicalDrive&>(*logical); }
};

// A fresh tree is built for each row, so attributes published for one RAID code cannot leak into
// the next row's expectations.
TEST(LogicalDriveConfiguration, RaidParityStripeAndTimestamp) {
    struct Row {
        std::uint8_t code, layout;
        std::uint16_t count;
        const char* raid;
        bool parity;
    };
    // Code 2 splits on the 16-bit count: 1 gives RAID 1 and 2 gives RAID 10. Code 3 splits on the
    // layout byte: 2 gives RAID 5 and 7 gives RAID 50. Code 7 publishes no RAID at all, but it
    // still expects the parity shift.
    const Row rows[] = {
        {0, 0, 0, "ATTR_VALUE_RAID_0", false},
        {2, 0, 1, "ATTR_VALUE_RAID_1", false},
        {2, 0, 2, "ATTR_VALUE_RAID_10", false},
        {3, 2, 1, "ATTR_VALUE_RAID_5", true},
        {3, 7, 1, "ATTR_VALUE_RAID_50", true},
        {5, 2, 2, "ATTR_VALUE_RAID_6", true},
        {6, 2, 2, "ATTR_VALUE_RAID_1ZEV", true},
        {6, 2, 3, "ATTR_VALUE_RAID_10ZEV", true},
        {7, 0, 0, "-", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raid);
        LdTree t;
        Config c;
        // Byte 29 holds 3, the only 3 in the answer. The parity group count is expected as "3"
        // only on the layout-7 row; every other row expects it absent.
        c.u8(12, row.code).u8(6, row.layout).u16(14, row.count).u8(29, 3).u8(72, 0x04);
        // The stripe size of 64 KB is 512 × 128 / 1024. The timestamp packs its parts at shifts
        // 20, 16, 11, 6 and 0, and the expected text is formed from those fields in that order.
        c.u16(24, 512).u16(50, 128).u32(89, 2021u << 20 | 3u << 16 | 7u << 11 | 9u << 6 | 5u);
        ReadLogicalDriveInfo().PublishConfigurationInfo(t.ld(), c.buffer);
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_RAID), row.raid);
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_PARITY_SHIFT),
                  row.parity ? "ATTR_VALUE_PARITY_SHIFT_EVERY_16_STRIPES" : "-");
        // In these expectations "-" stands for an attribute that was not published.
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_PARITY_GROUP_COUNT), row.layout == 7 ? "3" : "-");
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_STRIPE_SIZE_KB), "64");
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_BACKUP_TIMESTAMP), "2021-03-07 09:05");
    }
}

// Each field is 64 bytes, the width the cleaner is given here. Trailing NULs are dropped, an inner
// NUL turns into a space, an all-NUL field yields an empty name, trailing spaces survive, and a
// final 0x01 byte becomes a space.
TEST(LogicalDriveConfiguration, NameCleaning) {
    struct Row {
        std::string field;
        std::string name;
    };
    const Row rows[] = {
        {std::string("DATA") + std::string(60, '\0'), "DATA"},
        {std::string("AB\0CD", 5) + std::string(59, '\0'), "AB CD"},
        {std::string(64, '\0'), ""},
        {std::string("X  ") + std::string(61, '\0'), "X  "},
        {std::string(63, 'N') + "\x01", std::string(63, 'N') + " "},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Operations::CleanLogicalDriveName(
                      reinterpret_cast<const unsigned char*>(row.field.data()), row.field.size()),
                  row.name);
    }
}

// The array's alignment size is 1048576 bytes and its block size 512, so an offset must be a
// multiple of 2048 blocks. Offset 2048 is aligned; offset 63 is not.
TEST(LogicalDriveGeometry, SizesAndAlignment) {
    struct Row {
        std::uint32_t dataOffset;
        const char* aligned;
    };
    for (const Row& row :
         {Row{2048, "ATTR_VALUE_ALIGNED_TRUE"}, Row{63, "ATTR_VALUE_ALIGNED_FALSE"}}) {
        LdTree t;
        SetLdText(*t.array, AR::ATTR_NAME_ALIGNMENT_SIZE, "1048576");
        SetLdText(*t.array, AR::ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE, "512");
        Config c;
        // The total is 4 × 1000 = 4000 blocks. The 32-bit field at 74 is saturated while the
        // 64-bit field at 16 holds 2097152, and the expected usable count is the 64-bit value. The
        // volume size is 2097152 × 512 / 1024 = 1048576 KB.
        c.u16(10, 4).u32(78, 1000).u16(24, 512).u32(74, 0xFFFFFFFFu).u64(16, 2097152);
        c.u32(66, row.dataOffset);
        ReadLogicalDriveInfo().PublishGeometryInfo(t.ld(), c.buffer);
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_TOTAL_BLOCKS), "4000");
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_USEABLE_BLOCKS), "2097152");
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_VOLUME_SIZE_KB), "1048576");
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_ALIGNED), row.aligned);
    }
    // Without an array there is no alignment to miss.
    DevicePtr alone(new Schema::LogicalDrive(0, "x"));
    // A logical drive with no parent array is expected to read as aligned even from an all-zero
    // answer.
    ReadLogicalDriveInfo().PublishGeometryInfo(static_cast<Schema::LogicalDrive&>(*alone),
                                               Config().buffer);
    EXPECT_EQ(Attr(*alone, LD::ATTR_NAME_ALIGNED), "ATTR_VALUE_ALIGNED_TRUE");
}

// The full-volume stripe is 256 KB times the array's data drives. Four drives give 1024 KB, which
// equals the 1024 KB transformation cache, so the stripe is not too large. Five drives give 1280
// KB, which exceeds the cache, so the stripe is flagged as too large.
TEST(LogicalDriveStripe, FullVolumeAndTransformLimit) {
    struct Row {
        std::uint16_t drives;
        const char* tooLarge;
    };
    for (const Row& row : {Row{4, "ATTR_VALUE_STRIPE_SIZE_TOO_LARGE_FOR_TRANSFORM_FALSE"},
                           Row{5, "ATTR_VALUE_STRIPE_SIZE_TOO_LARGE_FOR_TRANSFORM_TRUE"}}) {
        // LdTree(row.drives) puts row.drives data drives in the array map that the full-volume
        // size multiplies by.
        LdTree t(row.drives);
        SetLdText(*t.controller, AC::ATTR_NAME_TRANSFORMATION_CACHE_SIZE_KB, "1024");
        SetLdText(t.ld(), LD::ATTR_NAME_STRIPE_SIZE, "512");
        SetLdText(t.ld(), LD::ATTR_NAME_STRIPE_SIZE_KB, "256");
        SetLdText(t.ld(), LD::ATTR_NAME_RAID, LD::ATTR_VALUE_RAID_0);
        Config c;
        ReadLogicalDriveInfo().PublishStripeInfo(t.ld(), c.buffer);
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_STRIPE_SIZE_FULL_VOLUME_KB),
                  std::to_string(256 * row.drives));
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_STRIPE_SIZE_TOO_LARGE_FOR_TRANSFORM), row.tooLarge);
        // A cache volume is never flagged, and the old flag goes.
        c.u8(87, 0x04);
        ReadLogicalDriveInfo().PublishStripeInfo(t.ld(), c.buffer);
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_STRIPE_SIZE_TOO_LARGE_FOR_TRANSFORM), "-");
    }
}

// A set 0x80 bit in byte 538 turns code 0 into erase in progress, but it does not override code 3.
// Code 15 alone also reads as erasing, and code 16 is beyond the known codes and reads as unknown.
TEST(LogicalDriveStatus, StatusCodes) {
    struct Row {
        std::uint8_t code, byte538;
        const char* status;
    };
    const Row rows[] = {
        {0, 0, "ATTR_VALUE_STATUS_OK"},
        {0, 0x80, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"},
        {15, 0, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"},
        {16, 0, "ATTR_VALUE_STATUS_UNKNOWN"},
        {3, 0x80, "ATTR_VALUE_STATUS_INTERIM_RECOVERY"},
    };
    for (const Row& row : rows) {
        LdTree t;
        Status s;
        s.u8(0, row.code).u8(538, row.byte538);
        ReadLogicalDriveInfo().PublishStatusInfo(t.ld(), s.buffer, Config().buffer);
        EXPECT_EQ(Attr(t.ld(), QM::ATTR_NAME_STATUS), row.status);
    }
}

// Each row starts from a fresh tree that carries a "stale" fault-tolerance percentage. A row
// expecting "-" there proves the publisher removes that value whenever it does not compute a new
// one.
TEST(LogicalDriveStatus, ProgressRows) {
    struct Row {
        const char* what;
        std::uint8_t code;
        const char* blocksPerDrive; // nullptr: absent
        const char* usable;
        std::uint32_t left;
        const char* blocksLeftRebuild;
        const char* rebuild;
        const char* tolerance;
        const char* blocksLeftExpand;
        const char* expand;
    };
    // In the first row the rebuild is (1000 − 250) / 1000 = 75%, and the fault-tolerance
    // percentage of 87.5 matches FaultTolerancePercent(75, 2, 1) below. With 1500 left on a
    // 1000-block drive the rebuild clamps to 0%. Expansion uses usable blocks instead: (4000 −
    // 1000) / 4000 = 75%.
    const Row rows[] = {
        {"rebuild", 5, "1000", "4000", 250, "250", "75.000000", "87.500000", "-", "-"},
        {"rebuild, no blocks per drive", 5, nullptr, "4000", 250, "250", "-", "-", "-", "-"},
        {"rebuild, zero blocks per drive", 5, "0", "4000", 250, "250", "-", "-", "-", "-"},
        {"rebuild, more left than the drive", 5, "1000", "4000", 1500, "1500", "0.000000",
         "50.000000", "-", "-"},
        {"ready for recovery", 4, "1000", "4000", 250, "250", "0.000000", "-", "-", "-"},
        {"expanding", 10, "1000", "4000", 1000, "-", "-", "-", "1000", "75.000000"},
        {"expanding, no usable blocks", 10, "1000", nullptr, 1000, "-", "-", "-", "1000", "-"},
        {"queued for expansion", 12, "1000", "4000", 1000, "-", "-", "-", "1000", "0.000000"},
        {"ok", 0, "1000", "4000", 250, "-", "-", "-", "-", "-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LdTree t;
        if (row.blocksPerDrive)
            SetLdText(t.ld(), LD::ATTR_NAME_BLOCKS_PER_DRIVE, row.blocksPerDrive);
        if (row.usable)
            SetLdText(t.ld(), LD::ATTR_NAME_USEABLE_BLOCKS, row.usable);
        SetLdText(t.ld(), LD::ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE, "2");
        SetLdText(t.ld(), LD::ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE, "stale");
        Status s;
        // The blocks left go in the 32-bit field at 421. Byte 987 and bit 3 of byte 811 set up the
        // same rebuild members that the marking test uses.
        s.u8(0, row.code).u32(421, row.left).u8(987, 3).u8(811, 0x08).u16(1002, 0xFFFF);
        ReadLogicalDriveInfo().PublishStatusInfo(t.ld(), s.buffer, Config().buffer);
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_BLOCKS_LEFT_TO_REBUILD), row.blocksLeftRebuild);
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_REBUILD_PERCENT_COMPLETE), row.rebuild);
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE),
                  row.tolerance);
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_BLOCKS_LEFT_TO_EXPAND), row.blocksLeftExpand);
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_EXPAND_PERCENT_COMPLETE), row.expand);
    }
}

// A saturated 32-bit count is returned as is while the 64-bit field at 988 is zero. Once that
// field is non-zero, its value of 5000000000, too large for 32 bits, is returned instead.
TEST(LogicalDriveStatus, LargeBlocksLeftAndSsdCachingPair) {
    Status s;
    s.u32(421, 0xFFFFFFFFu);
    EXPECT_EQ(Operations::LogicalDriveProgress::BlocksLeft(Operations::AnswerView(s.buffer)),
              4294967295u);
    s.u64(988, 5000000000ull);
    EXPECT_EQ(Operations::LogicalDriveProgress::BlocksLeft(Operations::AnswerView(s.buffer)),
              5000000000ull);

    struct Row {
        const char* association; // nullptr: none published
        const char* status;
    };
    // Only a primary-LUN caching association overrides the all-zero status with "unsupported on
    // this controller". An explicit "none" and no association both leave the status OK.
    const Row rows[] = {
        {"ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN",
         "ATTR_VALUE_STATUS_UNSUPPORTED_ON_THIS_CONTROLLER"},
        {"ATTR_VALUE_CACHING_ASSOCIATION_NONE", "ATTR_VALUE_STATUS_OK"},
        {nullptr, "ATTR_VALUE_STATUS_OK"},
    };
    for (const Row& row : rows) {
        LdTree t;
        if (row.association)
            SetLdText(t.ld(), LD::ATTR_NAME_CACHING_ASSOCIATION, row.association);
        ReadLogicalDriveInfo().PublishStatusInfo(t.ld(), Status().buffer, Config().buffer);
        EXPECT_EQ(Attr(t.ld(), QM::ATTR_NAME_STATUS), row.status);
    }
}

// The controller must report encryption enabled before any per-drive encryption attribute is
// published. The bytes set in the status answer give on, keywait and the backup-and-set state.
TEST(LogicalDriveStatus, EncryptionUsesTheConfigurationAnswerGiven) {
    LdTree t;
    SetLdText(*t.controller, AC::ATTR_NAME_ENCRYPTION_ENABLED,
              AC::ATTR_VALUE_ENCRYPTION_ENABLED_TRUE);
    Status s;
    s.u8(1026, 0x03).u32(1044, 1052).u8(1051, 0x01 | 2u << 2);
    ReadLogicalDriveInfo().PublishStatusInfo(t.ld(), s.buffer, Config().buffer);
    EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION),
              "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON");
    EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT),
              "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT_TRUE");
    EXPECT_EQ(
        Attr(t.ld(), LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS),
        "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_STATUS_BACKUP_AND_SET_IN_PROGRESS");
    // A cache volume gets only the on/off flag.
    LdTree u;
    SetLdText(*u.controller, AC::ATTR_NAME_ENCRYPTION_ENABLED,
              AC::ATTR_VALUE_ENCRYPTION_ENABLED_TRUE);
    Config cacheVolume;
    cacheVolume.u8(87, 0x04);
    // The status answer is the same one as before; only the configuration answer differs. This
    // shows that the cache-volume check reads the configuration buffer passed in, not one fetched
    // separately.
    ReadLogicalDriveInfo().PublishStatusInfo(u.ld(), s.buffer, cacheVolume.buffer);
    EXPECT_EQ(Attr(u.ld(), LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION),
              "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON");
    EXPECT_EQ(Attr(u.ld(), LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT), "-");
}

// Byte 987 names drive 3 as the one rebuilding. The other set bits of the byte-811 map, 5 and 6,
// become rebuild-wait, except that drive 6 is already failed and keeps its status. Drive 4 has no
// bit set and stays OK.
TEST(LogicalDriveRebuild, MarksTheRebuildingDriveAndTheWaitingMembers) {
    LdTree t;
    SetLdText(*t.drives[6], QM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_FAILED");
    Status s;
    s.u8(0, 5).u8(987, 3).u8(811, 0x68); // bits 3, 5 and 6
    ReadLogicalDriveInfo().PublishStatusInfo(t.ld(), s.buffer, Config().buffer);
    EXPECT_EQ(Attr(*t.drives[3], QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_REBUILDING");
    EXPECT_EQ(Attr(*t.drives[5], QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_REBUILD_WAIT");
    EXPECT_EQ(Attr(*t.drives[6], QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_FAILED");
    EXPECT_EQ(Attr(*t.drives[4], QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_OK");

    // Bits past the map's capacity name no drive.
    struct SmallMap : DriveMap {
        // The map is two bytes long but claims a capacity of four drives. Its only set bit, bit 0
        // of byte 1, would be drive 8.
        SmallMap() {
            size = 2;
            AllocateData();
            GetData()[0] = 0x00;
            GetData()[1] = 0x01; // drive 8, past a capacity of 4
        }
        // Because this override is lower than the bits actually stored, the test can prove that
        // the walk stops at the capacity and not at the end of the data.
        std::uint64_t Capacity() override { return 4; }
    } map;
    DevicePtr extra(new Schema::PhysicalDrive("pd8", 8, 1, 0));
    t.controller->AddDevice(extra);
    SetLdText(*extra, PD::ATTR_NAME_DEVICE_NUMBER, "8");
    SetLdText(*extra, QM::ATTR_NAME_STATUS, PD::ATTR_VALUE_STATUS_OK);
    // Drive 0 is passed as the rebuilding one, so it is marked even though the map has no bit for
    // it. Drive 8's bit lies beyond the capacity and is ignored.
    ReadLogicalDriveInfo::MarkRebuildingMembers(t.controller, 0, map);
    EXPECT_EQ(Attr(*extra, QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(Attr(*t.drives[0], QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_REBUILDING");
}

// With a total of 0 no percentage is produced, so nothing divides by zero. Left 250000 of 1000000
// gives 75%. Left 11 of 10 gives 0%, not a value that wraps around.
TEST(LogicalDriveProgress, PercentagesNeverWrapOrDivideByZero) {
    using namespace Operations::LogicalDriveProgress;
    double p = -1;
    EXPECT_FALSE(PercentComplete(0, 10, p));
    EXPECT_TRUE(PercentComplete(1000000, 250000, p));
    EXPECT_EQ(p, 75.0);
    EXPECT_TRUE(PercentComplete(10, 11, p));
    EXPECT_EQ(p, 0.0);
    double f = -1;
    // Counts (1, 1) keep 75%, and (2, 1) lift it to 87.5%. A second count above the first, or both
    // counts zero, yields no value at all.
    EXPECT_TRUE(FaultTolerancePercent(75.0, 1, 1, f));
    EXPECT_EQ(f, 75.0);
    EXPECT_TRUE(FaultTolerancePercent(75.0, 2, 1, f));
    EXPECT_EQ(f, 87.5);
    EXPECT_FALSE(FaultTolerancePercent(75.0, 1, 2, f));
    EXPECT_FALSE(FaultTolerancePercent(75.0, 0, 0, f));
}

// A drive is admitted only when it has a status, blocks per drive, usable blocks, and one of the
// two blocks-left attributes. A missing status or missing blocks per drive rejects it even when
// blocks left are present.
TEST(ExpandRebuildFilter, AdmitsOnlyADriveSeenRebuildingOrExpanding) {
    struct Row {
        std::vector<const char*> names;
        bool admitted;
    };
    const char* status = QM::ATTR_NAME_STATUS;
    const char* perDrive = LD::ATTR_NAME_BLOCKS_PER_DRIVE;
    const char* usable = LD::ATTR_NAME_USEABLE_BLOCKS;
    const Row rows[] = {
        {{status, perDrive, usable, LD::ATTR_NAME_BLOCKS_LEFT_TO_REBUILD}, true},
        {{status, perDrive, usable, LD::ATTR_NAME_BLOCKS_LEFT_TO_EXPAND}, true},
        {{status, perDrive, usable}, false},
        {{perDrive, usable, LD::ATTR_NAME_BLOCKS_LEFT_TO_REBUILD}, false},
        {{status, usable, LD::ATTR_NAME_BLOCKS_LEFT_TO_EXPAND}, false},
    };
    for (const Row& row : rows) {
        DevicePtr drive(new Schema::LogicalDrive(0, "x"));
        for (const char* name : row.names)
            SetLdText(*drive, name, "0");
        Core::FilterReturn verdict = Operations::ReadExpandRebuildInfoFilter().Evaluate(drive);
        EXPECT_EQ(verdict.IsAvailable(), row.admitted);
        if (!row.admitted) {
            EXPECT_EQ(verdict.GetAttribute(QM::ATTR_NAME_UNAVAILABLE_REASON),
                      "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
    }
    // A null device is also rejected, not dereferenced.
    EXPECT_FALSE(Operations::ReadExpandRebuildInfoFilter().Evaluate(DevicePtr()).IsAvailable());
}

using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;

class LogicalDriveVisit : public ::testing::Test {
protected:
    // The command cache is reset before the machine fixture loads, and reset again on teardown, so
    // cached answers from one test cannot satisfy the commands of the next.
    void SetUp() override {
        CommandCache::ResetForTesting();
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/logical-drives.json");
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    static std::string ControllerAt() {
        return CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0");
    }
    // Mode is passed to the OperationContext. Mode 1, the default, is the full read; the mode-2
    // test below sends fewer commands.
    template <class Op> static Core::OperationReturn Perform(LdTree& t, int mode = 1) {
        OperationPtr op = DeviceOperationCreator<Op>().Create();
        op->SetContext(
            Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(mode)));
        return t.logical->PerformOperation(op);
    }
    // The BMIC opcodes sent, in order.
    static std::vector<int> Opcodes(const CommandLayerTest::CountingDeviceIo& io) {
        std::vector<int> out;
        for (const auto& s : io.sent)
            if (s.cdb.size() >= 10 && s.cdb[0] == 0x26)
                out.push_back(s.cdb[6]);
        return out;
    }
};

TEST_F(LogicalDriveVisit, PublishesEachDriveOfTheMachine) {
    struct Row {
        std::uint16_t number;
        std::vector<int> opcodes;
        const char* raid;
        const char* name;
        const char* status;
        const char* rebuild;
    };
    // Drive 1, the erasing one, gets one extra command before the last. Drive 2 carries a rebuild
    // at 75%, and its recovering status replaces OK.
    const Row rows[] = {
        {0,
         {0x50, 0x10, 0xC1, 0x12, 0x70},
         "ATTR_VALUE_RAID_0",
         "DATA",
         "ATTR_VALUE_STATUS_OK",
         "-"},
        {1,
         {0x50, 0x10, 0xC1, 0x12, 0xE5, 0x70},
         "ATTR_VALUE_RAID_1",
         "LOGS",
         "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS",
         "-"},
        {2,
         {0x50, 0x10, 0xC1, 0x12, 0x70},
         "ATTR_VALUE_RAID_5",
         "AB CD",
         "ATTR_VALUE_STATUS_RECOVERING",
         "75.000000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        // Four data drives match the fixture's members. The tree's controller address is the
        // simulated controller's, so the operation reaches the machine.
        LdTree t(4, ControllerAt(), row.number);
        CommandLayerTest::CountingDeviceIo io;
        const Core::OperationReturn result = Perform<Operations::ReadLogicalDriveInfo>(t);
        EXPECT_EQ(result.GetAttribute(QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(Opcodes(io), row.opcodes);
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_RAID), row.raid);
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_LOGICAL_DRIVE_NAME), row.name);
        // The expected identifier differs per drive only in its trailing digit, which is the drive
        // number.
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER),
                  "600C7A10000000000000000000000A0" + std::to_string(row.number));
        EXPECT_EQ(Attr(t.ld(), QM::ATTR_NAME_STATUS), row.status);
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_REBUILD_PERCENT_COMPLETE), row.rebuild);
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_BLOCKS_PER_DRIVE), "1000");
    }
    // The erasing drive's entry; the rebuild marks drive 3.
    LdTree erasing(4, ControllerAt(), 1);
    Perform<Operations::ReadLogicalDriveInfo>(erasing);
    EXPECT_EQ(Attr(erasing.ld(), LD::ATTR_NAME_ERASE_STATUS), "ATTR_VALUE_ERASE_STATUS_ERASING");
    EXPECT_EQ(Attr(erasing.ld(), LD::ATTR_NAME_ERASE_PATTERN), "ATTR_VALUE_ERASE_PATTERN_2");
    EXPECT_EQ(Attr(erasing.ld(), LD::ATTR_NAME_ERASE_PERCENT_COMPLETE), "40");
    LdTree rebuilding(4, ControllerAt(), 2);
    Perform<Operations::ReadLogicalDriveInfo>(rebuilding);
    EXPECT_EQ(Attr(*rebuilding.drives[3], QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_REBUILDING");
    EXPECT_EQ(Attr(rebuilding.ld(), LD::ATTR_NAME_BLOCKS_LEFT_TO_REBUILD), "250");
}

// A logical drive whose identify record carries no volume identifier: the
// SCSI inquiry of page 0x83 goes to the volume itself, which answers with
// its WWID; without one the drive gets no identifier.
TEST_F(LogicalDriveVisit, IdentifierFromTheVolumesOwnPage83) {
    // The fixture is copied with a WWID added to logical device 3, so that the same drive can be
    // read once with a WWID answer and once without.
    nlohmann::json j;
    std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/logical-drives.json") >> j;
    j["adapters"][0]["logicalDevices"][3]["wwid"] = "600C7A1000000000000000000000AB03";
    const std::string copy = testing::TempDir() + "cp-logical-volume-id.json";
    std::ofstream(copy) << j.dump();
    // The logical drive gets a full address of its own, so the page-83 inquiry is sent to the
    // volume rather than to the controller.
    Interface::SysMod::DeviceAddressLines lines;
    lines[Interface::SysMod::kLineNodePath] = "\\\\.\\Scsi0:";
    lines[Interface::SysMod::kLineProtocol] = "0";
    lines[Interface::SysMod::kLineProtocolAddress] = "BMIC:3";
    lines[Interface::SysMod::kLineDeviceKind] = "LOCAL_LOGICAL_DRIVE";
    lines[Interface::SysMod::kLineParentProtocolAddress] = "CISS:0000000000000000";
    const std::string volume = Interface::SysMod::JoinAddress(lines);
    for (const bool withWwid : {true, false}) {
        SCOPED_TRACE(withWwid ? "with a WWID" : "without");
        // The cache is reset on each pass; otherwise the first pass's inquiry answer could be
        // served to the second.
        CommandCache::ResetForTesting();
        sim::Machine::load(
            withWwid ? copy : std::string(CP_TEST_FIXTURES) + "/machines/logical-drives.json");
        LdTree t(1, ControllerAt(), 3, volume);
        CommandLayerTest::CountingDeviceIo io;
        EXPECT_TRUE(Perform<Operations::ReadLogicalDriveInfo>(t).IsSuccess());
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER),
                  withWwid ? "600C7A1000000000000000000000AB03" : "-");
        // The inquiry reached the volume (LUN address 03 00 00 40 ...).
        bool inquired = false;
        // The inquiry is expected on both passes. Only its answer differs.
        for (const auto& sent : io.sent)
            inquired = inquired || (sent.cdb.size() == 6 && sent.cdb[0] == 0x12 &&
                                    sent.cdb[1] == 0x01 && sent.cdb[2] == 0x83);
        EXPECT_TRUE(inquired);
    }
    std::remove(copy.c_str());
}

// Drive 7 is the fixture's failing drive. After the first command fails, the expected list holds
// only that command.
TEST_F(LogicalDriveVisit, FailedConfigurationModeTwoAndStaleAttributes) {
    // A CHECK CONDITION on the configuration read fails the result; no
    // status read follows.
    LdTree failing(0, ControllerAt(), 7);
    CommandLayerTest::CountingDeviceIo io;
    const Core::OperationReturn failed = Perform<Operations::ReadLogicalDriveInfo>(failing);
    EXPECT_FALSE(failed.IsSuccess());
    EXPECT_EQ(Opcodes(io), std::vector<int>{0x50});

    // Mode 2 reads only the configuration the drive type needs, and keeps
    // the state.
    LdTree t(2, ControllerAt(), 0);
    SetLdText(t.ld(), LD::ATTR_NAME_STATE, "ATTR_VALUE_STATE_X");
    SetLdText(t.ld(), LD::ATTR_NAME_ERASE_STATUS, "ATTR_VALUE_ERASE_STATUS_ERASING");
    CommandLayerTest::CountingDeviceIo quiet;
    EXPECT_TRUE(Perform<Operations::ReadLogicalDriveInfo>(t, 2).IsSuccess());
    EXPECT_EQ(Opcodes(quiet), std::vector<int>{0x50});
    EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_STATE), "ATTR_VALUE_STATE_X");
    // Mode 1 removes both; a drive that is not erasing gets no erase entry.
    Perform<Operations::ReadLogicalDriveInfo>(t);
    EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_STATE), "-");
    EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_ERASE_STATUS), "-");
}

// The controller has no logical drive 9: its configuration lists no drives
// and its status record is empty (status code 0). The drive, still in the
// tree from before, must not read as healthy.
TEST_F(LogicalDriveVisit, ANumberTheControllerLacksIsNotConfigured) {
    LdTree t(0, ControllerAt(), 9);
    SetLdText(t.ld(), QM::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
    EXPECT_TRUE(Perform<Operations::ReadLogicalDriveInfo>(t).IsSuccess());
    EXPECT_EQ(Attr(t.ld(), QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_NOT_CONFIGURED");
}

TEST_F(LogicalDriveVisit, BootTargetNeedsAMatchingIdentifier) {
    struct Row {
        std::uint16_t number;
        const char* primary; // nullptr: absent
        const char* secondary;
        const char* mark;
    };
    // A primary match is enough. A non-matching primary falls through to the secondary. A
    // secondary match alone, with no primary, marks nothing. Drive 1 does not match drive 0's
    // identifier. Drive 3 has no identifier, so nothing matches it, not even an empty secondary.
    const Row rows[] = {
        {0, "600C7A10000000000000000000000A00", nullptr, "ATTR_VALUE_BOOT_TARGET_TRUE"},
        {0, "X", "600C7A10000000000000000000000A00", "ATTR_VALUE_BOOT_TARGET_TRUE"},
        {0, nullptr, "600C7A10000000000000000000000A00", "-"},
        {1, "600C7A10000000000000000000000A00", nullptr, "-"},
        // No identifier (no label, no inquiry answer) matches no boot volume.
        {3, "X", nullptr, "-"},
        {3, "", "", "-"},
    };
    for (const Row& row : rows) {
        LdTree t(1, ControllerAt(), row.number);
        if (row.primary)
            SetLdText(*t.controller, AC::ATTR_NAME_BOOT_VOLUME_PRIMARY, row.primary);
        if (row.secondary)
            SetLdText(*t.controller, AC::ATTR_NAME_BOOT_VOLUME_SECONDARY, row.secondary);
        EXPECT_TRUE(Perform<Operations::ReadLogicalDriveInfo>(t).IsSuccess());
        EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_BOOT_TARGET), row.mark) << row.number;
    }
}

// Encryption is enabled so that the status publisher needs the configuration answer. The 0x50
// command is still expected exactly once, which shows that the answer already read is reused.
TEST_F(LogicalDriveVisit, OneConfigurationReadPerPerform) {
    LdTree t(4, ControllerAt(), 2);
    SetLdText(*t.controller, AC::ATTR_NAME_ENCRYPTION_ENABLED,
              AC::ATTR_VALUE_ENCRYPTION_ENABLED_TRUE);
    CommandLayerTest::CountingDeviceIo io;
    Perform<Operations::ReadLogicalDriveInfo>(t);
    const std::vector<int> sent = Opcodes(io);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x50), 1);
    EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION),
              "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_OFF");
}

// The information read runs first, before caching is switched on. Each of the two polls that
// follow must send its own 0x12 command, while two plain status reads send only one between them.
TEST_F(LogicalDriveVisit, ProgressPollBypassesTheCommandCache) {
    LdTree t(4, ControllerAt(), 2);
    Perform<Operations::ReadLogicalDriveInfo>(t);
    CommandCache::SetEnabled(true);
    CommandCache::AddDevice(ControllerAt());
    CommandCache::SetDeviceCaching(ControllerAt(), true);
    CommandLayerTest::CountingDeviceIo io;
    Core::OperationReturn result;
    for (int i = 0; i < 2; ++i)
        result = Perform<Operations::ReadExpandRebuildInfo>(t);
    EXPECT_EQ(Opcodes(io), (std::vector<int>{0x12, 0x12}));
    EXPECT_EQ(result.GetAttribute(LD::ATTR_NAME_REBUILD_PERCENT_COMPLETE), "75.000000");
    EXPECT_EQ(result.GetAttribute(LD::ATTR_NAME_BLOCKS_LEFT_TO_REBUILD), "250");
    EXPECT_EQ(Attr(t.ld(), LD::ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE), "75.000000");
    // Two ordinary status reads: the second comes from the cache.
    CommandLayerTest::CountingDeviceIo cached;
    for (int i = 0; i < 2; ++i) {
        // The constructor argument 2 is the drive number, matching the tree. The second Execute is
        // expected to be answered from the cache.
        Operations::SenseLogicalDriveStatus status(2);
        status.Execute(static_cast<BMICForwardDevice&>(t.ld()));
    }
    EXPECT_EQ(Opcodes(cached), std::vector<int>{0x12});
}

// A rebuild (drive 2, 1000 blocks per drive) and an expansion (drive 0,
// 2000 usable blocks) that the controller advances by one step per status
// read: each poll sees more done, until a read finds the drive OK and the
// progress gone.
TEST_F(LogicalDriveVisit, ProgressAdvancesFromOnePollToTheNext) {
    // A private copy of the fixture is used, because the save at the end writes the advanced
    // progress back to this file.
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / "cp-logical-drive-progress";
    std::filesystem::create_directories(folder);
    const std::string machine = (folder / "machine.json").string();
    nlohmann::json file;
    std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/logical-drives.json") >> file;
    nlohmann::json& drives = file["adapters"][0]["logicalDevices"];
    // At 250 blocks per poll, drive 2 goes 1000, 750, 500, 250, which is 0%, 25%, 50%, 75% of its
    // 1000 blocks per drive. Drive 0 is put in status 10 at 500 blocks per poll over 2000 usable
    // blocks, giving the same percentages.
    drives[2]["progress"] = {{"blocksLeft", 1000}, {"blocksPerPoll", 250}};
    drives[0]["status"] = 10;
    drives[0]["progress"] = {{"blocksLeft", 2000}, {"blocksPerPoll", 500}};
    std::ofstream(machine) << file.dump();
    sim::Machine::load(machine);

    struct Row {
        std::uint16_t number;
        const char* percent;
        const char* left;
        std::vector<std::string> blocks; // left, as each read shows them
    };
    const Row rows[] = {
        {2,
         LD::ATTR_NAME_REBUILD_PERCENT_COMPLETE,
         LD::ATTR_NAME_BLOCKS_LEFT_TO_REBUILD,
         {"1000", "750", "500", "250"}},
        {0,
         LD::ATTR_NAME_EXPAND_PERCENT_COMPLETE,
         LD::ATTR_NAME_BLOCKS_LEFT_TO_EXPAND,
         {"2000", "1500", "1000", "500"}},
    };
    const char* percents[] = {"0.000000", "25.000000", "50.000000", "75.000000"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        LdTree t(4, ControllerAt(), row.number);
        // The information read is the first poll.
        ASSERT_TRUE(Perform<Operations::ReadLogicalDriveInfo>(t).IsSuccess());
        EXPECT_EQ(Attr(t.ld(), row.percent), percents[0]);
        EXPECT_EQ(Attr(t.ld(), row.left), row.blocks[0]);
        // The information read counts as the first poll, so only three polls follow it here.
        for (std::size_t i = 1; i < row.blocks.size(); ++i) {
            const Core::OperationReturn polled = Perform<Operations::ReadExpandRebuildInfo>(t);
            EXPECT_EQ(polled.GetAttribute(row.percent), percents[i]);
            EXPECT_EQ(polled.GetAttribute(row.left), row.blocks[i]);
        }
        // The fifth read finds nothing left. The status returns to OK and both progress attributes
        // are removed.
        const Core::OperationReturn done = Perform<Operations::ReadExpandRebuildInfo>(t);
        EXPECT_TRUE(done.IsSuccess());
        EXPECT_EQ(Attr(t.ld(), QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_OK");
        EXPECT_EQ(Attr(t.ld(), row.percent), "-");
        EXPECT_EQ(Attr(t.ld(), row.left), "-");
    }
    // A save keeps where each stands.
    sim::Machine::instance().save();
    std::ifstream(machine) >> file;
    EXPECT_EQ(file["adapters"][0]["logicalDevices"][2]["progress"]["blocksLeft"], 0);
    EXPECT_EQ(file["adapters"][0]["logicalDevices"][0]["progress"]["blocksLeft"], 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace
