// The array read: member drives, layout and free space, the status ladder,
// labels, and the array and logical-drive types, on trees built here with a
// device layer that answers the controller reads.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/findlogicaldrives.h"
#include "projects/ZIVOZUDIZO/operations/readarrayinfo.h"
#include "projects/ZIVOZUDIZO/operations/readlogicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"
#include "tests/projects/ZIVOZUDIZO/operations/bmicanswerio.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace AR = Interface::ZivozudIzo::Array;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace QM = Interface::QUORMod;

// Answers the logical-drive reads per drive number (CDB byte 1) and fails
// the opcodes listed in `failing`; everything else as the base does.
class AiDeviceIo : public BmicAnswer::AnswerDeviceIo {
public:
    // Decodes the pass-through request only when the input is large enough to hold one, then
    // defers to the base class. Answers staged in `answers` under key {opcode, 0} are replaced on
    // every call, so each logical-drive read sees its own drive's buffer rather than the previous
    // drive's.
    bool deviceIoControl(platform::DeviceHandle handle, std::uint32_t code, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& returned, std::uint32_t& lastError) override {
        // Requests shorter than a CISS_PASS_THROUGH skip the staging below and reach the base
        // class unchanged.
        if (in != nullptr && inLength >= sizeof(BmicAnswer::CISS_PASS_THROUGH)) {
            BmicAnswer::CISS_PASS_THROUGH pt;
            std::memcpy(&pt, in, sizeof pt);
            // Byte 6 of the CDB carries the opcode and byte 1 the logical-drive number; both are
            // read from a local copy rather than by casting the caller's buffer.
            const std::uint8_t opcode = pt.Cdb[6];
            // `fail` is recomputed on every request, so an opcode in `failing` fails each time it
            // is sent, and every other opcode succeeds.
            fail = failing.count(opcode) != 0;
            // The lookup key pairs the opcode with the drive number, e.g. {0x50, 4} selects the
            // configuration buffer staged for logical drive 4.
            const auto given = perDrive.find({opcode, pt.Cdb[1]});
            if (given != perDrive.end()) {
                answers[{opcode, 0}] = given->second;
            } else if (opcode == 0x12 || opcode == 0x50) {
                // A status (0x12) or configuration (0x50) read for a drive with no staged buffer
                // gets an empty answer. Without this, it would reuse whatever buffer the last
                // drive left under {opcode, 0}.
                answers[{opcode, 0}] = std::vector<std::uint8_t>();
            }
        }
        // Sent last, after the staging above, so the base class sees the buffer chosen for this
        // drive.
        return AnswerDeviceIo::deviceIoControl(handle, code, in, inLength, out, outLength, returned,
                                               lastError);
    }
    // Counts the recorded CDBs whose byte 6 equals `opcode`. The size check skips CDBs too short
    // to have a byte 6, and each match adds the bool's value 1 to the count.
    int Sent(std::uint8_t opcode) const {
        int n = 0;
        for (const auto& cdb : cdbs) {
            n += cdb.size() > 6 && cdb[6] == opcode;
        }
        return n;
    }
    // Keyed by {opcode, drive number}; filled by AiAnswer and by the logical-drive tests that set
    // byte 87 directly.
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::vector<std::uint8_t>> perDrive;
    // Opcodes whose requests should fail, e.g. {0x12} to make every status read fail.
    std::set<std::uint8_t> failing;
};

