#include "projects/SYSMOD/core/osdisks.h"

#include "sim/Machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;

class OsDisks : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/osdisks.json");
    }
    void TearDown() override { sim::Machine::unload(); }

    static DeviceAddress Adapter(const std::string& instanceId, const std::string& channel = "") {
        DeviceAddressLines lines;
        lines[kLineBaseId] = instanceId;
        lines[kLineChannelLocation] = channel;
        return JoinAddress(lines);
    }
    static std::vector<DeviceAddressLines> Disks(const DeviceAddress& adapter) {
        Common::list<std::string> found;
        const std::uint32_t count = DiscoverAdapterDisks(adapter, found);
        std::vector<DeviceAddressLines> out;
        for (const std::string& address : found) {
            DeviceAddressLines lines;
            SplitAddress(address, lines);
            out.push_back(lines);
        }
        EXPECT_EQ(count, out.size());
        return out;
    }
    static DeviceAddress Disk(const std::string& letter) {
        DeviceAddress address;
        const std::string id = letter == "e"   ? "IDE\\DISKSIM_E\\5&2&0"
                               : letter == "a" ? "SCSI\\DISK&VEN_SIM&PROD_A\\5&1&0"
                               : letter == "c" ? "SCSI\\DISK&VEN_SIM&PROD_C\\5&1&2"
                                               : "SCSI\\DISK&VEN_SIM&PROD_D\\5&1&3";
        EXPECT_TRUE(MakeDiskAddress(id, address)) << letter;
        return address;
    }

    const std::string hba = "PCI\\VEN_C7A1&DEV_0500&SUBSYS_0001C7A1\\4&2&0";
    const std::string ide = "PCI\\VEN_C7A1&DEV_0B00&SUBSYS_0003C7A1\\3&5&0";
};

TEST_F(OsDisks, DiskAddressesFromIdentifiersDescriptorsAndVpd) {
    const auto disks = Disks(Adapter(hba));
    // The disk without a disk interface has no address.
    ASSERT_EQ(3u, disks.size());
    const DeviceAddressLines& a = disks[0];
    EXPECT_EQ("SCSI\\DISK&VEN_SIM&PROD_A\\5&1&0", a[kLineBaseId]);
    EXPECT_NE(std::string::npos, a[kLineNodePath].find("prod_a"));
    EXPECT_EQ("\\\\.\\PhysicalDrive1", a[kLineOsDiskPath]);
    EXPECT_EQ("1", a[kLineDeviceNumber]);
    EXPECT_EQ("5", a[kLineProtocol]);
    EXPECT_EQ("UNKNOWN", a[kLineOsDiskFlag]);
    EXPECT_EQ("SCSI", a[kLineOsBusType]);
    // The association-1 NAA identifier after an association-0 one wins.
    EXPECT_EQ("6000C50011112222333344445555AAAA", a[kLineUniqueIdentifier]);
    // A three-letter vendor is padded to eight characters.
    EXPECT_EQ("SIM     DISK A", a[kLineModel]);
    EXPECT_EQ("SERA", a[kLineSerialNumber]);

    const DeviceAddressLines& c = disks[1];
    // No NAA identifier: the SCSI name string, without its line break.
    EXPECT_EQ("iqn.2026-01.sim:disk-c", c[kLineUniqueIdentifier]);
    EXPECT_EQ("SIMULATEDDISK C", c[kLineModel]);
    EXPECT_EQ("ATA", c[kLineOsBusType]);

    // The device-id query fails: the NAA designator of VPD page 0x83.
    EXPECT_EQ("5000C50033334444", disks[2][kLineUniqueIdentifier]);
}

TEST_F(OsDisks, AnIdeChannelListsOnlyItsOwnDisks) {
    const auto channel0 = Disks(Adapter(ide, "Channel 0"));
    ASSERT_EQ(1u, channel0.size());
    EXPECT_EQ("4", channel0[0][kLineDeviceNumber]);
    // An association-1 NAA identifier first ends the search; the answer's
    // overlong identifier count and next offset are not followed.
    EXPECT_EQ("5000C50055556666", channel0[0][kLineUniqueIdentifier]);
    const auto channel1 = Disks(Adapter(ide, "Channel 1"));
    ASSERT_EQ(1u, channel1.size());
    EXPECT_EQ("5", channel1[0][kLineDeviceNumber]);
    EXPECT_TRUE(IsSameIdeChannel("Channel 10", "PCIIDE\\IDECHANNEL\\4&10&10"));
    EXPECT_FALSE(IsSameIdeChannel("Channel 1", "PCIIDE\\IDECHANNEL\\4&10&10"));
}

