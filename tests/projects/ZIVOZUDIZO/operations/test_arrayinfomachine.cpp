// The array read on the simulated machine: arrays built here over the
// machine's logical drives and member drives, read end to end through the
// controller's answers; the split-mirror pair typed by the logical-drive and
// array reads in the order a re-enumeration runs them; and the logical-drive
// reads of the array answered from the command cache.

#include <gtest/gtest.h>


#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/readarrayinfo.h"
#include "projects/ZIVOZUDIZO/operations/readlogicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

using AmDevicePtr = Common::shared_ptr<Core::Device>;
namespace AmAR = Interface::ZivozudIzo::Array;
namespace AmLD = Interface::ZivozudIzo::LogicalDrive;
namespace AmPD = Interface::ZivozudIzo::PhysicalDrive;

// Returns "-" for an absent attribute, so an expectation can state that the read published
// nothing, as the check on gaps does.
std::string AmAttr(const Core::Device& d, const std::string& name) {
    return d.HasAttribute(name) ? d.GetAttribute(name) : "-";
}

// Sets bit n % 8 of byte n / 8 for each number. For example, {0, 1} gives byte 0 the value 0x03,
// and {26} gives byte 3 the value 0x04. Numbers are not checked against the map's size.
template <class Map> Map AmBits(const std::vector<unsigned>& numbers) {
    Map map;
    for (unsigned n : numbers) {
        map.GetData()[n / 8] |= static_cast<unsigned char>(1u << (n % 8));
    }
    return map;
}

// The tree's controller and the command-cache registration both take this address, so cached
// entries are keyed to the controller the operations run on.
std::string AmControllerAt() {
    return CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0");
}

// The machine's controller with the arrays a test asks for, each holding
// the machine's logical drives it names, and the physical drives 0 to 5.
struct AmTree {
    AmDevicePtr root = Schema::ModRoot::Create();
    AmDevicePtr controller{new Schema::ArrayController(AmControllerAt(), 32, 128, "K")};
    std::vector<AmDevicePtr> drives;
    // Physical drives 0 to 5 are added in number order, so drives[i] is drive i, and each is typed
    // as a data drive.
    AmTree() {
        root->AddDevice(controller);
        for (unsigned i = 0; i < 6; ++i) {
            AmDevicePtr d(new Schema::PhysicalDrive("pd" + std::to_string(i), i, 0, 0));
            d->SetAttribute(Core::Attribute(
                AmPD::ATTR_NAME_DRIVE_TYPE,
                Core::AttributeValue(std::string(AmPD::ATTR_VALUE_DRIVE_TYPE_DATA))));
            controller->AddDevice(d);
            drives.push_back(d);
        }
    }
    // Each volume number becomes both a bit of the array's logical-drive map and a LogicalDrive
    // child of that number. Members fill only the physical-drive map, and the other maps and the
    // address list stay empty. The tests reach the first volume through ChildrenBegin, so
    // volumes[0] is the child they mean.
    AmDevicePtr AddArray(std::uint16_t number, const std::vector<unsigned>& members,
                         const std::vector<unsigned>& volumes) {
        AmDevicePtr array(new Schema::Array(
            number, AmBits<LogicalDriveMap>(volumes), AmBits<PhysicalDriveMap>(members),
            PhysicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
            Schema::Array::AddressList(), 0, false));
        controller->AddDevice(array);
        for (unsigned v : volumes) {
            array->AddDevice(AmDevicePtr(
                new Schema::LogicalDrive(static_cast<std::uint16_t>(v), "ld" + std::to_string(v))));
        }
        return array;
    }
};

// Each call creates a fresh operation with its own context of the given mode. The tests pass 1 for
// the full reads and 2 for the bottom-up pass of a re-enumeration.
template <class Op> Core::OperationReturn AmPerform(const AmDevicePtr& device, int mode) {
    Common::shared_ptr<Core::DeviceOperation> op = DeviceOperationCreator<Op>().Create();
    op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(mode)));
    return device->PerformOperation(op);
}

