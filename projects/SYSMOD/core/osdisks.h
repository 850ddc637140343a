#pragma once

// The operating system's disks behind an adapter, their partitions with the
// mount points of the volumes on them, and their geometry. Every answer of a
// driver is checked against the bytes it returned before it is read.

#include "projects/COMMON/list.h"
#include "projects/COMMON/map.h"
#include "projects/SYSMOD/core/deviceaddress.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {

constexpr std::uint32_t kIoctlStorageGetDeviceNumber = 0x2D1080;
constexpr std::uint32_t kIoctlDiskGetDriveGeometry = 0x70000;
constexpr std::uint32_t kIoctlDiskGetLengthInfo = 0x7405C;
constexpr std::uint32_t kIoctlDiskGetDriveLayoutEx = 0x70050;
constexpr std::uint32_t kIoctlVolumeGetVolumeDiskExtents = 0x560000;

// STORAGE_PROPERTY_ID values of IOCTL_STORAGE_QUERY_PROPERTY.
constexpr std::uint32_t kStorageDeviceProperty = 0;
constexpr std::uint32_t kStorageDeviceIdProperty = 2;
constexpr std::uint32_t kStorageAccessAlignmentProperty = 6;

// Byte sizes of the Windows records read here.
constexpr std::uint32_t kDriveLayoutHeaderSize = 48;
constexpr std::uint32_t kPartitionInformationSize = 144;
constexpr std::uint32_t kDiskExtentsHeaderSize = 8;
constexpr std::uint32_t kDiskExtentSize = 24;

struct PartitionInfo {
    std::string style; // "MBR", "GPT" or "UNKNOWN"
    std::string partitionId;
    std::string partitionType;
    std::uint32_t number = 0;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::string mountPoints;
    std::string name;
    bool dynamic = false;
};

class PartitionList : public Common::list<PartitionInfo> {
public:
    iterator Begin() { return Common::list<PartitionInfo>::Begin(); }
    iterator End() { return Common::list<PartitionInfo>::End(); }
    const_iterator Begin() const { return Common::list<PartitionInfo>::Begin(); }
    const_iterator End() const { return Common::list<PartitionInfo>::End(); }
    std::size_t Size() const { return size(); }
};

// Validity bits of DiskGeometry.
constexpr std::uint16_t kGeometryBlockCount = 0x001;
constexpr std::uint16_t kGeometryBytesPerSector = 0x002;
constexpr std::uint16_t kGeometryPhysicalSectorSize = 0x004;
constexpr std::uint16_t kGeometryCylinders = 0x008;
constexpr std::uint16_t kGeometryTracksPerCylinder = 0x010;
constexpr std::uint16_t kGeometrySectorsPerTrack = 0x020;
constexpr std::uint16_t kGeometryPathId = 0x040;
constexpr std::uint16_t kGeometryTargetId = 0x080;
constexpr std::uint16_t kGeometryLun = 0x100;

struct DiskGeometry {
    std::uint16_t valid = 0;
    std::uint64_t blockCount = 0;
    std::uint32_t bytesPerSector = 0;
    std::uint64_t physicalSectorSize = 0;
    std::uint64_t cylinders = 0;
    std::uint32_t tracksPerCylinder = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint8_t pathId = 0;
    std::uint8_t targetId = 0;
    std::uint8_t lun = 0;
};

// Disk number → (extent starting offset → the owning volume's path names,
// joined by ","). Process-wide; every disk walk empties it.
using MountPointCache = Common::map<std::uint32_t, Common::map<std::int64_t, std::string>>;
MountPointCache& GetMountPointCache();

// The disks of an adapter: through the command cache's disk-walk front once
// the command layer has installed it (commandcachefronts.h); before that
// DiscoverAdapterDisks runs directly.
Common::list<std::string> GetStorageVolumeList(const DeviceAddress& adapter);
// Empties the list and the mount-point cache, then appends the address of
// every disk below the adapter's device node; returns how many.
std::uint32_t DiscoverAdapterDisks(const DeviceAddress& adapter, Common::list<std::string>& disks);
// Whether an IDE channel's device id names the channel of the adapter's
// line 27 ("Channel n").
bool IsSameIdeChannel(const std::string& channelLocation, const std::string& channelDeviceId);
// The present disk interface whose instance id is this one (any case).
bool FindDiskInterfacePath(const std::string& instanceId, std::string& path);
// The address of one disk; false when it has none.
bool MakeDiskAddress(const std::string& instanceId, DeviceAddress& address);

PartitionList GetPartitionList(const DeviceAddress& disk);
// Appends the disk's partitions of non-zero length; returns how many.
std::uint32_t ReadPartitionLayout(const DeviceAddress& disk, PartitionList& partitions);
// Sets the mount points of the listed partitions of that disk.
void GetMountPointInformation(std::uint32_t diskNumber, PartitionList& partitions);
// Always true; the validity bits say what was found.
bool GetDiskGeometry(const DeviceAddress& disk, DiskGeometry& geometry);

} // namespace SysMod
} // namespace Interface
