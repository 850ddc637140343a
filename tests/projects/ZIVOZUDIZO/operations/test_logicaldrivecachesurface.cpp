// The logical-drive read's cache, SSD-caching, spare, managed-SED and
// surface-scan publishers: answers built here (the cache commands through a
// device layer that answers them), and the simulated machine's drives.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/operations/readlogicaldriveinfo.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "tests/projects/ZIVOZUDIZO/operations/bmicanswerio.h"

#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace LD = Interface::ZivozudIzo::LogicalDrive;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace AR = Interface::ZivozudIzo::Array;
namespace QM = Interface::QUORMod;
using Operations::ReadLogicalDriveInfo;

// A little-endian record under construction, as a command's buffer type.
template <class T> struct CsRecord {
    // Starts from a zero-filled T, so any byte a test leaves unset reads as zero; each setter
    // returns the record so that writes can be chained.
    CsRecord() : buffer(Common::copy_ptr<T>::MakeZeroed()) {}
    CsRecord& u8(std::size_t at, std::uint8_t v) {
        buffer.Bytes()[at] = v;
        return *this;
    }
    // Little-endian: u16(at, 0x0102) puts 0x02 at at and 0x01 at at + 1, and u32 splits its value
    // into two such halves, the low half first.
    CsRecord& u16(std::size_t at, std::uint16_t v) { return u8(at, v & 0xFF).u8(at + 1, v >> 8); }
    CsRecord& u32(std::size_t at, std::uint32_t v) {
        return u16(at, v & 0xFFFF).u16(at + 2, static_cast<std::uint16_t>(v >> 16));
    }
    Common::copy_ptr<T> buffer;
};

// The same for the bytes a device layer answers with.
struct CsBytes {
    // A zero-filled 512-byte answer; offsets must stay below 512, and the answers built here use
    // none above 111.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(512, 0);
    CsBytes& u8(std::size_t at, std::uint8_t v) {
        bytes[at] = v;
        return *this;
    }
    CsBytes& u16(std::size_t at, std::uint16_t v) { return u8(at, v & 0xFF).u8(at + 1, v >> 8); }
    CsBytes& u32(std::size_t at, std::uint32_t v) {
        return u16(at, v & 0xFFFF).u16(at + 2, static_cast<std::uint16_t>(v >> 16));
    }
};

// Reports an absent attribute as "-", the marker the test rows use, so presence and value are
// checked in one comparison.
std::string CsAttr(const Core::Device& d, const std::string& name) {
    return d.HasAttribute(name) ? d.GetAttribute(name) : "-";
}

