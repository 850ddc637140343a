/*
 * Publishes a disk extent's number, offset, size, name, mount point and dynamic-disk flag as text
 * attributes when it is built, and reads them back later to match and key the device. IsSameDevice
 * and GetKey both rest on the extent-number attribute. GetKey also depends on where the extent
 * hangs in the tree, so it gives a different result before and after the extent gets a parent.
 */
#include "projects/ZIVOZUDIZO/schema/diskextent.h"

#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::DiskExtent;

// Every value is stored as text: numbers go through Common::ToString and the flag becomes one of
// two fixed attribute values, so readers compare strings, not integers.
DiskExtent::DiskExtent(unsigned int extentNumber, unsigned long long offset,
                       unsigned long long size, const std::string& mountPoint,
                       const std::string& name, bool dynamicDisk) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_DISK_EXTENT);
    PublishText(*this, Names::ATTR_NAME_DISK_EXTENT_NUMBER, Common::ToString(extentNumber));
    PublishText(*this, Names::ATTR_NAME_DISK_EXTENT_OFFSET, Common::ToString(offset));
    PublishText(*this, Names::ATTR_NAME_DISK_EXTENT_SIZE, Common::ToString(size));
    PublishText(*this, Names::ATTR_NAME_DISK_EXTENT_NAME, name);
    PublishText(*this, Names::ATTR_NAME_DISK_EXTENT_MOUNT_POINT, mountPoint);
    PublishText(*this, Names::ATTR_NAME_DISK_EXTENT_WINDOWS_DYNAMIC_DISK,
                dynamicDisk ? Names::ATTR_VALUE_DISK_EXTENT_WINDOWS_DYNAMIC_DISK_TRUE
                            : Names::ATTR_VALUE_DISK_EXTENT_WINDOWS_DYNAMIC_DISK_FALSE);
}

// The operation registry base is default-built, not copied from the other extent.
DiskExtent::DiskExtent(const DiskExtent& other)
    : CloneableInherit(other), DeviceOperationRegistry<DiskExtent>() {}

DiskExtent::~DiskExtent() = default;

// Only the other device's type is checked, and both devices must carry an extent number, so an
// extent without one never matches anything.
bool DiskExtent::IsSameDevice(Core::Device& other) {
    return other.HasAttributeValue(Interface::QUORMod::ATTR_NAME_TYPE,
                                   Names::ATTR_VALUE_TYPE_DISK_EXTENT) &&
           HasAttribute(Names::ATTR_NAME_DISK_EXTENT_NUMBER) &&
           other.HasAttribute(Names::ATTR_NAME_DISK_EXTENT_NUMBER) &&
           other.GetAttribute(Names::ATTR_NAME_DISK_EXTENT_NUMBER) ==
               GetAttribute(Names::ATTR_NAME_DISK_EXTENT_NUMBER);
}

std::string DiskExtent::GetKey() {
    // The storage volume at or above the parent; without one the key starts
    // from nothing.
    std::string volumeKey;
    Common::shared_ptr<Core::Device> parent = GetParent();
    if (parent) {
        Core::DeviceFinder finder(parent);
        finder.AddCriterion(
            Interface::QUORMod::ATTR_NAME_TYPE,
            Core::AttributeValue(
                Interface::ZivozudIzo::StorageVolume::ATTR_VALUE_TYPE_STORAGE_VOLUME));
        Common::shared_ptr<Core::Device> volume =
            finder.FindFirst(Core::DeviceFinder::DIRECTION_UP);
        if (volume) {
            volumeKey = volume->GetUniqueId();
        }
    }
    // With a volume whose unique id is "V" and extent number 2 this gives "V,DE:2"; without a
    // volume it is just ",DE:2".
    return volumeKey + ",DE:" + GetAttribute(Names::ATTR_NAME_DISK_EXTENT_NUMBER);
}

Core::OperationReturn DiskExtent::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorDiskExtent>(*this, visitor);
}

} // namespace Schema