// Counts recorded commands that have at least 10 CDB bytes, byte 0 equal to 0x26 and byte 6 equal
// to the opcode asked for. Shorter or other commands are not counted.
int AmSentOf(const CommandLayerTest::CountingDeviceIo& io, int opcode) {
    return static_cast<int>(
        std::count_if(io.sent.begin(), io.sent.end(), [opcode](const CommandLayerTest::Sent& s) {
            return s.cdb.size() >= 10 && s.cdb[0] == 0x26 && s.cdb[6] == opcode;
        }));
}

class ArrayInfoOnMachine : public ::testing::Test {
protected:
    // The cache is reset on both sides of each test, so no answer cached by one test serves
    // another.
    void SetUp() override {
        CommandCache::ResetForTesting();
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/logical-drives.json");
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
};

TEST_F(ArrayInfoOnMachine, PublishesTheArraysOfTheMachine) {
    struct Row {
        std::uint16_t number;
        std::vector<unsigned> members;
        std::vector<unsigned> volumes;
        const char* status;
        const char* label;
        const char* perDrive;  // blocks, KB, RIS blocks, RIS KB
        const char* alignment; // alignment size
        const char* sedType;
        const char* freeBlocks; // free blocks, free KB, used KB, total KB
        const char* percent;    // used, free
        const char* boot;
    };
    // For array 0 the free KB are half the free blocks (175952 / 2 = 87976), the total is free
    // plus used (87976 + 1000 = 88976), and percent used is 1000 / 88976 = 1.12. Array 1 gives
    // 1000 / 197952 = 0.51. Array 26 still reports 2244 KB free yet shows 100.00 used.
    const Row rows[] = {
        // The smaller member and its reserved blocks; self-encrypting
        // members that all follow the Opal standard.
        {0,
         {0, 1},
         {0},
         "ATTR_VALUE_STATUS_OK",
         "A",
         "90000 45000 1024 512",
         "512",
         "ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_OPAL",
         "175952 87976 1000 88976",
         "1.12 98.88",
         "ATTR_VALUE_ARRAY_ON_BOOT_CONNECTOR_TRUE"},
        // A member of 4096-byte physical blocks; the logical drive erasing.
        {1,
         {2, 3},
         {1},
         "ATTR_VALUE_STATUS_HAS_ERASING_DRIVE",
         "B",
         "200000 100000 2048 1024",
         "4096",
         "ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_NONE",
         "393904 196952 1000 197952",
         "0.51 99.49",
         "ATTR_VALUE_ARRAY_ON_BOOT_CONNECTOR_FALSE"},
        // Less than the minimum left on the member: full.
        {26,
         {4},
         {4},
         "ATTR_VALUE_STATUS_OK",
         "AA",
         "10000 5000 512 256",
         "512",
         "ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_NONE",
         "4488 2244 2500 4744",
         "100.00 0.00",
         "ATTR_VALUE_ARRAY_ON_BOOT_CONNECTOR_FALSE"},
    };
    // Each row gets a fresh cache and tree. The controller address is the same for every row, so
    // answers cached for one array would otherwise be reused for the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        CommandCache::ResetForTesting();
        AmTree t;
        // Drive 0 sits on the boot connector, and only array 0 has it as a member, so only that
        // row expects the array on the boot connector.
        t.drives[0]->SetAttribute(Core::Attribute(
            AmPD::ATTR_NAME_DRIVE_ON_BOOT_CONNECTOR,
            Core::AttributeValue(std::string(AmPD::ATTR_VALUE_DRIVE_ON_BOOT_CONNECTOR_TRUE))));
        const AmDevicePtr array = t.AddArray(row.number, row.members, row.volumes);
        const Core::OperationReturn result = AmPerform<Operations::ReadArrayInfo>(array, 1);
        EXPECT_TRUE(result.IsSuccess());
        const Core::Device& a = *array;
        EXPECT_EQ(AmAttr(a, AmAR::ATTR_NAME_STATUS), row.status);
        EXPECT_EQ(AmAttr(a, AmAR::ATTR_NAME_ARRAY_LABEL), row.label);
        EXPECT_EQ(AmAttr(a, AmAR::ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE) + " " +
                      AmAttr(a, AmAR::ATTR_NAME_TOTAL_KB_PER_PHYSICAL_DRIVE) + " " +
                      AmAttr(a, AmAR::ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE) + " " +
                      AmAttr(a, AmAR::ATTR_NAME_RIS_KB_PER_PHYSICAL_DRIVE),
                  row.perDrive);
        // The drive block size is 512 in every row, while the alignment follows the member's
        // physical block size, which is 4096 for array 1.
        EXPECT_EQ(AmAttr(a, AmAR::ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE), "512");
        EXPECT_EQ(AmAttr(a, AmAR::ATTR_NAME_ALIGNMENT_SIZE), row.alignment);
        EXPECT_EQ(AmAttr(a, AmAR::ATTR_NAME_INTERFACE), "ATTR_VALUE_INTERFACE_SAS");
        EXPECT_EQ(AmAttr(a, AmAR::ATTR_NAME_ARRAY_MANAGED_SED_TYPE), row.sedType);
        EXPECT_EQ(AmAttr(a, AmAR::ATTR_NAME_FREE_BLOCKS) + " " +
                      AmAttr(a, AmAR::ATTR_NAME_FREE_KB) + " " +
                      AmAttr(a, AmAR::ATTR_NAME_USED_KB) + " " +
                      AmAttr(a, AmAR::ATTR_NAME_TOTAL_KB),
                  row.freeBlocks);
        EXPECT_EQ(AmAttr(a, AmAR::ATTR_NAME_PERCENT_USED) + " " +
                      AmAttr(a, AmAR::ATTR_NAME_PERCENT_FREE),
                  row.percent);
        EXPECT_EQ(AmAttr(a, AmAR::ATTR_NAME_ARRAY_HAS_GAPS), "-");
        // Only array 26 expects a next data offset of 5000; the other arrays expect 1000.
        EXPECT_EQ(AmAttr(a, AmAR::ATTR_NAME_NEXT_DATA_OFFSET), row.number == 26 ? "5000" : "1000");
        // Each array holds a single volume, so the last deletable logical drive is that volume's
        // number.
        EXPECT_EQ(AmAttr(a, AmAR::ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE),
                  std::to_string(row.volumes.front()));
        EXPECT_EQ(AmAttr(a, AmAR::ATTR_NAME_ARRAY_ON_BOOT_CONNECTOR), row.boot);
    }
}