void CsSet(Core::Device& d, const std::string& name, const std::string& value) {
    d.SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// "-" stays "-"; anything else is the suffix of a value name.
std::string CsValue(const std::string& prefix, const char* suffix) {
    return std::string(suffix) == "-" ? "-" : prefix + suffix;
}

// Root, controller, array and one logical drive of the given number.
struct CsTree {
    // Members are built in declaration order, root first; the constructor body then hangs the
    // controller under the root, the array under the controller and the drive under the array,
    // giving the drive the parents that some publishers write to.
    DevicePtr root = Schema::ModRoot::Create();
    DevicePtr controller;
    DevicePtr array;
    DevicePtr logical;
    CsTree(std::uint16_t number, const std::string& address = "c")
        : controller(new Schema::ArrayController(address, 32, 128, "K")),
          array(new Schema::Array(0, LogicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
                                  PhysicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
                                  Schema::Array::AddressList(), 0, false)),
          logical(new Schema::LogicalDrive(number, "ld" + std::to_string(number))) {
        root->AddDevice(controller);
        controller->AddDevice(array);
        array->AddDevice(logical);
    }
    // The downcast holds because logical is created as a Schema::LogicalDrive.
    Schema::LogicalDrive& ld() { return static_cast<Schema::LogicalDrive&>(*logical); }
};

class LogicalDriveCacheInfo : public ::testing::Test {
protected:
    // Resetting both before and after keeps answers held by the command cache from carrying over
    // from one test into the next.
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override { CommandCache::ResetForTesting(); }
};

// The request words of the 0xC1 reads sent with CDB byte 1 = 1 (statistics
// and settings), in order.
std::vector<std::uint32_t> CsPairReads(const BmicAnswer::AnswerDeviceIo& io) {
    // Worked example: a matching CDB whose bytes 2 to 5 are 00 01 00 02 yields 0x10002, the
    // statistics request for drive 2 that the table test answers under 0x10000 | number.
    std::vector<std::uint32_t> words;
    for (const auto& cdb : io.cdbs) {
        if (cdb.size() >= 10 && cdb[6] == 0xC1 && cdb[1] == 1) {
            words.push_back(static_cast<std::uint32_t>(cdb[2]) << 24 |
                            static_cast<std::uint32_t>(cdb[3]) << 16 |
                            static_cast<std::uint32_t>(cdb[4]) << 8 | cdb[5]);
        }
    }
    return words;
}

// Each row builds a fresh tree and answer set, publishes the cache attributes from one config
// record, then checks every published attribute and the exact sequence of paired reads.
TEST_F(LogicalDriveCacheInfo, PairingAndAcceleratorTable) {
    // How the status answer marks drives: a short bitmap with only this drive's bit set, one with
    // every bit set except this drive's, or the extended layout.
    enum Map { kShortClear, kShortSet, kExtended };
    // Pairs the inputs (controller attributes, config bytes, status and statistics answers) with
    // the attributes they must produce.
    struct Row {
        const char* what;
        bool ssd;             // the controller supports SSD caching
        const char* version;  // its SSD caching version
        bool permanentlyOff;  // its cache is permanently disabled
        std::uint16_t number; // the drive's number
        std::uint8_t role;    // config byte 268
        std::uint16_t partner;
        std::uint32_t valid; // config byte 264
        std::uint8_t byte26;
        std::uint8_t byte8; // status answer
        Map map;
        std::uint8_t state; // statistics answer
        std::uint32_t dirty, starting;
        // Expected: value-name suffixes, numbers, "-" for absent.
        const char* association;
        const char* primary;
        const char* cache;
        const char* luState;
        const char* flush;
        const char* policy;
        const char* policyStatus;
        const char* algorithm;
        const char* accelerator;
        const char* summary;
        std::vector<std::uint32_t> pairReads;
    };
    // The flush progress in these rows fits 1 − dirty/starting: 250 dirty lines of 1000 at the
    // start give 0.750000, 1000 of 250 give 0.000000, and a start of 0 gives no value. A
    // statistics state of 16 ends the pairing: a primary then reports NONE after its statistics
    // read alone, while a cache volume keeps its pairing and reports DESTROYED.
    const Row rows[] = {
        {"ssd caching, no role",
         true,
         "2",
         false,
         2,
         0,
         0,
         0,
         0,
         0,
         kShortClear,
         1,
         0,
         0,
         "NONE",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "ENABLED",
         "CONTROLLER_CACHE",
         {}},
        {"primary 2 with cache 5",
         true,
         "2",
         false,
         2,
         2,
         5,
         0,
         0,
         0,
         kShortClear,
         1,
         250,
         1000,
         "PRIMARY_LUN",
         "2",
         "5",
         "GOOD",
         "0.750000",
         "WRITEBACK",
         "CACHE_LUN_DEGRADED",
         "HASHING2",
         "ENABLED",
         "SSD_CACHE",
         {0x10002, 5}},
        {"destroyed pairing on a primary",
         true,
         "2",
         false,
         2,
         2,
         5,
         0,
         0,
         0,
         kShortClear,
         16,
         250,
         1000,
         "NONE",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "ENABLED",
         "CONTROLLER_CACHE",
         {0x10002}},
        {"destroyed pairing on a cache volume",
         true,
         "2",
         false,
         5,
         1,
         2,
         0,
         0,
         0,
         kShortClear,
         16,
         250,
         0,
         "CACHE_LUN",
         "2",
         "5",
         "DESTROYED",
         "-",
         "WRITEBACK",
         "CACHE_LUN_DEGRADED",
         "HASHING2",
         "ENABLED",
         "CONTROLLER_CACHE",
         {0x10005, 5}},
        {"more dirty lines than at the start",
         true,
         "2",
         false,
         2,
         2,
         5,
         0,
         0,
         0,
         kShortClear,
         32,
         1000,
         250,
         "PRIMARY_LUN",
         "2",
         "5",
         "FLUSHING",
         "0.000000",
         "WRITEBACK",
         "CACHE_LUN_DEGRADED",
         "HASHING2",
         "ENABLED",
         "SSD_CACHE",
         {0x10002, 5}},
        {"caching version 1",
         true,
         "1",
         false,
         2,
         2,
         5,
         0,
         0,
         0,
         kShortClear,
         1,
         0,
         0,
         "PRIMARY_LUN",
         "2",
         "5",
         "GOOD",
         "-",
         "WRITEBACK",
         "-",
         "HASHING2",
         "ENABLED",
         "SSD_CACHE",
         {0x10002, 5}},
        {"no ssd caching, primary in a long answer",
         false,
         "2",
         false,
         2,
         2,
         5,
         1024,
         0,
         0,
         kShortClear,
         1,
         0,
         0,
         "PRIMARY_LUN",
         "2",
         "5",
         "-",
         "-",
         "WRITEBACK",
         "-",
         "-",
         "ENABLED",
         "SSD_CACHE",
         {}},
        {"no ssd caching, answer of 268 bytes",
         false,
         "2",
         false,
         2,
         2,
         5,
         268,
         0,
         0,
         kShortClear,
         1,
         0,
         0,
         "NONE",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "ENABLED",
         "CONTROLLER_CACHE",
         {}},
        {"no ssd caching, role bits neither 0 nor 1",
         false,
         "2",
         false,
         2,
         4,
         5,
         1024,
         0,
         0,
         kShortClear,
         1,
         0,
         0,
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "ENABLED",
         "CONTROLLER_CACHE",
         {}},
        {"accelerator bit set",
         false,
         "2",
         false,
         2,
         0,
         0,
         0,
         0,
         0,
         kShortSet,
         1,
         0,
         0,
         "NONE",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "DISABLED",
         "ALL_DISABLED",
         {}},
        {"accelerator bit set, io bypass",
         false,
         "2",
         false,
         2,
         0,
         0,
         0,
         0x08,
         0,
         kShortSet,
         1,
         0,
         0,
         "NONE",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "DISABLED",
         "IO_BYPASS",
         {}},
        {"cache serves no drive",
         false,
         "2",
         false,
         2,
         0,
         0,
         0,
         0,
         1,
         kShortClear,
         1,
         0,
         0,
         "NONE",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "DISABLED",
         "ALL_DISABLED",
         {}},
        {"cache permanently disabled",
         false,
         "2",
         true,
         2,
         0,
         0,
         0,
         0,
         0,
         kShortClear,
         1,
         0,
         0,
         "NONE",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "DISABLED",
         "ALL_DISABLED",
         {}},
        {"drive in the extended bitmap",
         false,
         "2",
         false,
         2,
         0,
         0,
         0,
         0,
         0,
         kExtended,
         1,
         0,
         0,
         "NONE",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "DISABLED",
         "ALL_DISABLED",
         {}},
        {"drive beyond the extended bitmap",
         false,
         "2",
         false,
         40,
         0,
         0,
         0,
         0,
         0,
         kExtended,
         1,
         0,
         0,
         "NONE",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "-",
         "ENABLED",
         "CONTROLLER_CACHE",
         {}},
    };
    // Without SSD caching the rows expect no reads at all: a role of 2 is published from the
    // config record alone when its valid length is 1024, a valid length of 268 gives NONE, and a
    // role of 4 publishes no association.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts with an empty command cache, as the fixture does for the test as a
        // whole, so no row depends on the answers of the one before it.
        CommandCache::ResetForTesting();
        CsTree t(row.number, BmicAnswer::ControllerAddress("PCI\\LDCACHE0"));
        if (row.ssd)
            CsSet(*t.controller, AC::ATTR_NAME_SSD_CACHING_SUPPORTED,
                  AC::ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE);
        CsSet(*t.controller, AC::ATTR_NAME_SSD_CACHING_VERSION, row.version);
        if (row.permanentlyOff)
            CsSet(*t.controller, AC::ATTR_NAME_CACHE_STATUS,
                  AC::ATTR_VALUE_CACHE_STATUS_PERMANENTLY_DISABLED);
        // Stale pairing attributes go.
        CsSet(t.ld(), LD::ATTR_NAME_CACHE_FLUSH_PROGRESS_PERCENT, "0.5");
        CsSet(t.ld(), LD::ATTR_NAME_CACHE_LUN, "9");

        CsBytes status;
        status.u8(8, row.byte8);
        // For drive 2, kShortSet writes 0x00000004 and the rows expect the array accelerator
        // DISABLED; kShortClear writes 0xFFFFFFFB and leaves it ENABLED unless status byte 8 or
        // the controller's cache status turns it off.
        if (row.map == kShortSet)
            status.u32(0, 1u << row.number);
        else if (row.map == kShortClear)
            status.u32(0, ~(1u << row.number));
        else
            status.u16(9, 100).u16(20, 4).u32(24, 104).u8(100, 0x04); // drive 2 of 4
        BmicAnswer::AnswerDeviceIo io;
        // Key {0xC1, 0} holds the status answer; the statistics answer is keyed by 0x10000 |
        // number, the first request word expected in pairReads.
        io.answers[{0xC1, 0}] = status.bytes;
        io.answers[{0xC1, 0x10000u | row.number}] =
            CsBytes().u8(3, row.state).u32(4, row.dirty).u32(108, row.starting).bytes;
        // Only rows whose role has one of its two low bits set get a settings answer: a cache
        // volume (role 1) under its own number, a primary under its partner's, which is why the
        // cache-volume row expects reads 0x10005 and then 5.
        if ((row.role & 3u) != 0)
            io.answers[{0xC1, row.role == 1 ? row.number : row.partner}] =
                CsBytes().u8(13, 3).u8(14, 4).bytes;

        CsRecord<_LOGICAL_DRIVE_CONFIG> config;
        // Offsets follow the Row comments: the valid length at 264, the role at 268 and the
        // partner's number as a 16-bit value at 271.
        config.u8(26, row.byte26).u32(264, row.valid).u8(268, row.role).u16(271, row.partner);
        config.u8(273, 2).u8(274, 3).u32(275, 256);
        ReadLogicalDriveInfo().PublishCacheInfo(t.ld(), config.buffer);

        const Core::Device& d = t.ld();
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_CACHING_ASSOCIATION),
                  CsValue("ATTR_VALUE_CACHING_ASSOCIATION_", row.association));
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_PRIMARY_LUN), row.primary);
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_CACHE_LUN), row.cache);
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_LU_CACHE_STATE),
                  CsValue("ATTR_VALUE_LU_CACHE_STATE_", row.luState));
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_CACHE_FLUSH_PROGRESS_PERCENT), row.flush);
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_CACHE_WRITE_POLICY),
                  CsValue("ATTR_VALUE_CACHE_WRITE_POLICY_", row.policy));
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_CACHE_WRITE_POLICY_STATUS),
                  CsValue("ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_", row.policyStatus));
        // The requested write policy is expected exactly where a policy status is published, and
        // as write-back in every such row.
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_CACHE_WRITE_POLICY_REQUESTED),
                  std::string(row.policyStatus) == "-"
                      ? "-"
                      : "ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_WRITEBACK");
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_CACHE_ALGORITHM),
                  CsValue("ATTR_VALUE_CACHE_ALGORITHM_", row.algorithm));
        // A cache line size of 128 KB is expected wherever an algorithm is published and nowhere
        // else.
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_SSD_CACHING_CACHE_LINE_SIZE_KB),
                  std::string(row.algorithm) == "-" ? "-" : "128");
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_ARRAY_ACCELERATOR),
                  CsValue("ATTR_VALUE_ARRAY_ACCELERATOR_", row.accelerator));
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR),
                  CsValue("ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_", row.summary));
        // Compares the whole ordered list, so an extra or reordered read fails just as a missing
        // one does.
        EXPECT_EQ(CsPairReads(io), row.pairReads);
    }
}

