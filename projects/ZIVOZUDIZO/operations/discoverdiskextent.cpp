/*
 * Discovers the partitions of a storage volume and adds them below it. visit asks the operating
 * system for the partition list at the volume's device address and adds one DiskExtent child per
 * entry, built from its number, offset, length, mount points, name and dynamic flag. The filter
 * looks upward for an array controller and leaves the decision to that controller's
 * firmware-activation check.
 */
#include "projects/ZIVOZUDIZO/operations/discoverdiskextent.h"

#include <string>

#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/osdisks.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/schema/diskextent.h"

namespace Operations {

DiscoverDiskExtent::DiscoverDiskExtent() : Core::DeviceOperation(7) {}

DiscoverDiskExtent::~DiscoverDiskExtent() = default;

// One extent per listed partition, in list order. The identifiers go to the
// store directly, so a partition without them (MBR) shows them empty.
Core::OperationReturn DiscoverDiskExtent::visit(Schema::StorageVolume& device) {
    namespace De = Interface::ZivozudIzo::DiskExtent;
    // The partitions are looked up by the volume's own device address, read through its SCSI
    // device side.
    Interface::SysMod::PartitionList partitions =
        Interface::SysMod::GetPartitionList(static_cast<ConcreteSCSIDevice&>(device).GetAddress());
    for (auto it = partitions.Begin(); it != partitions.End(); ++it) {
        // Offset and length are widened to unsigned long long for the DiskExtent constructor.
        const Common::shared_ptr<Core::Device> extent(new Schema::DiskExtent(
            it->number, static_cast<unsigned long long>(it->offset),
            static_cast<unsigned long long>(it->length), it->mountPoints, it->name, it->dynamic));
        Core::AttributeSubscriber::SetStringAttribute(*extent, De::ATTR_NAME_DISK_EXTENT_GUID,
                                                      it->partitionId);
        Core::AttributeSubscriber::SetStringAttribute(*extent, De::ATTR_NAME_DISK_EXTENT_TYPE_GUID,
                                                      it->partitionType);
        device.AddDevice(extent);
    }
    // Success is returned for an empty partition list as well; nothing here reports a failed
    // lookup.
    return Core::OperationReturn(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
}

std::string DiscoverDiskExtent::GetOperationName() {
    return Interface::ZivozudIzo::StorageVolume::OPERATION_DISCOVER_DISK_EXTENTS;
}

int DiscoverDiskExtent::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverDiskExtent::pFilterImpl() {
    // Volumes under a host bus adapter are always available; under an array
    // controller the controller's firmware activation decides.
    class DiscoverDiskExtentFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            Core::DeviceFinder finder(device);
            finder.AddCriterion(
                Interface::QUORMod::ATTR_NAME_TYPE,
                Core::AttributeValue(
                    Interface::ZivozudIzo::ArrayController::ATTR_VALUE_TYPE_ARRAY_CONTROLLER));
            // The search starts at the device and goes up, so the nearest array controller above
            // the volume is the one that decides.
            const Common::shared_ptr<Core::Device> controller =
                finder.FindFirst(Core::DeviceFinder::DIRECTION_UP);
            // No array controller above: a default FilterReturn is returned, with no unavailable
            // reason set.
            if (!controller)
                return Core::FilterReturn();
            // The controller found above, not the volume itself, is what the firmware-activation
            // filter checks.
            FilterOFAStatus ofa(0);
            return ofa.Evaluate(controller);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverDiskExtentFilter());
}

} // namespace Operations
