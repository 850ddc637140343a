/*
 * Builds array devices for a RAID controller's tree and decides, during rediscovery, whether a
 * newly reported array is one already in the tree. The constructor publishes the type, the number
 * and the spare rebuild mode as attributes. IsSameDevice matches arrays by their drive maps
 * through two local helpers. UpdateFrom copies a matched newer array's maps and settings into the
 * existing array. GetKey appends the array number to the parent controller's key.
 */
#include "projects/ZIVOZUDIZO/schema/array.h"

#include <cstring>

#include "projects/COMMON/stringutils.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::Array;

namespace {

// Maps of different sizes are never equal, and two empty maps always are. Otherwise a null buffer
// equals only another null buffer, and two buffers are compared bytewise over the size.
bool EqualMaps(const DriveMap& a, const DriveMap& b) {
    if (a.GetSize() != b.GetSize()) {
        return false;
    }
    if (a.GetSize() == 0) {
        return true;
    }
    if (a.GetData() == nullptr || b.GetData() == nullptr) {
        return a.GetData() == b.GetData();
    }
    return std::memcmp(a.GetData(), b.GetData(), static_cast<std::size_t>(a.GetSize())) == 0;
}

// Whether the two maps share a set bit within the length they both have.
bool ShareADrive(const DriveMap& a, const DriveMap& b) {
    // Only the shorter length is scanned, so elements past the end of one map are ignored. For
    // example, a = {0x05} and b = {0x04, 0x01} share a drive, since 0x05 & 0x04 = 0x04 in the
    // first element.
    const std::uint64_t common = a.GetSize() < b.GetSize() ? a.GetSize() : b.GetSize();
    if (a.GetData() == nullptr || b.GetData() == nullptr) {
        return false;
    }
    for (std::uint64_t i = 0; i < common; ++i) {
        if ((a.GetData()[i] & b.GetData()[i]) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

Array::Array(std::uint16_t number, const LogicalDriveMap& logicalDrives,
             const PhysicalDriveMap& dataDrives, const PhysicalDriveMap& transientDataDrives,
             const PhysicalDriveMap& spareDrives, const PhysicalDriveMap& fourthMap,
             const PhysicalDriveMap& failedDrives, const AddressList& addresses,
             std::uint32_t rebuildMode, bool accelerated)
    : logicalDriveAddresses(addresses), arrayNumber(number), logicalDriveMap(logicalDrives),
      dataDriveMap(dataDrives), transientDataDriveMap(transientDataDrives),
      spareDriveMap(spareDrives), fourthDriveMap(fourthMap), failedDriveMap(failedDrives),
      spareRebuildMode(rebuildMode), acceleratedIOPath(accelerated), keepFlag(false) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_ARRAY);
    PublishText(*this, Names::ATTR_NAME_ARRAY_NUMBER, Common::UShortToString(number));
    // Only modes 0 and 1 are published; any other mode leaves the attribute unset while the raw
    // value is still stored.
    if (rebuildMode == 0) {
        PublishText(*this, Names::ATTR_NAME_SPARE_REBUILD_MODE,
                    Names::ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED);
    } else if (rebuildMode == 1) {
        PublishText(*this, Names::ATTR_NAME_SPARE_REBUILD_MODE,
                    Names::ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING);
    }
}

// The forwarding base and the operation registry are default-constructed rather than copied from
// the source.
Array::Array(const Array& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<Array>(),
      logicalDriveAddresses(other.logicalDriveAddresses), arrayNumber(other.arrayNumber),
      logicalDriveMap(other.logicalDriveMap), dataDriveMap(other.dataDriveMap),
      transientDataDriveMap(other.transientDataDriveMap), spareDriveMap(other.spareDriveMap),
      fourthDriveMap(other.fourthDriveMap), failedDriveMap(other.failedDriveMap),
      spareRebuildMode(other.spareRebuildMode), acceleratedIOPath(other.acceleratedIOPath),
      keepFlag(other.keepFlag) {}

Array::~Array() = default;

bool Array::IsSameDevice(Core::Device& other) {
    auto* array = dynamic_cast<Array*>(&other);
    if (array == nullptr) {
        return false;
    }
    // Identical data maps match at once, even if the logical drive maps differ. Otherwise the
    // logical drive maps must be identical and the data maps must share at least one drive, so an
    // array that gained or lost a drive is still recognised.
    if (EqualMaps(dataDriveMap, array->dataDriveMap)) {
        return true;
    }
    if (!EqualMaps(logicalDriveMap, array->logicalDriveMap)) {
        return false;
    }
    // Only drives that both maps describe count as shared.
    return ShareADrive(dataDriveMap, array->dataDriveMap);
}

void Array::UpdateFrom(Common::shared_ptr<Core::Device> newer) {
    auto* array = dynamic_cast<Array*>(newer.get());
    if (array == nullptr) {
        return;
    }
    // The array number is taken from the newer array, so the key of an array matched by its drives
    // can change.
    arrayNumber = array->arrayNumber;
    logicalDriveMap = array->logicalDriveMap;
    dataDriveMap = array->dataDriveMap;
    transientDataDriveMap = array->transientDataDriveMap;
    spareDriveMap = array->spareDriveMap;
    fourthDriveMap = array->fourthDriveMap;
    failedDriveMap = array->failedDriveMap;
    spareRebuildMode = array->spareRebuildMode;
    logicalDriveAddresses = array->logicalDriveAddresses;
    acceleratedIOPath = array->acceleratedIOPath;
    // The keep flag is cleared on every update, as it is at construction.
    keepFlag = false;
}

std::string Array::GetKey() {
    return ControllerKeyFromParent(*this) + ",A:" + Common::UShortToString(arrayNumber);
}

Core::OperationReturn Array::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorArray>(*this, visitor);
}

} // namespace Schema