// The two predictive attributes depend only on the controller's predictive-spare-rebuild setting,
// the six other spare flags only on the EXPERIMENTAL mask.
TEST(LogicalDriveSpareInfo, PredictiveFlagsAndTheExperimentalSwitch) {
    struct Row {
        bool predictive;
        bool experimental;
    };
    const Row rows[] = {{true, false}, {false, false}, {false, true}, {true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.predictive) + std::to_string(row.experimental));
        CsTree t(1);
        if (row.predictive)
            CsSet(*t.controller, AC::ATTR_NAME_PREDICTIVE_SPARE_REBUILD,
                  AC::ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED);
        Operations::SetCapabilityMask(Operations::CapabilityMask::EXPERIMENTAL, row.experimental);
        CsRecord<_LOGICAL_DRIVE_STATUS> status;
        // The set and clear bits give the alternating TRUE, FALSE, TRUE, FALSE, TRUE, FALSE
        // pattern the flags table below expects.
        status.u8(498, 0xC0 | 0x15); // predictive pair, bits 0, 2 and 4
        ReadLogicalDriveInfo().PublishSpareInfo(t.ld(), status.buffer);
        // No fixture restores the mask in this test, so each row switches EXPERIMENTAL back off
        // itself before checking.
        Operations::SetCapabilityMask(Operations::CapabilityMask::EXPERIMENTAL, false);

        const char* predictive[] = {LD::ATTR_NAME_VOLUME_SPARE_STATUS_PREDICTIVE_REBUILD_ACTIVE,
                                    LD::ATTR_NAME_VOLUME_SPARE_STATUS_PREDICTIVE_REBUILD_COMPLETE};
        for (const char* name : predictive) {
            // substr(10) drops the ten characters of "ATTR_NAME_", turning ATTR_NAME_X into
            // ATTR_VALUE_X_TRUE; the same naming rule builds the expected values below.
            EXPECT_EQ(CsAttr(t.ld(), name),
                      row.predictive ? "ATTR_VALUE_" + std::string(name).substr(10) + "_TRUE"
                                     : "-");
        }
        const struct {
            const char* name;
            bool on;
        } flags[] = {
            {LD::ATTR_NAME_VOLUME_SPARE_STATUS_DESIGNATED, true},
            {LD::ATTR_NAME_VOLUME_SPARE_STATUS_REBUILDING, false},
            {LD::ATTR_NAME_VOLUME_SPARE_STATUS_SPARE_REBUILT, true},
            {LD::ATTR_NAME_VOLUME_SPARE_STATUS_ONLINE_SPARE_FAILED, false},
            {LD::ATTR_NAME_VOLUME_SPARE_STATUS_ACTIVATED, true},
            {LD::ATTR_NAME_VOLUME_SPARE_STATUS_AVAILABLE_FOR_ACTIVATION, false},
        };
        for (const auto& f : flags) {
            const std::string value =
                "ATTR_VALUE_" + std::string(f.name).substr(10) + (f.on ? "_TRUE" : "_FALSE");
            EXPECT_EQ(CsAttr(t.ld(), f.name), row.experimental ? value : "-") << f.name;
        }
    }
}

