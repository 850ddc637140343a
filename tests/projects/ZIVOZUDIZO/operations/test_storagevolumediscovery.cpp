// Storage volumes from the operating system's disks of an adapter, their
// extents from the partition tables, and the filters of both.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "projects/COMMON/list.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/osdisks.h"
#include "projects/ZIVOZUDIZO/operations/discoverdiskextent.h"
#include "projects/ZIVOZUDIZO/operations/discoverstoragevolume.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/storagevolume.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "sim/Machine.h"

namespace {

namespace SvtSv = Interface::ZivozudIzo::StorageVolume;
namespace SvtDe = Interface::ZivozudIzo::DiskExtent;
namespace SvtAc = Interface::ZivozudIzo::ArrayController;
namespace SvtQm = Interface::QUORMod;
namespace SvtSys = Interface::SysMod;
using SvtPtr = Common::shared_ptr<Core::Device>;

// Wraps a present value in brackets and gives "-" for an absent one, so a present but empty
// attribute shows as "[]" and stays distinct from a missing one. As a template it serves both
// devices and the FilterReturn read in SvtVerdict.
template <class Source> std::string SvtAttr(const Source& d, const std::string& name) {
    return d.HasAttribute(name) ? "[" + d.GetAttribute(name) + "]" : "-";
}

// Copies the child pointers in the device's own child order. The tests index volumes and extents
// by that order, so it must follow the order in which they were published.
std::vector<SvtPtr> SvtChildren(Core::Device& d) {
    return std::vector<SvtPtr>(d.ChildrenBegin(), d.ChildrenEnd());
}

// Every identity line comes from the one number, so disk "10" gets base id SCSI\DISK\10, path
// \\.\PhysicalDrive10, unique id 5000C7A100000010 and device number 10. Bus, in-use flag and
// serial come from the caller, and the model is fixed. The joined lines form one entry of the disk
// list handed to PublishStorageVolumesOf.
std::string SvtDisk(const std::string& number, const std::string& bus, const std::string& inUse,
                    const std::string& serial) {
    SvtSys::DeviceAddressLines lines;
    lines[SvtSys::kLineBaseId] = "SCSI\\DISK\\" + number;
    lines[SvtSys::kLineOsDiskPath] = "\\\\.\\PhysicalDrive" + number;
    lines[SvtSys::kLineUniqueIdentifier] = "5000C7A1000000" + number;
    lines[SvtSys::kLineDeviceNumber] = number;
    lines[SvtSys::kLineOsBusType] = bus;
    lines[SvtSys::kLineOsDiskFlag] = inUse;
    lines[SvtSys::kLineModel] = "QJVENDOR QJ-DISK";
    lines[SvtSys::kLineSerialNumber] = serial;
    return SvtSys::JoinAddress(lines);
}

// The geometry each disk address answers with, keyed by address.
std::map<std::string, SvtSys::DiskGeometry>& SvtGeometries() {
    // Function-local static, so the table outlives each call and each test. Every test that
    // publishes must clear or replace it first, or geometry set by an earlier test would answer
    // for its disks.
    static std::map<std::string, SvtSys::DiskGeometry> table;
    return table;
}

// Stands in as the geometry reader. An address missing from the table gets a value-initialised
// DiskGeometry, and the result is true in every case, so these tests cover disks with no valid
// geometry rather than failed reads.
bool SvtReadGeometry(const std::string& disk, SvtSys::DiskGeometry& geometry) {
    const auto it = SvtGeometries().find(disk);
    geometry = it == SvtGeometries().end() ? SvtSys::DiskGeometry() : it->second;
    return true;
}

// Bus type texts are exact and case-sensitive; the in-use flag is set only
// for "YES" or "NO"; an empty serial is set as an empty value; a disk
// without any geometry still becomes a volume.
TEST(StorageVolumeDiscovery, BusTypeInUseAndIdentityPerDisk) {
    // busValue is the expected bus type value; inUseValue is the expected SvtAttr rendering, where
    // "-" means the flag is left unset.
    struct Case {
        const char* bus;
        const char* inUse;
        const char* busValue;
        std::string inUseValue;
    };
    // The rows pin the mapping: "SCSI" and "SCSIPT" both give SCSI, while "scsi" and "" fall to
    // OTHER. Only upper-case "YES" and "NO" set the in-use flag; "UNKNOWN", "" and "yes" leave it
    // out.
    const std::vector<Case> cases = {
        {"RAID", "YES", SvtSv::ATTR_VALUE_VOLUME_BUS_TYPE_RAID,
         std::string("[") + SvtSv::ATTR_VALUE_VOLUME_IN_USE_TRUE + "]"},
        {"SCSI", "NO", SvtSv::ATTR_VALUE_VOLUME_BUS_TYPE_SCSI,
         std::string("[") + SvtSv::ATTR_VALUE_VOLUME_IN_USE_FALSE + "]"},
        {"SCSIPT", "UNKNOWN", SvtSv::ATTR_VALUE_VOLUME_BUS_TYPE_SCSI, "-"},
        {"ATA", "", SvtSv::ATTR_VALUE_VOLUME_BUS_TYPE_ATA, "-"},
        {"NVME", "yes", SvtSv::ATTR_VALUE_VOLUME_BUS_TYPE_NVME, "-"},
        {"OTHER", "UNKNOWN", SvtSv::ATTR_VALUE_VOLUME_BUS_TYPE_OTHER, "-"},
        {"scsi", "UNKNOWN", SvtSv::ATTR_VALUE_VOLUME_BUS_TYPE_OTHER, "-"},
        {"", "UNKNOWN", SvtSv::ATTR_VALUE_VOLUME_BUS_TYPE_OTHER, "-"},
    };
    Common::list<std::string> disks;
    // Numbers start at 10 so each row has its own disk: row 0 is disk "10" and row 7 is disk "17".
    // Every serial is empty.
    for (std::size_t i = 0; i < cases.size(); ++i)
        disks.push_back(SvtDisk(std::to_string(10 + i), cases[i].bus, cases[i].inUse, ""));
    // Cleared so that no entry left by GeometryByValidityBits, which may run first, gives these
    // disks a geometry.
    SvtGeometries().clear();
    const SvtPtr adapter(new Schema::HostBusAdapter("adapter"));
    Operations::PublishStorageVolumesOf(*adapter, disks, &SvtReadGeometry);

    const std::vector<SvtPtr> volumes = SvtChildren(*adapter);
    // One volume per disk, in list order. The loop below pairs volumes[i] with cases[i], so it
    // would compare the wrong rows if either rule failed.
    ASSERT_EQ(volumes.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Core::Device& v = *volumes[i];
        const std::string number = std::to_string(10 + i);
        SCOPED_TRACE(std::string(cases[i].bus) + "/" + cases[i].inUse);
        EXPECT_EQ(SvtAttr(v, SvtSv::ATTR_NAME_VOLUME_BUS_TYPE),
                  std::string("[") + cases[i].busValue + "]");
        EXPECT_EQ(SvtAttr(v, SvtSv::ATTR_NAME_VOLUME_IN_USE), cases[i].inUseValue);
        EXPECT_EQ(SvtAttr(v, SvtSv::ATTR_NAME_DRIVE_ACCESS_NAME),
                  "[\\\\.\\PhysicalDrive" + number + "]");
        EXPECT_EQ(SvtAttr(v, SvtSv::ATTR_NAME_VOLUME_DISK_ID), "[" + number + "]");
        EXPECT_EQ(SvtAttr(v, SvtSv::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER),
                  "[5000C7A1000000" + number + "]");
        EXPECT_EQ(SvtAttr(v, SvtSv::ATTR_NAME_VOLUME_MODEL), "[QJVENDOR QJ-DISK]");
        // The empty serial still produces the attribute, with an empty value.
        EXPECT_EQ(SvtAttr(v, SvtSv::ATTR_NAME_VOLUME_SERIAL_NUMBER), "[]");
        // With the default geometry from SvtReadGeometry no geometry attribute is set, yet the
        // volume still exists.
        EXPECT_EQ(SvtAttr(v, SvtSv::ATTR_NAME_BLOCK_SIZE), "-");
        EXPECT_EQ(SvtAttr(v, SvtSv::ATTR_NAME_USEABLE_BLOCKS), "-");
    }
}

// Each geometry attribute needs its own validity bit; the byte total needs
// both the block count and the sector size.
TEST(StorageVolumeDiscovery, GeometryByValidityBits) {
    // One geometry is reused by every case and only its valid mask changes, so each row shows what
    // the bits alone allow.
    SvtSys::DiskGeometry g;
    g.blockCount = 0x200000000ull; // past 32 bits: the byte total must not wrap
    g.bytesPerSector = 4096;
    g.physicalSectorSize = 8192;
    g.cylinders = 1000;
    g.tracksPerCylinder = 255;
    g.sectorsPerTrack = 63;
    g.pathId = 1;
    g.targetId = 2;
    g.lun = 3;
    struct Case {
        std::uint16_t valid;
        std::vector<std::string> expected; // block size .. LUN, in table order
    };
    // The byte total is 8589934592 × 4096 = 2^33 × 2^12 = 35184372088832. Mask 0x001 gives the
    // block count alone, and 0x03A gives the block size with cylinders, heads and sectors. Neither
    // gives the byte total, which appears only with 0x1FF, where both are valid. Mask 0x1C4 gives
    // native block size, bus, target and LUN.
    const std::vector<Case> cases = {
        {0x1FF,
         {"[4096]", "[1000]", "[255]", "[63]", "[8589934592]", "[35184372088832]", "[8192]", "[1]",
          "[2]", "[3]"}},
        {0x001, {"-", "-", "-", "-", "[8589934592]", "-", "-", "-", "-", "-"}},
        {0x03A, {"[4096]", "[1000]", "[255]", "[63]", "-", "-", "-", "-", "-", "-"}},
        {0x1C4, {"-", "-", "-", "-", "-", "-", "[8192]", "[1]", "[2]", "[3]"}},
        {0x000, {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
    };
    // Same order as each expected vector, which is compared element by element.
    const char* const names[] = {
        SvtSv::ATTR_NAME_BLOCK_SIZE,
        SvtSv::ATTR_NAME_CYLINDERS,
        SvtSv::ATTR_NAME_HEADS,
        SvtSv::ATTR_NAME_SECTORS,
        SvtSv::ATTR_NAME_USEABLE_BLOCKS,
        SvtSv::ATTR_NAME_USEABLE_BYTES,
        SvtSv::ATTR_NAME_NATIVE_BLOCK_SIZE,
        SvtSv::ATTR_NAME_VOLUME_BUS_ID,
        SvtSv::ATTR_NAME_VOLUME_TARGET_ID,
        SvtSv::ATTR_NAME_VOLUME_LUN_ID,
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valid);
        const std::string disk = SvtDisk("1", "SCSI", "UNKNOWN", "S1");
        g.valid = c.valid;
        // Replaces the whole table, so only this disk has a geometry and the previous case's mask
        // cannot linger.
        SvtGeometries() = {{disk, g}};
        Common::list<std::string> disks;
        disks.push_back(disk);
        // A new adapter per case, so each publish starts with no children and the size check sees
        // only this case's volume.
        const SvtPtr adapter(new Schema::HostBusAdapter("adapter"));
        Operations::PublishStorageVolumesOf(*adapter, disks, &SvtReadGeometry);
        const std::vector<SvtPtr> volumes = SvtChildren(*adapter);
        ASSERT_EQ(volumes.size(), 1u);
        std::vector<std::string> got;
        for (const char* name : names)
            got.push_back(SvtAttr(*volumes[0], name));
        EXPECT_EQ(got, c.expected);
    }
}

// ---- filters ----

class SvtNode : public Core::DeviceComposite {
public:
    // A minimal composite device whose only attribute is its type, so each filter test sets by
    // hand every attribute the filter can read.
    explicit SvtNode(const std::string& type) {
        SetAttribute(Core::Attribute(SvtQm::ATTR_NAME_TYPE, Core::AttributeValue(type)));
    }
    // Identity is the object's address, so two nodes of the same type are never the same device.
    bool IsSameDevice(Core::Device& other) override { return &other == this; }
    std::string GetKey() override { return "node"; }
    SvtPtr Clone() override { return SvtPtr(new SvtNode(*this)); }
    // Refuses every visitor with the not-reachable status. In these tests the nodes only feed
    // filter evaluation and never run an operation.
    Core::OperationReturn Accept(Core::VisitorDevice&) override {
        return Core::OperationReturn(SvtQm::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    }
};

// A device reaches its parent only through the parent's own parent, so
// every tree hangs below a root.
SvtPtr SvtAdd(const SvtPtr& parent, const std::string& type) {
    // Static and shared by every tree made here, so all trees from all tests are siblings below
    // this one root and stay alive for the whole run.
    static const SvtPtr root(new SvtNode("ATTR_VALUE_TYPE_MOD_ROOT"));
    SvtPtr node(new SvtNode(type));
    (parent ? parent : root)->AddDevice(node);
    return node;
}

void SvtSet(const SvtPtr& device, const char* name, const std::string& value) {
    device->SetAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Gives "available" when the filter passes. Otherwise it gives the reason and its comment, each in
// brackets or "-" when absent, joined by a space: the same form as the kSvt constants below.
std::string SvtVerdict(Core::Filter& filter, const SvtPtr& device) {
    const Core::FilterReturn r = Core::Filter::Evaluate(filter, device);
    if (r.IsAvailable())
        return "available";
    return SvtAttr(r, SvtQm::ATTR_NAME_UNAVAILABLE_REASON) + " " +
           SvtAttr(r, SvtQm::ATTR_NAME_UNAVAILABLE_REASON_COMMENT);
}

// Expected refusals in the form SvtVerdict produces: "[reason] [comment]".
const std::string kSvtOfa = std::string("[") + SvtQm::ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE +
                            "] [The controller is performing Online Firmware Activation or "
                            "delay <= 1 minute, config changes are disabled.]";
const std::string kSvtNoDrivesLong =
    std::string("[") + SvtQm::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE +
    "] [No physical drives means no possible logical drives or storage volumes]";
const std::string kSvtNoDrivesShort = std::string("[") +
                                      SvtQm::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE +
                                      "] [No physical drives means no possible storage volumes]";

// A controller needs a drive count that is not 0; firmware activation
// refuses it before the count is looked at.
TEST(StorageVolumeFilters, ArrayControllerByActivationAndDriveCount) {
    struct Case {
        const char* ofa;   // null: absent
        const char* count; // null: absent
        std::string verdict;
    };
    // In the "65536" row the count, taken as 16 bits, is 0, so it is refused like "0". Flushing
    // refuses even with 4 drives, while an initiate-pending status lets 4 drives through.
    const std::vector<Case> cases = {
        {nullptr, "4", "available"},
        {nullptr, "0", kSvtNoDrivesLong},
        {nullptr, nullptr, kSvtNoDrivesLong},
        {nullptr, "65536", kSvtNoDrivesLong}, // read as 16 bits
        {SvtAc::ATTR_VALUE_OFA_STATUS_FLUSHING, "0", kSvtOfa},
        {SvtAc::ATTR_VALUE_OFA_STATUS_FLUSHING, "4", kSvtOfa},
        {SvtAc::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING, "4", "available"},
    };
    Operations::DiscoverStorageVolume op;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ofa ? c.ofa : "-") + "/" + (c.count ? c.count : "-"));
        // A new controller per case, so an attribute set in an earlier row is never seen by a
        // later one.
        const SvtPtr controller = SvtAdd(SvtPtr(), SvtAc::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        if (c.ofa != nullptr)
            SvtSet(controller, SvtAc::ATTR_NAME_OFA_STATUS, c.ofa);
        if (c.count != nullptr)
            SvtSet(controller, SvtAc::ATTR_NAME_PHYSICAL_DRIVE_COUNT, c.count);
        EXPECT_EQ(SvtVerdict(*op.pFilterImpl(), controller), c.verdict);
    }
}

// An adapter needs a drive of its own somewhere below it (an enclosure's
// drive counts); other devices are not looked at.
TEST(StorageVolumeFilters, AdapterNeedsADriveBelowIt) {
    namespace Hb = Interface::ZivozudIzo::HostBusAdapter;
    namespace Nr = Interface::ZivozudIzo::NonRavelinPhysicalDrive;
    Operations::DiscoverStorageVolume op;
    // This adapter's only child has the plain physical drive type and the adapter is still
    // refused, so that type does not count for this filter.
    const SvtPtr bare = SvtAdd(SvtPtr(), Hb::ATTR_VALUE_TYPE_HBA);
    SvtAdd(bare, Interface::ZivozudIzo::PhysicalDrive::ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    EXPECT_EQ(SvtVerdict(*op.pFilterImpl(), bare), kSvtNoDrivesShort);

    const SvtPtr withDrive = SvtAdd(SvtPtr(), Hb::ATTR_VALUE_TYPE_HBA);
    const SvtPtr enclosure = SvtAdd(
        withDrive, Interface::ZivozudIzo::StorageEnclosure::ATTR_VALUE_TYPE_STORAGE_ENCLOSURE);
    SvtAdd(enclosure, Nr::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE);
    // The non-Ravelin drive sits one level below the enclosure, so the search reaches past the
    // adapter's direct children.
    EXPECT_EQ(SvtVerdict(*op.pFilterImpl(), withDrive), "available");

    EXPECT_EQ(SvtVerdict(*op.pFilterImpl(), SvtAdd(SvtPtr(), "ATTR_VALUE_TYPE_OTHER")),
              "available");
}

// The extents of a volume under an array controller follow the controller's
// firmware activation; under an adapter they are always available.
TEST(StorageVolumeFilters, DiskExtentsFollowTheArrayControllerAbove) {
    Operations::DiscoverDiskExtent op;
    const SvtPtr controller = SvtAdd(SvtPtr(), SvtAc::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
    const SvtPtr volume = SvtAdd(controller, SvtSv::ATTR_VALUE_TYPE_STORAGE_VOLUME);
    // The controller has no firmware activation status yet, so the volume's extents are available.
    EXPECT_EQ(SvtVerdict(*op.pFilterImpl(), volume), "available");
    SvtSet(controller, SvtAc::ATTR_NAME_OFA_STATUS, SvtAc::ATTR_VALUE_OFA_STATUS_RESETTING);
    EXPECT_EQ(SvtVerdict(*op.pFilterImpl(), volume), kSvtOfa);

    const SvtPtr adapter =
        SvtAdd(SvtPtr(), Interface::ZivozudIzo::HostBusAdapter::ATTR_VALUE_TYPE_HBA);
    // The same status that refuses below a controller changes nothing below an adapter.
    SvtSet(adapter, SvtAc::ATTR_NAME_OFA_STATUS, SvtAc::ATTR_VALUE_OFA_STATUS_RESETTING);
    EXPECT_EQ(SvtVerdict(*op.pFilterImpl(), SvtAdd(adapter, SvtSv::ATTR_VALUE_TYPE_STORAGE_VOLUME)),
              "available");
}

} // namespace


namespace {

class StorageVolumesOnMachine : public ::testing::Test {
protected:
    // Each test starts on the osdisks machine with an empty command cache. TearDown empties the
    // cache again before unloading, so no cached answer reaches the next test.
    void SetUp() override {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/osdisks.json");
        CommandCache::ResetForTesting();
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    static std::string AdapterAddress() {
        SvtSys::DeviceAddressLines lines;
        // Only the base id line is set; the visited adapter is built from this address.
        lines[SvtSys::kLineBaseId] = "PCI\\VEN_C7A1&DEV_0500&SUBSYS_0001C7A1\\4&2&0";
        return SvtSys::JoinAddress(lines);
    }
};

// The adapter's disks in walk order, each with its OS identity and geometry;
// then the extents of a GPT and of an MBR disk.
TEST_F(StorageVolumesOnMachine, VolumesAndTheirExtents) {
    const SvtPtr adapter(new Schema::HostBusAdapter(AdapterAddress()));
    Operations::DiscoverStorageVolume volumes;
    // The cast hands visit the adapter as its schema type rather than as a plain Core::Device.
    EXPECT_TRUE(volumes.visit(static_cast<Schema::HostBusAdapter&>(*adapter)).IsSuccess());
    const std::vector<SvtPtr> found = SvtChildren(*adapter);
    ASSERT_EQ(found.size(), 3u);
    const Core::Device& a = *found[0];
    EXPECT_EQ(SvtAttr(a, SvtSv::ATTR_NAME_DRIVE_ACCESS_NAME), "[\\\\.\\PhysicalDrive1]");
    EXPECT_EQ(SvtAttr(a, SvtSv::ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER),
              "[6000C50011112222333344445555AAAA]");
    EXPECT_EQ(SvtAttr(a, SvtSv::ATTR_NAME_VOLUME_MODEL), "[SIM     DISK A]");
    EXPECT_EQ(SvtAttr(a, SvtSv::ATTR_NAME_VOLUME_SERIAL_NUMBER), "[SERA]");
    EXPECT_EQ(SvtAttr(a, SvtSv::ATTR_NAME_VOLUME_BUS_TYPE),
              std::string("[") + SvtSv::ATTR_VALUE_VOLUME_BUS_TYPE_SCSI + "]");
    EXPECT_EQ(SvtAttr(a, SvtSv::ATTR_NAME_VOLUME_IN_USE), "-"); // the OS says UNKNOWN
    EXPECT_EQ(SvtAttr(a, SvtSv::ATTR_NAME_USEABLE_BLOCKS), "[1048576]");
    // 536870912 / 1048576 gives 512 bytes per block, while the native block size is 4096.
    EXPECT_EQ(SvtAttr(a, SvtSv::ATTR_NAME_USEABLE_BYTES), "[536870912]");
    EXPECT_EQ(SvtAttr(a, SvtSv::ATTR_NAME_NATIVE_BLOCK_SIZE), "[4096]");
    EXPECT_EQ(SvtAttr(a, SvtSv::ATTR_NAME_VOLUME_TARGET_ID), "[2]");
    EXPECT_EQ(SvtAttr(*found[1], SvtSv::ATTR_NAME_VOLUME_BUS_TYPE),
              std::string("[") + SvtSv::ATTR_VALUE_VOLUME_BUS_TYPE_ATA + "]");

    Operations::DiscoverDiskExtent extents;
    // Extents are read per volume, so each volume is visited only after volume discovery has
    // published it.
    EXPECT_TRUE(extents.visit(static_cast<Schema::StorageVolume&>(*found[0])).IsSuccess());
    const std::vector<SvtPtr> gpt = SvtChildren(*found[0]);
    ASSERT_EQ(gpt.size(), 2u);
    EXPECT_EQ(SvtAttr(*gpt[0], SvtDe::ATTR_NAME_DISK_EXTENT_GUID),
              "[00112233445566778899AABBCCDDEEFF]");
    EXPECT_EQ(SvtAttr(*gpt[0], SvtDe::ATTR_NAME_DISK_EXTENT_TYPE_GUID),
              "[A2A0D0EBE5B9334487C068B6B72699C7]");
    EXPECT_EQ(SvtAttr(*gpt[0], SvtDe::ATTR_NAME_DISK_EXTENT_MOUNT_POINT), "[C:\\]");
    EXPECT_EQ(SvtAttr(*gpt[0], SvtDe::ATTR_NAME_DISK_EXTENT_NAME), "[Basic data]");
    EXPECT_EQ(SvtAttr(*gpt[1], SvtDe::ATTR_NAME_DISK_EXTENT_WINDOWS_DYNAMIC_DISK),
              std::string("[") + SvtDe::ATTR_VALUE_DISK_EXTENT_WINDOWS_DYNAMIC_DISK_TRUE + "]");

    // MBR: the empty table entry is not an extent; the identifiers are set
    // empty rather than left out.
    EXPECT_TRUE(extents.visit(static_cast<Schema::StorageVolume&>(*found[1])).IsSuccess());
    const std::vector<SvtPtr> mbr = SvtChildren(*found[1]);
    ASSERT_EQ(mbr.size(), 2u);
    for (const SvtPtr& e : mbr) {
        EXPECT_EQ(SvtAttr(*e, SvtDe::ATTR_NAME_DISK_EXTENT_GUID), "[]");
        EXPECT_EQ(SvtAttr(*e, SvtDe::ATTR_NAME_DISK_EXTENT_TYPE_GUID), "[]");
    }
    // 32256 = 63 × 512.
    EXPECT_EQ(SvtAttr(*mbr[0], SvtDe::ATTR_NAME_DISK_EXTENT_OFFSET), "[32256]");
    EXPECT_EQ(SvtAttr(*mbr[1], SvtDe::ATTR_NAME_DISK_EXTENT_NUMBER), "[3]");

    // A disk whose layout cannot be read has no extents.
    EXPECT_TRUE(extents.visit(static_cast<Schema::StorageVolume&>(*found[2])).IsSuccess());
    // The visit reports success even though it finds no extents.
    EXPECT_TRUE(SvtChildren(*found[2]).empty());
}

} // namespace