// A zero-filled buffer of fixed size with chainable writers. Every offset written must lie inside
// the size given here, because nothing grows the vector.
struct AiBytes {
    explicit AiBytes(std::size_t size) : bytes(size, 0) {}
    AiBytes& u8(std::size_t at, std::uint64_t v) {
        bytes[at] = static_cast<std::uint8_t>(v);
        return *this;
    }
    // Writes `width` bytes little-endian, low byte first. For example, le(4, 1000000, 4) stores
    // 0x40 0x42 0x0F 0x00 at offsets 4 to 7.
    AiBytes& le(std::size_t at, std::uint64_t v, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

// An identify-physical-drive record of a present drive.
struct AiDrive {
    // Defaults: one million 512-byte blocks with 2048 reserved blocks in `ris`. The table rows
    // below expect 1000000 − 2048 = 997952 blocks of usable space from this drive.
    std::uint64_t blocks = 1000000;
    std::uint32_t ris = 2048;
    std::uint16_t blockSize = 512;
    // Physical-block exponent stored at byte 1795. The member table expects 512 shifted left by 3
    // to give a 4096 alignment.
    std::uint8_t exponent = 0;
    bool present = true;
    std::uint8_t failure = 0;
    // Written as a 16-bit value at byte 1222; the status ladder sets 0x10 here for its erasing
    // rows.
    std::uint16_t flags1222 = 0;
    std::uint32_t sed = 0;
    // Stored at byte 122 as an 8-byte count. It is only read back in the rows that use the
    // large-drive controller setting.
    std::uint64_t blocks64 = 0;
    // Builds the 3072-byte identify record. Block size goes at 2, the 32-bit block count at 4,
    // `ris` at 8, failure at 102, presence at 103, the 64-bit count at 122, flags at 1222,
    // exponent at 1795 and `sed` at 2554.
    std::vector<std::uint8_t> Record() const {
        AiBytes r(3072);
        r.le(2, blockSize, 2).le(4, blocks, 4).le(8, ris, 4).u8(102, failure);
        r.u8(103, present ? 1 : 0).le(122, blocks64, 8).le(1222, flags1222, 2);
        r.u8(1795, exponent).le(2554, sed, 4);
        return r.bytes;
    }
};

// A logical drive's status code and placement.
struct AiVolume {
    // Positional order matters for the brace lists in the tables: {number, offset, blocks, shift,
    // status}. For example, {0, 0, 1000, 7, 15} gives drive 0 status 15, and {1, 1001, 1000, 0}
    // sets shift 0.
    std::uint8_t number;
    std::uint64_t offset;
    std::uint64_t blocks;
    // Written at configuration byte 88. With the default 7, the layout rows treat 2^7 = 128 blocks
    // as the strip size.
    std::uint8_t shift = 7;
    std::uint8_t status = 0;
    std::uint8_t flags26 = 0;   // bit 0 roaming spares, bit 3 accelerated
    std::uint8_t tolerance = 0; // the fault-tolerance code at 12
    std::uint8_t paths = 0;     // status byte 1027, bit 1 a path failed
};

// Sets bit d % 8 of byte d / 8 for each listed drive; drive 9, for instance, becomes bit 1 of byte
// 1 (0x02). Duplicate numbers set the same bit again.
PhysicalDriveMap AiMap(std::initializer_list<unsigned> drives) {
    PhysicalDriveMap map;
    for (unsigned d : drives) {
        map.GetData()[d / 8] |= static_cast<unsigned char>(1u << (d % 8));
    }
    return map;
}

// Same bit layout as AiMap, keyed by each volume's number, so the array reports exactly the
// logical drives the table row lists.
LogicalDriveMap AiVolumeMap(const std::vector<AiVolume>& volumes) {
    LogicalDriveMap map;
    for (const AiVolume& v : volumes) {
        map.GetData()[v.number / 8] |= static_cast<unsigned char>(1u << (v.number % 8));
    }
    return map;
}

// Missing attributes read as "-", which is why the expectation tables use "-" for "left unset" or
// "not touched".
std::string AiAttr(const Core::Device& d, const std::string& name) {
    return d.HasAttribute(name) ? d.GetAttribute(name) : "-";
}

void AiSet(Core::Device& d, const std::string& name, const std::string& value) {
    d.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Root, controller and one array of the given maps; with `parentless` the
// array hangs from the root.
struct AiTree {
    // Each tree gets a fresh root. Nothing is shared between rows, only the command cache, which
    // the tests reset.
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr controller;
    DevicePtr array;
    // The data, spare and failed drive maps fill the third, fifth and seventh map arguments of the
    // array; the other map slots stay empty.
    AiTree(std::initializer_list<unsigned> data, const std::vector<AiVolume>& volumes,
           std::initializer_list<unsigned> spares = {}, std::initializer_list<unsigned> failed = {},
           bool parentless = false)
        : controller(new Schema::ArrayController(BmicAnswer::ControllerAddress("PCI\\ARRAYINFO0"),
                                                 32, 128, "K")),
          array(new Schema::Array(0, AiVolumeMap(volumes), AiMap(data), PhysicalDriveMap(),
                                  AiMap(spares), PhysicalDriveMap(), AiMap(failed),
                                  Schema::Array::AddressList(), 0, false)) {
        // The controller is attached before the array, so that with `parentless` false the array's
        // parent is this controller.
        root->AddDevice(controller);
        (parentless ? root : controller)->AddDevice(array);
    }
    // The tests call the operation's analysis methods directly on this reference and edit its
    // drive maps in place.
    Schema::Array& arr() { return static_cast<Schema::Array&>(*array); }
    // Adds a physical drive under the controller, not under the array, with the given drive-type
    // attribute. The spare and predictive-spare tests rely on it being found there.
    DevicePtr AddDrive(unsigned number, const char* driveType) {
        DevicePtr d(new Schema::PhysicalDrive("pd" + std::to_string(number), number, 0, 0));
        AiSet(*d, PD::ATTR_NAME_DRIVE_TYPE, driveType);
        controller->AddDevice(d);
        return d;
    }
    // An empty `under` puts the logical drive under this tree's array; the mirror tests pass the
    // partner array instead.
    DevicePtr AddVolume(std::uint16_t number, DevicePtr under = DevicePtr()) {
        DevicePtr ld(new Schema::LogicalDrive(number, "ld" + std::to_string(number)));
        (under ? under : array)->AddDevice(ld);
        return ld;
    }
    // Runs a ReadArrayInfo on the array through its operation context. Mode 1 is the default read;
    // the tests pass 2 for the pass they call bottom-up.
    Core::OperationReturn Perform(int mode = 1) {
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::ReadArrayInfo>().Create();
        op->SetContext(
            Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(mode)));
        return array->PerformOperation(op);
    }
};

// Stages the device answers: one identify record per physical drive, and one status and one
// configuration buffer per logical drive. Identify answers are keyed under opcode 0x15 by the
// drive number shifted into the top byte, e.g. drive 1 → {0x15, 0x01000000}.
void AiAnswer(AiDeviceIo& io, const std::vector<std::pair<unsigned, AiDrive>>& drives,
              const std::vector<AiVolume>& volumes) {
    for (const auto& d : drives) {
        io.answers[{0x15, d.first << 24}] = d.second.Record();
    }
    for (const AiVolume& v : volumes) {
        // 3584-byte status buffer: the logical-drive status code at byte 0 and the path byte at
        // 1027.
        io.perDrive[{0x12, v.number}] = AiBytes(3584).u8(0, v.status).u8(1027, v.paths).bytes;
        // 1024-byte configuration buffer: tolerance at 12, flags at 26, data offset at 66, block
        // count at 78 and strip shift at 88.
        io.perDrive[{0x50, v.number}] = AiBytes(1024)
                                            .le(66, v.offset, 4)
                                            .le(78, v.blocks, 4)
                                            .u8(88, v.shift)
                                            .u8(26, v.flags26)
                                            .u8(12, v.tolerance)
                                            .bytes;
    }
}

// The command cache is reset around each test so answers cached by one test never satisfy
// another's reads and skew the command counts.
class ArrayInfoRead : public ::testing::Test {
protected:
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override { CommandCache::ResetForTesting(); }
};

// Each row reads one 512-byte member plus the given logical drives and checks the space figures.
// Free blocks equal the 997952 usable blocks less the next data offset, e.g. 997952 − 600096 =
// 397856, and used percent is that offset over 997952, e.g. 60.13.
TEST_F(ArrayInfoRead, LayoutAndSpaceTable) {
    struct Row {
        const char* what;
        AiDrive drive;
        std::vector<AiVolume> volumes;
        const char* used;
        const char* free;
        const char* freeBlocks;
        const char* next;
        const char* gaps;
        const char* unaligned;
        const char* largestGap;
    };
    AiDrive plain;
    AiDrive fourK;
    fourK.exponent = 3;
    AiDrive tiny;
    tiny.blocks = 1000;
    // In "gap within the strip", 500096 is the first multiple of 128 at or after 500000, so no gap
    // is reported; 500100 is not, so the next row reports one. In the 4K row, 500100 is not a
    // multiple of the 8 blocks in one 4096-byte physical block, hence unaligned.
    const std::vector<Row> rows = {
        {"one drive",
         plain,
         {{0, 0, 500000}},
         "50.10",
         "49.90",
         "497952",
         "500000",
         "-",
         "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE",
         "0"},
        {"gap within the strip",
         plain,
         {{0, 0, 500000}, {1, 500096, 100000}},
         "60.13",
         "39.87",
         "397856",
         "600096",
         "-",
         "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE",
         "96"},
        {"reported gap",
         plain,
         {{0, 0, 500000}, {1, 500100, 100000}},
         "60.13",
         "39.87",
         "397852",
         "600100",
         "ATTR_VALUE_ARRAY_HAS_GAPS_TRUE",
         "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE",
         "100"},
        {"4K members, unaligned",
         fourK,
         {{0, 0, 500000}, {1, 500100, 100000}},
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         "ATTR_VALUE_ARRAY_HAS_GAPS_TRUE",
         "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_TRUE",
         nullptr},
        {"equal offsets, the later wins",
         plain,
         {{0, 0, 500000}, {1, 0, 100000}},
         "10.02",
         "89.98",
         "897952",
         "100000",
         "-",
         "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE",
         "0"},
        {"no logical drives", plain, {}, "0.00", "100.00", "997952", "0", "-", "-", "-"},
        {"reserved beyond the drive",
         tiny,
         {{0, 0, 500}},
         "100.00",
         "0.00",
         "0",
         "500",
         "-",
         "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE",
         "0"},
        {"packed end past the usable end",
         plain,
         {{0, 0, 999000}},
         "100.00",
         "0.00",
         "0",
         "999000",
         "-",
         "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE",
         "0"},
        {"less than the minimum left",
         plain,
         {{0, 0, 997852}},
         "100.00",
         "0.00",
         "100",
         "997852",
         "-",
         "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE",
         "0"},
        {"strip beyond 2 GiB counts as none",
         plain,
         {{0, 0, 500000, 200}},
         "50.10",
         "49.90",
         "497952",
         "500000",
         "-",
         "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE",
         "0"},
    };
    // A null `used` skips the five space checks for that row, leaving only the gap and alignment
    // flags checked.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Reset per row so each row's reads reach the fresh device rather than answers cached for
        // the previous row.
        CommandCache::ResetForTesting();
        AiTree t({0}, row.volumes);
        AiDeviceIo io;
        AiAnswer(io, {{0, row.drive}}, row.volumes);
        EXPECT_TRUE(t.Perform().IsSuccess());
        const Core::Device& a = *t.array;
        if (row.used != nullptr) {
            EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_PERCENT_USED), row.used);
            EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_PERCENT_FREE), row.free);
            EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_FREE_BLOCKS), row.freeBlocks);
            EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_NEXT_DATA_OFFSET), row.next);
            EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_ALIGNMENT_LARGEST_GAP_BLOCKS), row.largestGap);
        }
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_ARRAY_HAS_GAPS), row.gaps);
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES), row.unaligned);
    }
}