// The rows show bit 0 of byte 1056 marking the volume secured, published on both the drive and its
// array, and bit 1 marking the controller busy, published on the controller; without the
// controller's support nothing is published.
TEST(LogicalDriveManagedSed, SecuredAndBusyOnDriveControllerAndArray) {
    struct Row {
        bool supported;
        std::uint8_t byte1056;
        const char* secured; // on the drive and the array
        const char* busy;
    };
    const Row rows[] = {
        {true, 0x03, "TRUE", "TRUE"},
        {true, 0x02, "FALSE", "TRUE"},
        {true, 0x00, "FALSE", "FALSE"},
        {false, 0x03, "-", "-"},
    };
    for (const Row& row : rows) {
        CsTree t(0);
        if (row.supported)
            CsSet(*t.controller, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED,
                  AC::ATTR_VALUE_CONTROLLER_MANAGED_SED_SUPPORTED_TRUE);
        CsRecord<_LOGICAL_DRIVE_STATUS> status;
        status.u8(1056, row.byte1056);
        ReadLogicalDriveInfo().PublishManagedSEDInfo(t.ld(), status.buffer);
        EXPECT_EQ(CsAttr(t.ld(), LD::ATTR_NAME_MANAGED_SED_VOLUME_SECURED),
                  CsValue("ATTR_VALUE_MANAGED_SED_VOLUME_SECURED_", row.secured));
        EXPECT_EQ(CsAttr(*t.controller, LD::ATTR_NAME_MANAGED_SED_CONTROLLER_BUSY),
                  CsValue("ATTR_VALUE_MANAGED_SED_CONTROLLER_BUSY_", row.busy));
        EXPECT_EQ(CsAttr(*t.array, AR::ATTR_NAME_MANAGED_SED_ARRAY_SECURED),
                  CsValue("ATTR_VALUE_MANAGED_SED_ARRAY_SECURED_", row.secured));
    }
    // A drive without an array above it still gets its own flag.
    CsTree u(0);
    CsSet(*u.controller, AC::ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED,
          AC::ATTR_VALUE_CONTROLLER_MANAGED_SED_SUPPORTED_TRUE);
    // Added straight under the controller, so the tree's own array is not its parent and must stay
    // untouched.
    DevicePtr loose(new Schema::LogicalDrive(3, "loose"));
    u.controller->AddDevice(loose);
    CsRecord<_LOGICAL_DRIVE_STATUS> status;
    status.u8(1056, 0x01);
    ReadLogicalDriveInfo().PublishManagedSEDInfo(static_cast<Schema::LogicalDrive&>(*loose),
                                                 status.buffer);
    EXPECT_EQ(CsAttr(*loose, LD::ATTR_NAME_MANAGED_SED_VOLUME_SECURED),
              "ATTR_VALUE_MANAGED_SED_VOLUME_SECURED_TRUE");
    EXPECT_EQ(CsAttr(*u.array, AR::ATTR_NAME_MANAGED_SED_ARRAY_SECURED), "-");
}