TEST_F(ArrayInfoOnMachine, SplitMirrorPairTypedInReenumerationOrder) {
    struct Row {
        const char* what;
        bool primaryHalf; // LD 4's array in the tree
        bool backupHalf;  // LD 5's array in the tree
        const char* primaryArray;
        const char* primaryDrive;
        const char* backupArray;
        const char* backupDrive;
    };
    // With both halves present the pair is typed primary and backup. The primary alone reads as a
    // plain data array and drive, and the backup alone is typed as an orphan.
    const Row rows[] = {
        {"both halves", true, true, "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY",
         "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY",
         "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP",
         "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP"},
        {"primary half alone", true, false, "ATTR_VALUE_ARRAY_TYPE_DATA",
         "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA", nullptr, nullptr},
        {"backup half alone", false, true, nullptr, nullptr,
         "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN",
         "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CommandCache::ResetForTesting();
        AmTree t;
        std::vector<AmDevicePtr> arrays;
        // Array 26 holds logical drive 4 on member 4 and array 27 holds logical drive 5 on member
        // 5. Each is added only when its row asks, primary before backup.
        if (row.primaryHalf) {
            arrays.push_back(t.AddArray(26, {4}, {4}));
        }
        if (row.backupHalf) {
            arrays.push_back(t.AddArray(27, {5}, {5}));
        }
        // Top down: every array and logical drive read in full; bottom up:
        // the logical drives' types, then the arrays'.
        for (const AmDevicePtr& array : arrays) {
            EXPECT_TRUE(AmPerform<Operations::ReadArrayInfo>(array, 1).IsSuccess());
            EXPECT_TRUE(AmPerform<Operations::ReadLogicalDriveInfo>(*array->ChildrenBegin(), 1)
                            .IsSuccess());
        }
        // After the logical drives' mode-2 reads, each array's free blocks and status are captured
        // as one string. This lets the array's own mode-2 read be shown to leave them unchanged.
        std::vector<std::string> spaceBefore;
        for (const AmDevicePtr& array : arrays) {
            AmPerform<Operations::ReadLogicalDriveInfo>(*array->ChildrenBegin(), 2);
            spaceBefore.push_back(AmAttr(*array, AmAR::ATTR_NAME_FREE_BLOCKS) +
                                  AmAttr(*array, AmAR::ATTR_NAME_STATUS));
        }
        for (std::size_t i = 0; i < arrays.size(); ++i) {
            EXPECT_TRUE(AmPerform<Operations::ReadArrayInfo>(arrays[i], 2).IsSuccess());
            // The bottom-up pass leaves the figures of the full read.
            EXPECT_EQ(AmAttr(*arrays[i], AmAR::ATTR_NAME_FREE_BLOCKS) +
                          AmAttr(*arrays[i], AmAR::ATTR_NAME_STATUS),
                      spaceBefore[i]);
        }
        // The halves are taken from arrays in the order they were pushed, primary first, so at
        // walks the same sequence the building code produced.
        std::size_t at = 0;
        if (row.primaryHalf) {
            const AmDevicePtr& array = arrays[at++];
            EXPECT_EQ(AmAttr(*array, AmAR::ATTR_NAME_ARRAY_TYPE), row.primaryArray);
            EXPECT_EQ(AmAttr(**array->ChildrenBegin(), AmLD::ATTR_NAME_LOGICAL_DRIVE_TYPE),
                      row.primaryDrive);
        }
        if (row.backupHalf) {
            const AmDevicePtr& array = arrays[at++];
            EXPECT_EQ(AmAttr(*array, AmAR::ATTR_NAME_ARRAY_TYPE), row.backupArray);
            EXPECT_EQ(AmAttr(**array->ChildrenBegin(), AmLD::ATTR_NAME_LOGICAL_DRIVE_TYPE),
                      row.backupDrive);
        }
    }
}

TEST_F(ArrayInfoOnMachine, LogicalDriveReadsOfTheArrayComeFromTheCommandCache) {
    AmTree t;
    // Array 0 on members 0 and 1 with logical drive 0 has the same layout as the first row of the
    // full read, so its free blocks must match that row.
    const AmDevicePtr array = t.AddArray(0, {0, 1}, {0});
    // Caching is switched on globally, the controller's address is registered, and caching is
    // enabled for that address, all before any command is sent.
    CommandCache::SetEnabled(true);
    CommandCache::AddDevice(AmControllerAt());
    CommandCache::SetDeviceCaching(AmControllerAt(), true);
    // The logical drive's own read sends the status and configuration
    // reads the array read asks for next.
    EXPECT_TRUE(
        AmPerform<Operations::ReadLogicalDriveInfo>(*array->ChildrenBegin(), 1).IsSuccess());
    // The counter is created only after the logical drive's read, so its records hold just what
    // the array read sends.
    CommandLayerTest::CountingDeviceIo io;
    EXPECT_TRUE(AmPerform<Operations::ReadArrayInfo>(array, 1).IsSuccess());
    // Both opcodes are served from the cache filled by the logical drive's read.
    EXPECT_EQ(AmSentOf(io, 0x12), 0);
    EXPECT_EQ(AmSentOf(io, 0x50), 0);
    // One identify per member, though the managed-SED pass looks again.
    EXPECT_EQ(AmSentOf(io, 0x15), 2);
    // The figure is built from cached answers, yet it equals the uncached full read's 175952 for
    // the same layout.
    EXPECT_EQ(AmAttr(*array, AmAR::ATTR_NAME_FREE_BLOCKS), "175952");
}

} // namespace