// Same layout as the "gap within the strip" row. The kilobyte figures are half the block counts:
// 397856 / 2 = 198928 free, 600096 / 2 = 300048 used, 997952 / 2 = 498976 total.
TEST_F(ArrayInfoRead, WorkedExampleFiguresAndCommandCount) {
    const std::vector<AiVolume> volumes = {{0, 0, 500000}, {1, 500096, 100000}};
    AiTree t({0}, volumes);
    AiDeviceIo io;
    AiAnswer(io, {{0, AiDrive()}}, volumes);
    ASSERT_TRUE(t.Perform().IsSuccess());
    const Core::Device& a = *t.array;
    EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_FREE_KB), "198928");
    EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_USED_KB), "300048");
    EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_TOTAL_KB), "498976");
    // 500096 = 128 × 3907 with 3907 odd, so 128 blocks is the largest power-of-two alignment of
    // the offset, and 128 × 512 bytes = 65536.
    EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_MAX_ALIGNED_PHYSICAL_DRIVE_BLOCK_SIZE), "65536");
    EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE), "1");
    EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_STATUS), AR::ATTR_VALUE_STATUS_OK);
    EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_SPARE_REBUILD_MODE),
              AR::ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED);
    EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_ACCELERATION_MODE),
              AR::ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT);
    // One identify per member for both passes; two reads per logical drive.
    EXPECT_EQ(io.Sent(0x15), 1);
    // Status and configuration reads are counted per logical drive, so two volumes give two of
    // each.
    EXPECT_EQ(io.Sent(0x12), 2);
    EXPECT_EQ(io.Sent(0x50), 2);
}

// Checks the array-wide flags derived from the logical-drive reads and controller support, plus
// the largest aligned block size. The last three rows fit the largest power of two dividing each
// non-zero offset, times 512 bytes: 1001 → 1 block → 512, and 1536 = 512 × 3 → 512 blocks →
// 262144.
TEST_F(ArrayInfoRead, ArrayWideFlagsTable) {
    enum Support { kNoSupport, kMultiPath, kBypass, kBoth };
    struct Row {
        const char* what;
        Support support;
        std::vector<AiVolume> volumes;
        const char* faultTolerant;
        const char* transforming;
        const char* spareMode;
        const char* domain;
        const char* acceleration;
        const char* largestAligned;
    };
    const char* kDedicated = AR::ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED;
    const char* kIndependent = AR::ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT;
    // Recovering (5), roaming and accelerated (26 = 09h), fault tolerant,
    // one path failed.
    AiVolume busy{0, 0, 1000};
    // Status 5, flags 0x09 (roaming spares and accelerated per AiVolume), tolerance 2 and path bit
    // 1 together drive every flag in the second row.
    busy.status = 5;
    busy.flags26 = 0x09;
    busy.tolerance = 2;
    busy.paths = 0x02;
    const std::vector<Row> rows = {
        {"plain", kNoSupport, {{0, 0, 1000}}, "-", "-", kDedicated, "-", kIndependent, "0"},
        {"every flag, controller supports both",
         kBoth,
         {busy},
         AR::ATTR_VALUE_HAS_FAULT_TOLERANT_DRIVE_TRUE,
         AR::ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE,
         AR::ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING,
         AR::ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE,
         AR::ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH,
         "0"},
        {"controller supports neither: path and acceleration untouched",
         kNoSupport,
         {busy},
         AR::ATTR_VALUE_HAS_FAULT_TOLERANT_DRIVE_TRUE,
         AR::ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE,
         AR::ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING,
         "-",
         kIndependent,
         "0"},
        {"multi-path without a failed path",
         kMultiPath,
         {{0, 0, 1000}},
         "-",
         "-",
         kDedicated,
         AR::ATTR_VALUE_MULTI_DOMAIN_STATUS_OK,
         kIndependent,
         "0"},
        {"odd data offset: one block",
         kBypass,
         {{0, 0, 1000}, {1, 1001, 1000, 0}},
         "-",
         "-",
         kDedicated,
         "-",
         kIndependent,
         "512"},
        {"offset a multiple of 2^21 blocks leaves it",
         kNoSupport,
         {{0, 0, 1000}, {1, 2097152, 1000}},
         "-",
         "-",
         kDedicated,
         "-",
         kIndependent,
         "0"},
        {"offsets 1024 and 1536: the smaller",
         kNoSupport,
         {{0, 1024, 100, 0}, {1, 1536, 100, 0}},
         "-",
         "-",
         kDedicated,
         "-",
         kIndependent,
         "262144"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CommandCache::ResetForTesting();
        AiTree t({0}, row.volumes);
        // Each support value sets only the controller attributes it names; kBoth sets both, which
        // the second row needs for the path and acceleration results.
        if (row.support == kMultiPath || row.support == kBoth) {
            AiSet(*t.controller, AC::ATTR_NAME_MULTI_PATH_SUPPORTED,
                  AC::ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
        }
        if (row.support == kBypass || row.support == kBoth) {
            AiSet(*t.controller, AC::ATTR_NAME_IO_BYPASS_SUPPORTED,
                  AC::ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE);
        }
        AiDeviceIo io;
        AiAnswer(io, {{0, AiDrive()}}, row.volumes);
        EXPECT_TRUE(t.Perform().IsSuccess());
        const Core::Device& a = *t.array;
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE), row.faultTolerant);
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_IS_ARRAY_TRANSFORMING), row.transforming);
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_SPARE_REBUILD_MODE), row.spareMode);
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_MULTI_DOMAIN_STATUS), row.domain);
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_ACCELERATION_MODE), row.acceleration);
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_MAX_ALIGNED_PHYSICAL_DRIVE_BLOCK_SIZE),
                  row.largestAligned);
    }
}