// A surface answer in the long form for four drives: flags at 1500, last
// pass times at 1600, pass counts 1700, reassigned 1800, percentages 1900,
// dates 2000, times 2100.
CsRecord<_SURFACE_STATUS> CsLongSurface(std::uint32_t validLength = 2200) {
    // The valid length at 1430 and the drive count of 4 at 1426 bound every array; drive n gets
    // last pass time 100 + n, pass count 10 + n, reassigned blocks 20 + n and percentage 40 + n,
    // so drive 1 reads 101 and drive 2 reads 12.
    CsRecord<_SURFACE_STATUS> s;
    s.u32(1430, validLength).u16(1426, 4);
    s.u32(1394, 1500).u32(1398, 1600).u32(1402, 1700).u32(1410, 1800);
    s.u32(1442, 1900).u32(1458, 2000).u32(1462, 2100);
    for (std::uint32_t n = 0; n < 4; ++n) {
        s.u32(1600 + 4 * n, 100 + n).u32(1700 + 4 * n, 10 + n).u32(1800 + 4 * n, 20 + n);
        s.u8(1900 + n, static_cast<std::uint8_t>(40 + n));
    }
    return s;
}

std::uint32_t CsDate(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
    // Year in the top 16 bits, month and day in the two low bytes: CsDate(2021, 10, 15) is
    // 0x07E50A0F.
    return year << 16 | month << 8 | day;
}