TEST_F(OsDisks, PartitionsWithTheirMountPoints) {
    Disks(Adapter(hba)); // a disk walk empties the mount-point cache
    const PartitionList gpt = GetPartitionList(Disk("a"));
    ASSERT_EQ(2u, gpt.Size());
    auto p = gpt.Begin();
    EXPECT_EQ("GPT", p->style);
    EXPECT_EQ(1u, p->number);
    EXPECT_EQ(1048576, p->offset);
    EXPECT_EQ("A2A0D0EBE5B9334487C068B6B72699C7", p->partitionType);
    EXPECT_EQ("00112233445566778899AABBCCDDEEFF", p->partitionId);
    EXPECT_EQ("Basic data", p->name);
    EXPECT_FALSE(p->dynamic);
    EXPECT_EQ("C:\\", p->mountPoints);
    ++p;
    // A dynamic partition gathers every volume whose extent starts in it.
    EXPECT_TRUE(p->dynamic);
    EXPECT_EQ("D:\\,C:\\mnt\\data\\,E:\\", p->mountPoints);

    const PartitionList mbr = GetPartitionList(Disk("c"));
    // The empty table entry is not listed; type 0x42 is dynamic. The volume
    // with two extents is read through the retry with a larger buffer.
    ASSERT_EQ(2u, mbr.Size());
    EXPECT_EQ("MBR", mbr.Begin()->style);
    EXPECT_EQ("F:\\", mbr.Begin()->mountPoints);
    EXPECT_TRUE((++mbr.Begin())->dynamic);
    EXPECT_EQ("F:\\", (++mbr.Begin())->mountPoints);
    EXPECT_EQ(2u, GetMountPointCache()[2].size());

    // A layout that is always "too small" gives no partitions; a count past
    // what the answer holds lists only what it holds.
    EXPECT_EQ(0u, GetPartitionList(Disk("d")).Size());
    const PartitionList e = GetPartitionList(Disk("e"));
    ASSERT_EQ(1u, e.Size());
    EXPECT_EQ("", e.Begin()->mountPoints); // its volume has no path names
}

TEST_F(OsDisks, DynamicPartitionRangesAtTheEdgesOfTheOffsets) {
    Disks(Adapter(hba));
    GetPartitionList(Disk("a")); // fills the mount-point cache for disk 1
    struct Case {
        std::int64_t offset;
        std::int64_t length;
        const char* mountPoints;
    };
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    // Disk 1's extents start at 1048576, 105906176 and 205906176. The
    // distance from an offset far below 0 does not fit a signed number.
    for (const Case c : {Case{lowest, 1000, ""}, Case{lowest, highest, ""},
                         Case{-1000, highest, "C:\\,D:\\,C:\\mnt\\data\\,E:\\"},
                         Case{105906176, 100000001, "D:\\,C:\\mnt\\data\\,E:\\"},
                         Case{105906176, 100000000, "D:\\,C:\\mnt\\data\\"},
                         Case{highest, highest, ""}, Case{0, 0, ""}}) {
        PartitionList list;
        PartitionInfo p;
        p.dynamic = true;
        p.offset = c.offset;
        p.length = c.length;
        list.PushBack(p);
        GetMountPointInformation(1, list);
        EXPECT_EQ(c.mountPoints, list.Begin()->mountPoints) << c.offset << " " << c.length;
    }
}

TEST_F(OsDisks, GeometryFromGeometryLengthAlignmentAndReadCapacity) {
    struct Case {
        const char* disk;
        std::uint16_t valid;
        std::uint64_t blockCount;
        std::uint64_t physical;
    };
    // a: READ CAPACITY(16) with last LBA 1048575 and exponent 3; c: an
    // alignment of 3000 is no power of two; e: alignment 4096 over 512.
    for (const Case c : {Case{"a", 0x1FF, 1048576, 4096}, Case{"c", 0x3F, 20480, 512},
                         Case{"e", 0x3F, 2048, 4096}}) {
        DiskGeometry g;
        EXPECT_TRUE(GetDiskGeometry(Disk(c.disk), g));
        EXPECT_EQ(c.valid, g.valid) << c.disk;
        EXPECT_EQ(c.blockCount, g.blockCount) << c.disk;
        EXPECT_EQ(512u, g.bytesPerSector) << c.disk;
        EXPECT_EQ(c.physical, g.physicalSectorSize) << c.disk;
    }
    DiskGeometry a;
    GetDiskGeometry(Disk("a"), a);
    EXPECT_EQ(1000u, a.cylinders);
    EXPECT_EQ(2u, a.targetId);
    DiskGeometry none;
    DeviceAddressLines missing;
    missing[kLineNodePath] = "\\\\?\\no-such-disk";
    EXPECT_TRUE(GetDiskGeometry(JoinAddress(missing), none));
    EXPECT_EQ(0u, none.valid);
}

} // namespace