// Calls the layout analysis directly on attributes preset here, bypassing the member analysis that
// would otherwise fill them. With 512 / 4096 = 0 blocks of alignment, the test expects no
// unaligned verdict and no division failure.
TEST_F(ArrayInfoRead, AlignmentBelowTheBlockSizeDividesByNothing) {
    // Figures no healthy member analysis gives: a 4096-byte block with a
    // 512-byte alignment makes the alignment in blocks 0.
    const std::vector<AiVolume> volumes = {{0, 0, 1000}, {1, 1003, 1000}};
    AiTree t({0}, volumes);
    AiDeviceIo io;
    // No identify answers are staged, since AnalyseLogicalDriveLayout is run on the preset
    // attributes.
    AiAnswer(io, {}, volumes);
    AiSet(*t.array, AR::ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE, "4096");
    AiSet(*t.array, AR::ATTR_NAME_ALIGNMENT_SIZE, "512");
    AiSet(*t.array, AR::ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE, "100000");
    AiSet(*t.array, AR::ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE, "0");
    Operations::ReadArrayInfo op;
    bool erasing = false, initializing = false, sed = false, failed = false;
    std::string text;
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    // The boolean flags and the text are out-parameters; the `false` argument is passed as shown,
    // and the result starts as success so any change comes from the analysis.
    op.AnalyseLogicalDriveLayout(t.arr(), false, erasing, initializing, sed, failed, text, result);
    EXPECT_TRUE(result.IsSuccess());
    // 2003 = offset 1003 + 1000 blocks of the later logical drive.
    EXPECT_EQ(AiAttr(*t.array, AR::ATTR_NAME_NEXT_DATA_OFFSET), "2003");
    EXPECT_EQ(AiAttr(*t.array, AR::ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES),
              AR::ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE);
}