// Drive 1's date and time entries sit at 2004 and 2104. Seconds count from midnight: 3725 is 1 h 2
// min 5 s, printed 01:02:05, and 86400 is rejected. The rows accept years 2021 and 2099 but not
// 2000 or 2100, and reject month 13, day 32 and an all-ones date.
TEST(LogicalDriveSurfaceStatus, CompletionTimestamps) {
    struct Row {
        std::uint32_t date, seconds;
        const char* stamp;
    };
    const Row rows[] = {
        {CsDate(2021, 10, 15), 3725, "2021-10-15 01:02:05"},
        {CsDate(2099, 12, 31), 86399, "2099-12-31 23:59:59"},
        {CsDate(2000, 10, 15), 3725, "-"},
        {CsDate(2100, 10, 15), 3725, "-"},
        {CsDate(2021, 13, 15), 3725, "-"},
        {CsDate(2021, 10, 32), 3725, "-"},
        {CsDate(2021, 10, 15), 86400, "-"},
        {0xFFFFFFFFu, 0, "-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stamp);
        CsTree t(1);
        CsSet(*t.controller, AC::ATTR_NAME_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED,
              AC::ATTR_VALUE_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED_TRUE);
        // A rejected date must remove this stale stamp instead of keeping it.
        CsSet(t.ld(), LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETION_TIMESTAMP, "stale");
        CsRecord<_SURFACE_STATUS> s = CsLongSurface();
        s.u32(2004, row.date).u32(2104, row.seconds);
        ReadLogicalDriveInfo().PublishSurfaceStatusInfo(t.ld(), s.buffer);
        EXPECT_EQ(CsAttr(t.ld(), LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETION_TIMESTAMP),
                  row.stamp);
        EXPECT_EQ(CsAttr(t.ld(), LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETED),
                  std::string(row.stamp) == "-"
                      ? "ATTR_VALUE_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETED_FALSE"
                      : "ATTR_VALUE_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETED_TRUE");
        // The last pass time is published whatever becomes of the stamp, taken from drive 1's
        // entry at 1604.
        EXPECT_EQ(CsAttr(t.ld(), LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_LAST_PASS_TIME_SECONDS),
                  "101");
    }
    // Without the controller's support: neither time stamp nor last pass time.
    CsTree t(1);
    CsRecord<_SURFACE_STATUS> s = CsLongSurface();
    s.u32(2004, CsDate(2021, 10, 15)).u32(2104, 3725);
    ReadLogicalDriveInfo().PublishSurfaceStatusInfo(t.ld(), s.buffer);
    EXPECT_EQ(CsAttr(t.ld(), LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETION_TIMESTAMP), "-");
    EXPECT_EQ(CsAttr(t.ld(), LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_LAST_PASS_TIME_SECONDS), "-");
    // The surface-analysis pass time does not depend on the completion-time support and still
    // reads drive 1's 101.
    EXPECT_EQ(CsAttr(t.ld(), LD::ATTR_NAME_SURFACE_ANALYSIS_PASS_TIME), "101");
}

// The short form is an answer with valid length 1394, the middle form one of 1442 that ends where
// the percentage-array offset field starts, and the long form the full 2200 bytes.
TEST(LogicalDriveSurfaceStatus, FlagsInTheThreeAnswerForms) {
    enum Form { kShort, kMiddle, kLong };
    struct Row {
        const char* what;
        Form form;
        std::uint16_t flags;
        std::uint16_t reported; // byte 1390: the drive of the percentage at 1392
        const char* uncorrected;
        const char* parity;
        const char* percentage;
        const char* scanning;
    };
    // In these rows 0x0010 and 0x0020 alone give PREVIOUS_PASS and CURRENT_PASS, both together
    // give BOTH_PASSES, and 0x0100 marks a running scan; that bit cannot fit the short form's
    // single byte, so short 30 reports no scan.
    const Row rows[] = {
        {"long 0208", kLong, 0x0208, 9, "NONE", "IN_PROGRESS", "42", "FALSE"},
        {"long 0088", kLong, 0x0088, 2, "NONE", "IN_PROGRESS", "-", "FALSE"},
        {"long 000B", kLong, 0x000B, 2, "NONE", "FAILED", "-", "FALSE"},
        {"long 0009", kLong, 0x0009, 2, "NONE", "COMPLETED", "-", "FALSE"},
        {"long 000C", kLong, 0x000C, 2, "NONE", "NOT_STARTED", "-", "FALSE"},
        {"long 0205, parity bits not valid", kLong, 0x0205, 2, "NONE", "-", "-", "FALSE"},
        {"long 0130", kLong, 0x0130, 2, "BOTH_PASSES", "-", "-", "TRUE"},
        {"long 0020", kLong, 0x0020, 2, "CURRENT_PASS", "-", "-", "FALSE"},
        {"long 0010", kLong, 0x0010, 2, "PREVIOUS_PASS", "-", "-", "FALSE"},
        {"middle, pair names the drive", kMiddle, 0x0208, 2, "NONE", "IN_PROGRESS", "77", "FALSE"},
        {"middle, pair names another", kMiddle, 0x0208, 3, "NONE", "IN_PROGRESS", "-", "FALSE"},
        {"middle, scan running", kMiddle, 0x0100, 2, "NONE", "-", "-", "TRUE"},
        {"short 88", kShort, 0x0088, 2, "NONE", "IN_PROGRESS", "-", "FALSE"},
        {"short 0B", kShort, 0x000B, 2, "NONE", "FAILED", "-", "FALSE"},
        {"short 30", kShort, 0x0030, 2, "BOTH_PASSES", "-", "-", "FALSE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CsTree t(2);
        CsSet(t.ld(), LD::ATTR_NAME_RAID, LD::ATTR_VALUE_RAID_5);
        // Rows without a percentage must clear this stale value.
        CsSet(t.ld(), LD::ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE, "stale");
        CsRecord<_SURFACE_STATUS> s;
        std::string passCount;
        if (row.form == kShort) {
            // Short form: drive 2's flags are one byte at 1232, and its pass count is the
            // four-byte entry at 398 + 4 × 2 = 406.
            s.u32(1430, 1394).u8(1232, static_cast<std::uint8_t>(row.flags));
            s.u32(398 + 8, 55);
            passCount = "55";
        } else {
            // Middle and long forms start from the four-drive answer; drive 2's flags are the
            // 16-bit entry at 1500 + 2 × 2 = 1504, and its pass count is 10 + 2 = 12.
            s = CsLongSurface(row.form == kLong ? 2200 : 1442);
            s.u16(1504, row.flags);
            passCount = "12";
        }
        // The rows show the long form taking 42 from 1902 even when the pair at 1390 names drive
        // 9, the middle form taking 77 only when the pair names drive 2, and the short form taking
        // neither.
        s.u16(1390, row.reported).u8(1392, 77).u8(1902, 42);
        ReadLogicalDriveInfo().PublishSurfaceStatusInfo(t.ld(), s.buffer);
        const Core::Device& d = t.ld();
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR),
                  CsValue("ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_", row.uncorrected));
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_PARITY_INITIALIZATION_STATUS),
                  CsValue("ATTR_VALUE_PARITY_INITIALIZATION_STATUS_", row.parity));
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE), row.percentage);
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_IN_PROGRESS),
                  CsValue("ATTR_VALUE_SURFACE_SCAN_LOGICAL_DRIVE_IN_PROGRESS_", row.scanning));
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_SURFACE_ANALYSIS_PASS_COUNT), passCount);
    }
}

