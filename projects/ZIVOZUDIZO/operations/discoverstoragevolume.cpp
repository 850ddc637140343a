/*
 * Publishes one storage volume device for each operating-system disk the command cache lists under
 * an array controller or host bus adapter. Each visit passes the device's SCSI address to
 * PublishStorageVolumes, which fetches the disk address list and hands it to
 * PublishStorageVolumesOf together with the geometry reader. That function splits each address
 * into its lines, builds the volume, sets its access name, disk number, bus type, in-use flag and
 * geometry, then publishes it under the visited device. The filter lets the visit run on an online
 * controller with a non-zero physical drive count, or on an adapter with a drive below it.
 */
#include "projects/ZIVOZUDIZO/operations/discoverstoragevolume.h"

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/osdisks.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/schema/storagevolume.h"

namespace Operations {

namespace {

namespace SvNames = Interface::ZivozudIzo::StorageVolume;
namespace SvQm = Interface::QUORMod;
namespace SvSys = Interface::SysMod;

// Volume attributes go straight to the store: an empty text is still set.
void SetVolumeText(Core::Device& volume, const char* name, const std::string& text) {
    Core::AttributeSubscriber::SetStringAttribute(volume, name, text);
}

// Maps the operating system's bus text to a volume bus type. Both "SCSI" and "SCSIPT" count as
// SCSI, and any other text, including an empty one, falls through to OTHER.
const char* VolumeBusTypeOf(const std::string& bus) {
    if (bus == "RAID")
        return SvNames::ATTR_VALUE_VOLUME_BUS_TYPE_RAID;
    if (bus == "SCSI" || bus == "SCSIPT")
        return SvNames::ATTR_VALUE_VOLUME_BUS_TYPE_SCSI;
    if (bus == "ATA")
        return SvNames::ATTR_VALUE_VOLUME_BUS_TYPE_ATA;
    if (bus == "NVME")
        return SvNames::ATTR_VALUE_VOLUME_BUS_TYPE_NVME;
    return SvNames::ATTR_VALUE_VOLUME_BUS_TYPE_OTHER;
}

// Only the fields whose validity bit is set are known.
void SetVolumeGeometry(Core::Device& volume, const SvSys::DiskGeometry& g) {
    // A field counts as known only when every bit asked for is set, so a two-bit mask needs both
    // bits, not just one.
    auto has = [&g](std::uint16_t bits) { return (g.valid & bits) == bits; };
    // Every value is widened to unsigned long long before it is turned into decimal text.
    auto set = [&volume](const char* name, unsigned long long value) {
        SetVolumeText(volume, name, Common::ToString(value));
    };
    if (has(SvSys::kGeometryBytesPerSector))
        set(SvNames::ATTR_NAME_BLOCK_SIZE, g.bytesPerSector);
    if (has(SvSys::kGeometryCylinders))
        set(SvNames::ATTR_NAME_CYLINDERS, g.cylinders);
    if (has(SvSys::kGeometryTracksPerCylinder))
        set(SvNames::ATTR_NAME_HEADS, g.tracksPerCylinder);
    if (has(SvSys::kGeometrySectorsPerTrack))
        set(SvNames::ATTR_NAME_SECTORS, g.sectorsPerTrack);
    if (has(SvSys::kGeometryBlockCount))
        set(SvNames::ATTR_NAME_USEABLE_BLOCKS, g.blockCount);
    // Needs both the block count and the sector size. For example, 1000 blocks of 512 bytes
    // publish 512000, computed in 64 bits.
    if (has(SvSys::kGeometryBlockCount | SvSys::kGeometryBytesPerSector))
        set(SvNames::ATTR_NAME_USEABLE_BYTES, g.blockCount * g.bytesPerSector);
    if (has(SvSys::kGeometryPhysicalSectorSize))
        set(SvNames::ATTR_NAME_NATIVE_BLOCK_SIZE, g.physicalSectorSize);
    if (has(SvSys::kGeometryPathId))
        set(SvNames::ATTR_NAME_VOLUME_BUS_ID, g.pathId);
    if (has(SvSys::kGeometryTargetId))
        set(SvNames::ATTR_NAME_VOLUME_TARGET_ID, g.targetId);
    if (has(SvSys::kGeometryLun))
        set(SvNames::ATTR_NAME_VOLUME_LUN_ID, g.lun);
}

} // namespace

// The default geometry reader, which only forwards to the operating-system query and returns its
// success flag.
bool ReadDiskGeometryFromOs(const std::string& diskAddress,
                            Interface::SysMod::DiskGeometry& geometry) {
    return Interface::SysMod::GetDiskGeometry(diskAddress, geometry);
}

// One volume per operating-system disk, in list order, published whatever
// its geometry says.
void PublishStorageVolumesOf(Core::Device& parent, const Common::list<std::string>& disks,
                             DiskGeometryRead readGeometry) {
    for (auto it = disks.Begin(); it != disks.End(); ++it) {
        // The address text is split into indexed lines. The same line set supplies the constructor
        // arguments and the text attributes below.
        SvSys::DeviceAddressLines lines;
        SvSys::SplitAddress(*it, lines);
        const Common::shared_ptr<Core::Device> volume(new Schema::StorageVolume(
            *it, lines[SvSys::kLineUniqueIdentifier], lines[SvSys::kLineModel],
            lines[SvSys::kLineSerialNumber], lines[SvSys::kLineOsDiskPath]));
        SetVolumeText(*volume, SvNames::ATTR_NAME_DRIVE_ACCESS_NAME, lines[SvSys::kLineOsDiskPath]);
        SetVolumeText(*volume, SvNames::ATTR_NAME_VOLUME_DISK_ID, lines[SvSys::kLineDeviceNumber]);
        SetVolumeText(*volume, SvNames::ATTR_NAME_VOLUME_BUS_TYPE,
                      VolumeBusTypeOf(lines[SvSys::kLineOsBusType]));
        // Only the exact texts "YES" and "NO" set the in-use attribute. Any other text leaves it
        // unset.
        const std::string& inUse = lines[SvSys::kLineOsDiskFlag];
        if (inUse == "YES")
            SetVolumeText(*volume, SvNames::ATTR_NAME_VOLUME_IN_USE,
                          SvNames::ATTR_VALUE_VOLUME_IN_USE_TRUE);
        else if (inUse == "NO")
            SetVolumeText(*volume, SvNames::ATTR_NAME_VOLUME_IN_USE,
                          SvNames::ATTR_VALUE_VOLUME_IN_USE_FALSE);
        SvSys::DiskGeometry geometry;
        // The reader's return value is not checked, so the geometry's validity bits alone decide
        // which fields SetVolumeGeometry sets.
        readGeometry(*it, geometry);
        SetVolumeGeometry(*volume, geometry);
        // Each volume is published under `parent` as soon as it is built, so volumes appear in the
        // order the list gives them.
        Core::DevicePublisher::PublishDevice(parent, volume);
    }
}

namespace {

void PublishStorageVolumes(Core::Device& parent, const std::string& address) {
    CommandCache::AddressList disks;
    // Fills `disks` with the disk addresses the command cache holds for this controller or adapter
    // address.
    CommandCache::GetStorageVolumeList(address, disks);
    PublishStorageVolumesOf(parent, disks, &ReadDiskGeometryFromOs);
}

} // namespace

DiscoverStorageVolume::DiscoverStorageVolume() : Core::DeviceOperation(7) {}

DiscoverStorageVolume::~DiscoverStorageVolume() = default;

Core::OperationReturn DiscoverStorageVolume::visit(Schema::ArrayController& device) {
    // The visited device is reached as a ConcreteSCSIDevice only to read its address. The visit
    // reports success whatever the disk list holds.
    PublishStorageVolumes(device, static_cast<ConcreteSCSIDevice&>(device).GetAddress());
    return Core::OperationReturn(SvQm::ATTR_VALUE_STATUS_SUCCESS);
}

Core::OperationReturn DiscoverStorageVolume::visit(Schema::HostBusAdapter& device) {
    PublishStorageVolumes(device, static_cast<ConcreteSCSIDevice&>(device).GetAddress());
    return Core::OperationReturn(SvQm::ATTR_VALUE_STATUS_SUCCESS);
}

std::string DiscoverStorageVolume::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_STORAGE_VOLUMES;
}