// Runs AnalyseMemberDrives alone on data maps built per row. Block size and alignment come from
// the identify record, and kilobyte figures follow blocks × block size / 1024, e.g. 1000000 × 520
// / 1024 = 507812 after dropping the fraction.
TEST_F(ArrayInfoRead, MemberDriveTable) {
    struct Row {
        const char* what;
        std::vector<std::pair<unsigned, AiDrive>> drives;
        bool largeDrives;
        const char* blocks;
        const char* kb;
        const char* ris;
        const char* risKb;
        const char* blockSize;
        const char* alignment;
        const char* sed;
        const char* hotplug;
        bool allPresent;
    };
    AiDrive small;
    small.blocks = 900000;
    small.ris = 4096;
    AiDrive huge;
    // 0xFFFFFFFF in the 32-bit field with the real count in the 64-bit one. Without controller
    // support the row expects 4294967295 blocks and 2147483647 KB, the 32-bit value halved with
    // the fraction dropped.
    huge.blocks = 0xFFFFFFFFu;
    huge.blocks64 = 5000000000ull;
    AiDrive hotplug;
    hotplug.present = false;
    // Not present plus failure byte 0x25. The row expects all size figures to read 0, the SED type
    // left unset and the call to return false.
    hotplug.failure = 0x25;
    AiDrive opal;
    // The rows map these `sed` values to the expected managed-SED type: Opal with Opal gives Opal,
    // Opal with this value gives Enterprise, and one such drive with a plain drive gives mixed.
    opal.sed = 0x6001;
    AiDrive enterprise;
    enterprise.sed = 0x4001;
    AiDrive sedOnly;
    sedOnly.sed = 0x0001;
    AiDrive fourK512;
    fourK512.exponent = 3;
    AiDrive wraps;
    // 4096 << 4 = 65536, which no longer fits 16 bits; the row expects the alignment to fall back
    // to the 4096 block size.
    wraps.blockSize = 4096;
    wraps.exponent = 4;
    AiDrive odd;
    // 520 << 7 = 66560, above 65535, and the row expects that full value as the alignment.
    odd.blockSize = 520;
    odd.exponent = 7;
    const char* none = AR::ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_NONE;
    const std::vector<Row> rows = {
        {"one drive",
         {{0, AiDrive()}},
         false,
         "1000000",
         "500000",
         "2048",
         "1024",
         "512",
         "512",
         none,
         "-",
         true},
        {"the smaller drive and its reserve",
         {{0, AiDrive()}, {1, small}},
         false,
         "900000",
         "450000",
         "4096",
         "2048",
         "512",
         "512",
         none,
         "-",
         true},
        {"large count with support",
         {{0, huge}},
         true,
         "5000000000",
         "2500000000",
         "2048",
         "1024",
         "512",
         "512",
         none,
         "-",
         true},
        {"large count without support",
         {{0, huge}},
         false,
         "4294967295",
         "2147483647",
         "2048",
         "1024",
         "512",
         "512",
         none,
         "-",
         true},
        {"hot-plug error stops the pass",
         {{0, hotplug}, {1, AiDrive()}},
         false,
         "0",
         "0",
         "0",
         "0",
         "512",
         "512",
         nullptr,
         AR::ATTR_VALUE_ARRAY_HAS_HOTPLUG_ERROR_DRIVE_TRUE,
         false},
        {"all Opal",
         {{0, opal}, {1, opal}},
         false,
         "1000000",
         "500000",
         "2048",
         "1024",
         "512",
         "512",
         AR::ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_OPAL,
         "-",
         true},
        {"all Enterprise",
         {{0, opal}, {1, enterprise}},
         false,
         "1000000",
         "500000",
         "2048",
         "1024",
         "512",
         "512",
         AR::ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_ENTERPRISE,
         "-",
         true},
        {"mixed",
         {{0, sedOnly}, {1, AiDrive()}},
         false,
         "1000000",
         "500000",
         "2048",
         "1024",
         "512",
         "512",
         AR::ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_MIXED,
         "-",
         true},
        {"4K physical blocks",
         {{0, fourK512}},
         false,
         "1000000",
         "500000",
         "2048",
         "1024",
         "512",
         "4096",
         none,
         "-",
         true},
        {"physical size wraps to 0",
         {{0, wraps}},
         false,
         "1000000",
         "4000000",
         "2048",
         "8192",
         "4096",
         "4096",
         none,
         "-",
         true},
        {"multiple beyond 16 bits",
         {{0, odd}},
         false,
         "1000000",
         "507812",
         "2048",
         "1040",
         "520",
         "66560",
         none,
         "-",
         true},
        {"no data drive", {}, false, "0", "0", "0", "0", "0", "0", none, "-", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CommandCache::ResetForTesting();
        // Built with empty maps; each row's data drives are written into the data map below, so
        // the map holds exactly that row's drives.
        AiTree t({}, {});
        t.arr().GetDataDriveMap() = PhysicalDriveMap();
        for (const auto& d : row.drives) {
            t.arr().GetDataDriveMap().GetData()[d.first / 8] |=
                static_cast<unsigned char>(1u << (d.first % 8));
        }
        // Only the "large count with support" row sets this, which makes the 64-bit count at
        // identify byte 122 take effect.
        if (row.largeDrives) {
            AiSet(*t.controller, AC::ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED,
                  AC::ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE);
        }
        AiDeviceIo io;
        AiAnswer(io, row.drives, {});
        Operations::ReadArrayInfo op;
        bool erasing = false;
        // Returns whether every member answered as present; `erasing` is an out-parameter this
        // table does not check.
        EXPECT_EQ(op.AnalyseMemberDrives(t.arr(), erasing), row.allPresent);
        const Core::Device& a = *t.array;
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE), row.blocks);
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_TOTAL_KB_PER_PHYSICAL_DRIVE), row.kb);
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE), row.ris);
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_RIS_KB_PER_PHYSICAL_DRIVE), row.risKb);
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE), row.blockSize);
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_ALIGNMENT_SIZE), row.alignment);
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_ARRAY_MANAGED_SED_TYPE), row.sed ? row.sed : "-");
        EXPECT_EQ(AiAttr(a, AR::ATTR_NAME_ARRAY_HAS_HOTPLUG_ERROR_DRIVE), row.hotplug);
        // One identify per member, whichever passes run.
        EXPECT_EQ(io.Sent(0x15), static_cast<int>(row.drives.size()));
    }
}

// Expects the least common multiple of two sizes, e.g. 520 = 8 × 65 and 512 = 2^9 give 2^9 × 65 =
// 33280. A zero first value gives the second value unchanged.
TEST(ArrayInfoAlignment, LeastCommonMultipleTable) {
    const std::vector<std::vector<std::uint64_t>> rows = {
        {512, 4096, 4096},  {520, 512, 33280}, {520, 4096, 266240},
        {4096, 4096, 4096}, {0, 512, 512},     {1, 4096, 4096},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Operations::AlignmentMultiple(r[0], r[1]), r[2]) << r[0] << " " << r[1];
    }
}