// RAID 0 and failed drives stop after the time attributes; a drive without
// entries of its own publishes none of what they would feed.
TEST(LogicalDriveSurfaceStatus, StopsAndDrivesWithoutEntries) {
    struct Row {
        const char* what;
        std::uint16_t number;
        bool shortForm;
        const char* raid;
        const char* status;
        bool fed; // the scan flags, passes and reassigned blocks are published
        const char* lastPass;
    };
    const Row rows[] = {
        {"raid 5 in the long form", 3, false, "ATTR_VALUE_RAID_5", "ATTR_VALUE_STATUS_OK", true,
         "103"},
        {"raid 0", 3, false, "ATTR_VALUE_RAID_0", "ATTR_VALUE_STATUS_OK", false, "103"},
        {"failed", 3, false, "ATTR_VALUE_RAID_5", "ATTR_VALUE_STATUS_FAILED", false, "103"},
        {"drive 4 of a long answer of 4", 4, false, "ATTR_VALUE_RAID_5", "ATTR_VALUE_STATUS_OK",
         false, "-"},
        {"drive 40 of a short answer", 40, true, "ATTR_VALUE_RAID_5", "ATTR_VALUE_STATUS_OK", false,
         "-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CsTree t(row.number);
        CsSet(*t.controller, AC::ATTR_NAME_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED,
              AC::ATTR_VALUE_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED_TRUE);
        CsSet(t.ld(), LD::ATTR_NAME_RAID, row.raid);
        CsSet(t.ld(), QM::ATTR_NAME_STATUS, row.status);
        CsSet(t.ld(), LD::ATTR_NAME_SURFACE_ANALYSIS_BLOCKS_REASSIGNED, "stale");
        CsRecord<_SURFACE_STATUS> s;
        if (row.shortForm) {
            // Whatever lies in the fixed arrays, drive 40 has no place there.
            std::memset(s.buffer.Bytes() + 270, 0x11, 1120);
            s.u32(1458, CsDate(2021, 10, 15));
        } else {
            s = CsLongSurface();
            // Dates are written for five drives, but the answer counts only four, so drive 4's
            // entry must be ignored.
            for (std::uint32_t n = 0; n < 5; ++n)
                s.u32(2000 + 4 * n, CsDate(2021, 10, 15)).u32(2100 + 4 * n, 3725);
        }
        ReadLogicalDriveInfo().PublishSurfaceStatusInfo(t.ld(), s.buffer);
        const Core::Device& d = t.ld();
        // Only the long form carries date entries, and only drives 0 to 3 have one in a four-drive
        // answer.
        const bool stamped = !row.shortForm && row.number < 4;
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETION_TIMESTAMP),
                  stamped ? "2021-10-15 01:02:05" : "-");
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETED),
                  stamped ? "ATTR_VALUE_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETED_TRUE"
                          : "ATTR_VALUE_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETED_FALSE");
        EXPECT_EQ(CsAttr(d, LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_LAST_PASS_TIME_SECONDS),
                  row.lastPass);
        const char* fedNames[] = {
            LD::ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR,
            LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_IN_PROGRESS,
            LD::ATTR_NAME_SURFACE_ANALYSIS_PASS_TIME,
            LD::ATTR_NAME_SURFACE_ANALYSIS_PASS_COUNT,
            LD::ATTR_NAME_SURFACE_ANALYSIS_BLOCKS_REASSIGNED,
        };
        // Rows marked fed publish all five names and the others none, so the stale reassigned
        // count set above has to vanish in those.
        for (const char* name : fedNames)
            EXPECT_EQ(d.HasAttribute(name), row.fed) << name;
    }
    // A long-form array placed past the end of the answer has no entries.
    CsTree t(1);
    CsSet(t.ld(), LD::ATTR_NAME_RAID, LD::ATTR_VALUE_RAID_5);
    CsRecord<_SURFACE_STATUS> s = CsLongSurface();
    // The flags array moves to 7166, beyond the valid length of 2200, and the pass-count array to
    // 0xFFFFFFF0, whose sum with an entry offset wraps past 2^32; both are refused, while the
    // reassigned array at 1800 still gives drive 1's 21.
    s.u32(1394, 7166).u32(1402, 0xFFFFFFF0u);
    ReadLogicalDriveInfo().PublishSurfaceStatusInfo(t.ld(), s.buffer);
    EXPECT_EQ(CsAttr(t.ld(), LD::ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR), "-");
    EXPECT_EQ(CsAttr(t.ld(), LD::ATTR_NAME_SURFACE_ANALYSIS_PASS_COUNT), "-");
    EXPECT_EQ(CsAttr(t.ld(), LD::ATTR_NAME_SURFACE_ANALYSIS_BLOCKS_REASSIGNED), "21");
}