int DiscoverStorageVolume::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverStorageVolume::pFilterImpl() {
    class DiscoverStorageVolumeFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            namespace Ac = Interface::ZivozudIzo::ArrayController;
            Core::FilterReturn result;
            // For a controller, the OFA status filter decides first. If that result is already
            // unavailable, it is returned as it stands.
            if (device->HasAttributeValue(SvQm::ATTR_NAME_TYPE,
                                          Ac::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
                FilterOFAStatus ofa(0);
                result = ofa.Evaluate(device);
                if (!result.IsAvailable())
                    return result;
                // No physical drives means no possible logical drives or storage volumes
                if (!device->HasAttribute(Ac::ATTR_NAME_PHYSICAL_DRIVE_COUNT) ||
                    Common::StringToInt16(
                        device->GetAttribute(Ac::ATTR_NAME_PHYSICAL_DRIVE_COUNT)) == 0) {
                    result.SetUnavailableReason(SvQm::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
                    result.SetUnavailableReasonComment(
                        "No physical drives means no possible logical drives or storage volumes");
                }
            } else if (device->HasAttributeValue(
                           SvQm::ATTR_NAME_TYPE,
                           Interface::ZivozudIzo::HostBusAdapter::ATTR_VALUE_TYPE_HBA)) {
                // An adapter qualifies only when at least one non-Ravelin physical drive is found
                // below it.
                Core::DeviceFinder finder(device);
                finder.AddCriterion(
                    SvQm::ATTR_NAME_TYPE,
                    Core::AttributeValue(Interface::ZivozudIzo::NonRavelinPhysicalDrive::
                                             ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE));
                if (!finder.FindFirst(Core::DeviceFinder::DIRECTION_DOWN)) {
                    result.SetUnavailableReason(SvQm::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
                    result.SetUnavailableReasonComment(
                        "No physical drives means no possible storage volumes");
                }
            }
            // A device of any other type gets the result as it was constructed, with no reason set
            // here.
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverStorageVolumeFilter());
}

} // namespace Operations