// Expects letters numbered like spreadsheet columns: 0 → A, 25 → Z, then 26 → AA, and 702 → AAA
// after ZZ at 701.
TEST(ArrayInfoAlignment, Labels) {
    const std::vector<std::pair<std::uint16_t, const char*>> rows = {
        {0, "A"},   {25, "Z"},   {26, "AA"},   {27, "AB"},      {51, "AZ"},
        {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {65535, "CRXP"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Operations::ArrayLabelOf(r.first), r.second) << r.first;
    }
}

// Each row expects one array status, and the rows fix the precedence. A controller-password state
// beats a failed drive, a failed drive beats erasing, and a gap beats a too-small spare. In the
// last row the later failing logical drive's status is the one reported.
TEST_F(ArrayInfoRead, StatusLadderTable) {
    enum Extra {
        kNone,
        kSedPassword,
        kLocked,
        kSpareSmaller,
        kSpareEqual,
        kSpareWithoutBlocks,
    };
    struct Row {
        const char* what;
        Extra extra;
        std::vector<unsigned> failedMap;
        AiDrive drive;
        std::vector<AiVolume> volumes;
        const char* status;
    };
    AiDrive absent;
    absent.present = false;
    AiDrive erasing;
    // Written at identify byte 1222; the rows expect it to make the member count as erasing.
    erasing.flags1222 = 0x10;
    const AiDrive plain;
    const std::vector<Row> rows = {
        {"healthy", kNone, {}, plain, {{0, 0, 1000}}, AR::ATTR_VALUE_STATUS_OK},
        {"managed-SED password beats a failed drive",
         kSedPassword,
         {3},
         absent,
         {{0, 0, 1000}},
         AR::ATTR_VALUE_STATUS_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD},
        {"locked controller",
         kLocked,
         {3},
         plain,
         {{0, 0, 1000}},
         AR::ATTR_VALUE_STATUS_CBE_WAITING_ON_CONTROLLER_PASSWORD},
        {"failed and erasing gives failed",
         kNone,
         {3},
         erasing,
         {{0, 0, 1000}},
         AR::ATTR_VALUE_STATUS_HAS_FAILED_PHYSICAL_DRIVE},
        {"member not present",
         kNone,
         {},
         absent,
         {{0, 0, 1000}},
         AR::ATTR_VALUE_STATUS_HAS_FAILED_PHYSICAL_DRIVE},
        {"erasing member",
         kNone,
         {},
         erasing,
         {{0, 0, 1000}},
         AR::ATTR_VALUE_STATUS_HAS_ERASING_DRIVE},
        {"erasing logical drive",
         kNone,
         {},
         plain,
         {{0, 0, 1000, 7, 15}},
         AR::ATTR_VALUE_STATUS_HAS_ERASING_DRIVE},
        {"gap",
         kSpareSmaller,
         {},
         plain,
         {{0, 0, 1000}, {1, 5000, 1000}},
         AR::ATTR_VALUE_STATUS_LOGICAL_DRIVES_NOT_CONTIGUOUS},
        {"spare one block smaller",
         kSpareSmaller,
         {},
         plain,
         {{0, 0, 1000, 7, 19}},
         AR::ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL},
        {"spare as large", kSpareEqual, {}, plain, {{0, 0, 1000}}, AR::ATTR_VALUE_STATUS_OK},
        {"spare without a size",
         kSpareWithoutBlocks,
         {},
         plain,
         {{0, 0, 1000}},
         AR::ATTR_VALUE_STATUS_OK},
        {"initializing",
         kNone,
         {},
         plain,
         {{0, 0, 1000, 7, 19}, {1, 1024, 1000, 7, 30}},
         AR::ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE},
        {"SED qualification",
         kNone,
         {},
         plain,
         {{0, 0, 1000, 7, 30}, {1, 1024, 1000, 7, 1}},
         AR::ATTR_VALUE_STATUS_HAS_LOGICAL_DRIVE_WITH_SED_QUAL_STATUS},
        {"two failing logical drives, the later wins",
         kNone,
         {},
         plain,
         {{0, 0, 1000, 7, 1}, {1, 1024, 1000, 7, 28}},
         LD::ATTR_VALUE_STATUS_SED_LOCKED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CommandCache::ResetForTesting();
        // Every tree lists drive 9 as a spare, but the spare physical device exists only in the
        // kSpare rows, where AddDrive creates it.
        AiTree t({0}, row.volumes, {9});
        for (unsigned d : row.failedMap) {
            t.arr().GetFailedDriveMap().GetData()[d / 8] |=
                static_cast<unsigned char>(1u << (d % 8));
        }
        if (row.extra == kSedPassword) {
            AiSet(*t.controller,
                  AC::ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD,
                  AC::ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_TRUE);
        }
        if (row.extra == kLocked) {
            AiSet(*t.controller, AC::ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED,
                  AC::ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE);
        }
        // The spare's block count is compared with the member's 1000000 blocks: 999999 reads as
        // too small, 1000000 as enough, and no count at all leaves the status OK.
        if (row.extra == kSpareSmaller || row.extra == kSpareEqual ||
            row.extra == kSpareWithoutBlocks) {
            const DevicePtr spare = t.AddDrive(9, PD::ATTR_VALUE_DRIVE_TYPE_SPARE);
            if (row.extra != kSpareWithoutBlocks) {
                AiSet(*spare, PD::ATTR_NAME_TOTAL_BLOCKS,
                      row.extra == kSpareSmaller ? "999999" : "1000000");
            }
        }
        AiDeviceIo io;
        // Drive 9 gets an identify answer as well, so the spare's identify read does not come back
        // empty.
        AiAnswer(io, {{0, row.drive}, {9, AiDrive()}}, row.volumes);
        EXPECT_TRUE(t.Perform().IsSuccess());
        EXPECT_EQ(AiAttr(*t.array, AR::ATTR_NAME_STATUS), row.status);
    }
}

// Covers three paths in separate scopes: a failing status read, an array hung directly from the
// root, and the mode-2 pass.
TEST_F(ArrayInfoRead, FailedReadsParentlessArraysAndTheBottomUpPass) {
    {
        // A failing status read fails the result and leaves the old status.
        const std::vector<AiVolume> volumes = {{0, 0, 1000}};
        AiTree t({0}, volumes);
        AiSet(*t.array, AR::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_EARLIER");
        AiDeviceIo io;
        AiAnswer(io, {{0, AiDrive()}}, volumes);
        // Failing 0x12 stops the read before any configuration read (0x50), so the space figures
        // stay unset while the boot-connector flag is still written false.
        io.failing = {0x12};
        EXPECT_FALSE(t.Perform().IsSuccess());
        EXPECT_EQ(AiAttr(*t.array, AR::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_EARLIER");
        EXPECT_EQ(io.Sent(0x50), 0);
        EXPECT_EQ(AiAttr(*t.array, AR::ATTR_NAME_FREE_BLOCKS), "-");
        EXPECT_EQ(AiAttr(*t.array, AR::ATTR_NAME_ARRAY_ON_BOOT_CONNECTOR),
                  AR::ATTR_VALUE_ARRAY_ON_BOOT_CONNECTOR_FALSE);
    }
    {
        // Without a parent controller the controller rows read false and no
        // drive search runs; the unanswerable member reads as failed.
        AiTree t({0}, {}, {}, {}, true);
        // With no staged answers the member reads as not present. The label derives from this
        // number: 26 → "AA".
        AiSet(*t.array, AR::ATTR_NAME_ARRAY_NUMBER, "26");
        AiDeviceIo io;
        EXPECT_TRUE(t.Perform().IsSuccess());
        EXPECT_EQ(AiAttr(*t.array, AR::ATTR_NAME_ARRAY_LABEL), "AA");
        EXPECT_EQ(AiAttr(*t.array, AR::ATTR_NAME_STATUS),
                  AR::ATTR_VALUE_STATUS_HAS_FAILED_PHYSICAL_DRIVE);
        EXPECT_EQ(AiAttr(*t.array, AR::ATTR_NAME_ARRAY_ON_BOOT_CONNECTOR),
                  AR::ATTR_VALUE_ARRAY_ON_BOOT_CONNECTOR_FALSE);
    }
    {
        // The bottom-up pass sends nothing and changes no status or label.
        AiTree t({0}, {});
        AiSet(*t.array, AR::ATTR_NAME_ARRAY_NUMBER, "3");
        AiDeviceIo io;
        // Mode 2 must send no CDB at all; only the array type is expected to be written.
        EXPECT_TRUE(t.Perform(2).IsSuccess());
        EXPECT_TRUE(io.cdbs.empty());
        EXPECT_EQ(AiAttr(*t.array, AR::ATTR_NAME_ARRAY_LABEL), "-");
        EXPECT_EQ(AiAttr(*t.array, AR::ATTR_NAME_STATUS), "-");
        EXPECT_EQ(AiAttr(*t.array, AR::ATTR_NAME_ARRAY_TYPE), AR::ATTR_VALUE_ARRAY_TYPE_DATA);
    }
}

// A data drive under the controller carries the failed-by-predictive-spare status and the
// boot-connector flag. Only drive 0 is in the array's data map, so drive 5 stands for another
// array's drive.
TEST_F(ArrayInfoRead, PredictiveSpareAndBootConnector) {
    struct Row {
        const char* what;
        bool enabled;
        unsigned drive; // the data drive carrying the flags
        const char* psa;
        const char* boot;
    };
    const std::vector<Row> rows = {
        {"member failed by a predictive rebuild, on the boot connector", true, 0,
         AR::ATTR_VALUE_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD_TRUE,
         AR::ATTR_VALUE_ARRAY_ON_BOOT_CONNECTOR_TRUE},
        {"a drive of another array", true, 5,
         AR::ATTR_VALUE_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD_FALSE,
         AR::ATTR_VALUE_ARRAY_ON_BOOT_CONNECTOR_FALSE},
        {"rebuild not enabled: untouched", false, 0, "-",
         AR::ATTR_VALUE_ARRAY_ON_BOOT_CONNECTOR_TRUE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CommandCache::ResetForTesting();
        AiTree t({0}, {});
        if (row.enabled) {
            AiSet(*t.controller, AC::ATTR_NAME_PREDICTIVE_SPARE_REBUILD,
                  AC::ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED);
        }
        const DevicePtr d = t.AddDrive(row.drive, PD::ATTR_VALUE_DRIVE_TYPE_DATA);
        AiSet(*d, PD::ATTR_NAME_STATUS, PD::ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA);
        AiSet(*d, PD::ATTR_NAME_DRIVE_ON_BOOT_CONNECTOR,
              PD::ATTR_VALUE_DRIVE_ON_BOOT_CONNECTOR_TRUE);
        AiDeviceIo io;
        AiAnswer(io, {{0, AiDrive()}}, {});
        // The result is not checked; only the two attributes are.
        t.Perform();
        EXPECT_EQ(AiAttr(*t.array, AR::ATTR_NAME_HAS_FAILED_DRIVES_FROM_PREDICTIVE_SPARE_REBUILD),
                  row.psa);
        EXPECT_EQ(AiAttr(*t.array, AR::ATTR_NAME_ARRAY_ON_BOOT_CONNECTOR), row.boot);
    }
}

// Two arrays on one controller, each with logical drives whose signatures
// pair the first of each.
struct AiMirrorTree {
    // The main tree's array has data drive 0 and the partner array number 1 has data drive 1, both
    // under the same controller.
    AiTree t{{0}, {}};
    DevicePtr partnerArray{new Schema::Array(
        1, LogicalDriveMap(), AiMap({1}), PhysicalDriveMap(), PhysicalDriveMap(),
        PhysicalDriveMap(), PhysicalDriveMap(), Schema::Array::AddressList(), 0, false)};
    AiMirrorTree() { t.controller->AddDevice(partnerArray); }
    // Gives a logical drive its own and its partner's signature plus equal values ("64") for every
    // size attribute, so a signature match is the only thing that decides pairing.
    static void Pair(Core::Device& d, const char* own, const char* other) {
        AiSet(d, LD::ATTR_NAME_SIGNATURE, own);
        AiSet(d, LD::ATTR_NAME_SIGNATURE_OTHER, other);
        AiSet(d, LD::ATTR_NAME_RAID, LD::ATTR_VALUE_RAID_0);
        for (const char* name :
             {LD::ATTR_NAME_TOTAL_BLOCKS, LD::ATTR_NAME_STRIPE_SIZE, LD::ATTR_NAME_SECTORS,
              LD::ATTR_NAME_ARRAY_ACCELERATOR, LD::ATTR_NAME_DATA_OFFSET}) {
            AiSet(d, name, "64");
        }
    }
};

// Runs the mode-2 pass on the array and checks the array type and any relabelled logical drives.
// The partner array holds `partnerDrives` logical drives, and only its first pairs with this
// array's first drive by signature.
TEST_F(ArrayInfoRead, ArrayTypeTable) {
    const char* kData = LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA;
    const char* kPrimary = LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY;
    const char* kBackup = LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP;
    const char* kOrphan = LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN;
    const char* kCache = LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE;
    struct Row {
        const char* what;
        std::vector<const char*> types; // nullptr: no type
        bool cacheArray;
        // The row with 3 expects demotion to data: the partner array then has one more logical
        // drive than this array's two.
        int partnerDrives; // -1: the first drive's signature matches none
        const char* arrayType;
        const char* relabel; // nullptr: the drives keep their types
    };
    const std::vector<Row> rows = {
        {"all data", {kData, kData}, false, 2, AR::ATTR_VALUE_ARRAY_TYPE_DATA, nullptr},
        {"primary, partner as large",
         {kPrimary, kPrimary},
         false,
         2,
         AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY,
         nullptr},
        {"primary, partner one larger",
         {kPrimary, kPrimary},
         false,
         3,
         AR::ATTR_VALUE_ARRAY_TYPE_DATA,
         kData},
        {"backup without partner",
         {kBackup},
         false,
         -1,
         AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN,
         kOrphan},
        {"backup with partner",
         {kBackup},
         false,
         1,
         AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP,
         nullptr},
        {"data then primary", {kData, kPrimary}, false, 2, AR::ATTR_VALUE_ARRAY_TYPE_DATA, kData},
        {"primary then untyped",
         {kPrimary, nullptr},
         false,
         2,
         AR::ATTR_VALUE_ARRAY_TYPE_DATA,
         kData},
        {"orphan dominates backup",
         {kBackup, kOrphan},
         false,
         2,
         AR::ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN,
         nullptr},
        {"cache array keeps its type",
         {kPrimary},
         true,
         1,
         AR::ATTR_VALUE_ARRAY_TYPE_CACHE,
         nullptr},
        {"first cache drive", {kCache, kData}, false, 1, AR::ATTR_VALUE_ARRAY_TYPE_CACHE, nullptr},
        {"no logical drives", {}, false, 1, AR::ATTR_VALUE_ARRAY_TYPE_DATA, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AiMirrorTree m;
        if (row.cacheArray) {
            AiSet(*m.t.array, AR::ATTR_NAME_ARRAY_TYPE, AR::ATTR_VALUE_ARRAY_TYPE_CACHE);
        }
        std::vector<DevicePtr> drives;
        for (std::size_t i = 0; i < row.types.size(); ++i) {
            drives.push_back(m.t.AddVolume(static_cast<std::uint16_t>(i)));
            if (row.types[i] != nullptr) {
                AiSet(*drives.back(), LD::ATTR_NAME_LOGICAL_DRIVE_TYPE, row.types[i]);
            }
        }
        if (!drives.empty()) {
            // "99" matches no partner signature, which is how the -1 rows get an orphan backup.
            AiMirrorTree::Pair(*drives.front(), "11", row.partnerDrives < 0 ? "99" : "22");
        }
        // std::max turns the -1 marker into zero partner drives.
        for (int i = 0; i < std::max(row.partnerDrives, 0); ++i) {
            const DevicePtr p = m.t.AddVolume(static_cast<std::uint16_t>(10 + i), m.partnerArray);
            if (i == 0) {
                AiMirrorTree::Pair(*p, "22", "11");
            }
        }
        AiDeviceIo io;
        EXPECT_TRUE(m.t.Perform(2).IsSuccess());
        EXPECT_EQ(AiAttr(*m.t.array, AR::ATTR_NAME_ARRAY_TYPE), row.arrayType);
        for (std::size_t i = 0; i < drives.size(); ++i) {
            // A non-null `relabel` is expected on every drive of the row; otherwise each drive
            // keeps the type set above, and untyped drives stay "-".
            const char* expected = row.relabel ? row.relabel : row.types[i];
            EXPECT_EQ(AiAttr(*drives[i], LD::ATTR_NAME_LOGICAL_DRIVE_TYPE),
                      expected ? expected : "-")
                << i;
        }
    }
}

// Runs ReadLogicalDriveInfo in mode 2 on logical drive 4, whose configuration byte 87 is staged
// per row. The partner's visibility, backup stamp and failed status then choose among cache,
// backup, orphan, primary and data.
TEST_F(ArrayInfoRead, LogicalDriveTypeTable) {
    struct Row {
        const char* what;
        std::uint8_t byte87;
        bool signatures; // this drive carries both signatures
        bool partner;    // a matching partner exists
        bool hidden;
        bool stamped;
        bool failed;
        const char* type;
    };
    const std::vector<Row> rows = {
        {"cache whatever the signatures", 0x04, true, true, true, true, false,
         LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE},
        {"backup without partner", 0x02, true, false, false, false, false,
         LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN},
        {"backup of a visible healthy primary", 0x02, true, true, false, false, false,
         LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP},
        {"backup of a failed primary", 0x02, true, true, false, false, true,
         LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN},
        {"primary of a hidden stamped backup", 0x00, true, true, true, true, false,
         LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_PRIMARY},
        {"partner hidden without a stamp", 0x00, true, true, true, false, false,
         LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA},
        {"no other signature", 0x02, false, true, true, true, false,
         LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CommandCache::ResetForTesting();
        AiMirrorTree m;
        const DevicePtr self = m.t.AddVolume(4);
        const DevicePtr other = m.t.AddVolume(5, m.partnerArray);
        AiMirrorTree::Pair(*self, "11", "22");
        if (!row.signatures) {
            self->RemoveAttribute(LD::ATTR_NAME_SIGNATURE_OTHER);
        }
        // "33" breaks the signature match for the rows without a partner; the partner always
        // points back at "11".
        AiMirrorTree::Pair(*other, row.partner ? "22" : "33", "11");
        if (row.hidden) {
            AiSet(*other, LD::ATTR_NAME_IS_VOLUME_HIDDEN, LD::ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE);
        }
        if (row.stamped) {
            AiSet(*other, LD::ATTR_NAME_BACKUP_TIMESTAMP, "1700000000");
        }
        if (row.failed) {
            AiSet(*other, LD::ATTR_NAME_STATUS, LD::ATTR_VALUE_STATUS_FAILED);
        }
        AiDeviceIo io;
        // Only byte 87 is set in this configuration buffer; the first row expects 0x04 to give
        // cache whatever the signatures say.
        io.perDrive[{0x50, 4}] = AiBytes(1024).u8(87, row.byte87).bytes;
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::ReadLogicalDriveInfo>().Create();
        op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(2)));
        EXPECT_TRUE(self->PerformOperation(op).IsSuccess());
        EXPECT_EQ(AiAttr(*self, LD::ATTR_NAME_LOGICAL_DRIVE_TYPE), row.type);
    }
    // A failed configuration read reads as neither cache nor backup.
    CommandCache::ResetForTesting();
    AiMirrorTree m;
    const DevicePtr self = m.t.AddVolume(4);
    AiMirrorTree::Pair(*self, "11", "22");
    AiDeviceIo io;
    // 0x06 would otherwise carry the cache and backup bits the rows above use. The failing read
    // below must still yield data and a successful result.
    io.perDrive[{0x50, 4}] = AiBytes(1024).u8(87, 0x06).bytes;
    io.failing = {0x50};
    Common::shared_ptr<Core::DeviceOperation> op =
        DeviceOperationCreator<Operations::ReadLogicalDriveInfo>().Create();
    op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(2)));
    EXPECT_TRUE(self->PerformOperation(op).IsSuccess());
    EXPECT_EQ(AiAttr(*self, LD::ATTR_NAME_LOGICAL_DRIVE_TYPE),
              LD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA);
}

// FindLogicalDrives collects logical drives from every array below the given device. The test
// expects drive numbers 0, 1 and 7 in that order, one drive under the partner array alone, and an
// empty list for a null device.
TEST(ArrayInfoSearch, LogicalDrivesBelowADevice) {
    AiMirrorTree m;
    m.t.AddVolume(0);
    m.t.AddVolume(1);
    m.t.AddVolume(7, m.partnerArray);
    const Core::DeviceList all = Operations::FindLogicalDrives(m.t.controller);
    std::vector<std::uint16_t> numbers;
    for (const DevicePtr& d : all) {
        numbers.push_back(Schema::LogicalDrive::GetDriveNumber(*d));
    }
    EXPECT_EQ(numbers, (std::vector<std::uint16_t>{0, 1, 7}));
    EXPECT_EQ(Operations::FindLogicalDrives(m.partnerArray).size(), 1u);
    EXPECT_TRUE(Operations::FindLogicalDrives(DevicePtr()).empty());
}

} // namespace