class LogicalDriveCacheOnMachine : public ::testing::Test {
protected:
    // Loads the simulated machine whose drives answer the commands the full read sends; TearDown
    // unloads it and clears the cache so that later tests see neither.
    void SetUp() override {
        CommandCache::ResetForTesting();
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/logical-drives.json");
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    // Runs the whole ReadLogicalDriveInfo operation through the drive, as a caller would, and
    // fails the test if it does not report success.
    static void Read(CsTree& t) {
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::ReadLogicalDriveInfo>().Create();
        op->SetContext(Common::shared_ptr<Core::OperationContext>(new Core::OperationContext(1)));
        EXPECT_TRUE(t.logical->PerformOperation(op).IsSuccess());
    }
};

// Builds one tree per drive number 0 to 3 on the same simulated controller address, each with SSD
// caching version 2 and completion-time support, and reads each one in turn.
TEST_F(LogicalDriveCacheOnMachine, PairingParityAndAccelerator) {
    std::vector<CsTree> trees;
    trees.reserve(4);
    for (std::uint16_t n = 0; n < 4; ++n) {
        trees.emplace_back(n, CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "0"));
        CsTree& t = trees.back();
        CsSet(*t.controller, AC::ATTR_NAME_SSD_CACHING_SUPPORTED,
              AC::ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE);
        CsSet(*t.controller, AC::ATTR_NAME_SSD_CACHING_VERSION, "2");
        CsSet(*t.controller, AC::ATTR_NAME_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED,
              AC::ATTR_VALUE_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED_TRUE);
        Read(t);
    }
    const Core::Device& ld0 = trees[0].ld();
    const Core::Device& ld1 = trees[1].ld();
    const Core::Device& ld2 = trees[2].ld();
    const Core::Device& ld3 = trees[3].ld();

    EXPECT_EQ(CsAttr(ld0, LD::ATTR_NAME_ARRAY_ACCELERATOR), "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED");
    EXPECT_EQ(CsAttr(ld0, LD::ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR),
              "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_CONTROLLER_CACHE");
    EXPECT_EQ(CsAttr(ld0, LD::ATTR_NAME_CACHING_ASSOCIATION),
              "ATTR_VALUE_CACHING_ASSOCIATION_NONE");
    EXPECT_EQ(CsAttr(ld0, LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETION_TIMESTAMP),
              "2021-10-15 01:02:05");

    // Drive 1 is the primary of the pair and drive 3 its cache volume, so both report primary LUN
    // 1 and cache LUN 3, while only drive 1 reports the SSD cache accelerator.
    EXPECT_EQ(CsAttr(ld1, LD::ATTR_NAME_CACHING_ASSOCIATION),
              "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN");
    EXPECT_EQ(CsAttr(ld1, LD::ATTR_NAME_PRIMARY_LUN), "1");
    EXPECT_EQ(CsAttr(ld1, LD::ATTR_NAME_CACHE_LUN), "3");
    EXPECT_EQ(CsAttr(ld1, LD::ATTR_NAME_CACHE_WRITE_POLICY),
              "ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACK");
    EXPECT_EQ(CsAttr(ld1, LD::ATTR_NAME_CACHE_WRITE_POLICY_REQUESTED),
              "ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_WRITEBACK");
    EXPECT_EQ(CsAttr(ld1, LD::ATTR_NAME_LU_CACHE_STATE), "ATTR_VALUE_LU_CACHE_STATE_FLUSHING");
    EXPECT_EQ(CsAttr(ld1, LD::ATTR_NAME_CACHE_FLUSH_PROGRESS_PERCENT), "0.750000");
    EXPECT_EQ(CsAttr(ld1, LD::ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR),
              "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_SSD_CACHE");
    EXPECT_EQ(CsAttr(ld1, LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_IN_PROGRESS),
              "ATTR_VALUE_SURFACE_SCAN_LOGICAL_DRIVE_IN_PROGRESS_TRUE");
    EXPECT_EQ(CsAttr(ld1, LD::ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETED),
              "ATTR_VALUE_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETED_FALSE");
    // The pairing is read on a controller with SSD caching: still erasing.
    EXPECT_EQ(CsAttr(ld1, QM::ATTR_NAME_STATUS), "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS");

    EXPECT_EQ(CsAttr(ld2, LD::ATTR_NAME_ARRAY_ACCELERATOR),
              "ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED");
    EXPECT_EQ(CsAttr(ld2, LD::ATTR_NAME_PARITY_INITIALIZATION_STATUS),
              "ATTR_VALUE_PARITY_INITIALIZATION_STATUS_IN_PROGRESS");
    EXPECT_EQ(CsAttr(ld2, LD::ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE), "42");
    EXPECT_EQ(CsAttr(ld2, LD::ATTR_NAME_SURFACE_ANALYSIS_PASS_COUNT), "2");

    EXPECT_EQ(CsAttr(ld3, LD::ATTR_NAME_CACHING_ASSOCIATION),
              "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN");
    EXPECT_EQ(CsAttr(ld3, LD::ATTR_NAME_PRIMARY_LUN), "1");
    EXPECT_EQ(CsAttr(ld3, LD::ATTR_NAME_CACHE_LUN), "3");
    EXPECT_EQ(CsAttr(ld3, LD::ATTR_NAME_LU_CACHE_STATE), "ATTR_VALUE_LU_CACHE_STATE_GOOD");
    EXPECT_EQ(CsAttr(ld3, LD::ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR),
              "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_CONTROLLER_CACHE");
}


} // namespace
