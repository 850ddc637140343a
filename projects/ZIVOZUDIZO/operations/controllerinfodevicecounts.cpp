// The configuration summary of a RAID controller, counted from the
// attributes that the array, drive and association reads left on the tree.
// Each kind is found with one walk from the controller; the per-array and
// per-drive looks stay inside that device.

#include "projects/ZIVOZUDIZO/operations/controllerinfodevicecounts.h"

#include <cstdint>
#include <string>

#include "projects/COMMON/pair.h"
#include "projects/QUORMOD/core/associations.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/controllerinfopublishers.h"
#include "projects/ZIVOZUDIZO/operations/findlogicaldrives.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/schema/array.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;
namespace CountAR = Interface::ZivozudIzo::Array;
namespace CountLD = Interface::ZivozudIzo::LogicalDrive;
namespace CountPD = Interface::ZivozudIzo::PhysicalDrive;

// The attribute's text; empty when absent, so it matches no value.
std::string CountText(Core::Device& device, const std::string& name) {
    return device.HasAttribute(name) ? device.GetAttribute(name) : std::string();
}

void PublishCount(Core::Device& controller, const std::string& name, std::uint16_t count) {
    PublishTextValue(controller, name, std::to_string(static_cast<unsigned>(count)));
}

bool IsCacheArray(Core::Device& array) {
    // An array without a type attribute is never a cache array.
    return CountText(array, CountAR::ATTR_NAME_ARRAY_TYPE) == CountAR::ATTR_VALUE_ARRAY_TYPE_CACHE;
}

bool IsEncryptedLogicalDrive(Core::Device& drive) {
    return CountText(drive, CountLD::ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION) ==
           CountLD::ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON;
}

std::uint16_t DataDriveCount(Core::Device& array) {
    // Anything that is not a Schema::Array counts as 0 drives, and the map's count is cut to 16
    // bits.
    Schema::Array* typed = dynamic_cast<Schema::Array*>(&array);
    return typed ? static_cast<std::uint16_t>(typed->GetDataDriveMap().Count()) : 0;
}

// A data drive of any cache array counts as a cache drive, once.
bool BelongsToCacheArray(Core::Device& drive) {
    // Looks at every device that the drive's data-drive association names, skipping null entries.
    // A drive with no such association is a plain data drive.
    const Common::shared_ptr<Core::DeviceAssociation> association =
        drive.FindAssociation(CountPD::ASSOCIATION_DATA_DRIVE);
    if (!association) {
        return false;
    }
    for (auto it = association->DevicesBegin(); it != association->DevicesEnd(); ++it) {
        if (*it && IsCacheArray(**it)) {
            return true;
        }
    }
    return false;
}

bool IsExposedToOs(Core::Device& drive) {
    return CountText(drive, CountPD::ATTR_NAME_DRIVE_EXPOSED_TO_OS) ==
           CountPD::ATTR_VALUE_DRIVE_EXPOSED_TO_OS_TRUE;
}

} // namespace

Core::DeviceList FindArrays(Common::shared_ptr<Core::Device> device) {
    // A null device gives an empty list without searching.
    if (!device) {
        return Core::DeviceList();
    }
    // Matches on the type attribute holding the array type value, so only devices tagged as arrays
    // are returned.
    return FindDevices(device,
                       Common::pair<std::string, Core::AttributeValue>(
                           Interface::QUORMod::ATTR_NAME_TYPE,
                           Core::AttributeValue(std::string(CountAR::ATTR_VALUE_TYPE_ARRAY))));
}

// Clears the count attributes, then walks the arrays, the logical drives and the physical drives
// below the controller, publishing each group's counts after its walk. It ends with the SSD
// caching warning.
void PublishDeviceCounts(Schema::ArrayController& controller) {
    static const char* const kCountNames[] = {
        AC::ATTR_NAME_ARRAY_COUNT,
        AC::ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT,
        AC::ATTR_NAME_CACHED_DATA_LOGICAL_DRIVE_COUNT,
        AC::ATTR_NAME_CACHE_ARRAY_COUNT,
        AC::ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT,
        AC::ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT,
        AC::ATTR_NAME_CACHE_PHYSICAL_DRIVE_COUNT,
        AC::ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT,
        AC::ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT,
        AC::ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT,
        AC::ATTR_NAME_HBA_MODE_PHYSICAL_DRIVE_COUNT,
    };
    // Cleared first so that a count published only under a condition, such as the encrypted
    // physical drive count, disappears once the condition no longer holds.
    for (const char* name : kCountNames) {
        controller.RemoveAttribute(name);
    }
    const Common::shared_ptr<Core::Device> self = controller.GetSharedThis();

    // Counts are 16 bits wide and wrap past 65535.
    std::uint16_t arrays = 0, cacheArrays = 0, encryptedDrives = 0;
    const Core::DeviceList arrayList = FindArrays(self);
    for (auto it = arrayList.Begin(); it != arrayList.End(); ++it) {
        Core::Device& array = **it;
        ++arrays;
        if (IsCacheArray(array)) {
            ++cacheArrays;
        }
        // An array adds its data drives once, however many of its logical
        // drives are encrypted.
        const Core::DeviceList volumes = FindLogicalDrives(*it);
        for (auto v = volumes.Begin(); v != volumes.End(); ++v) {
            if (IsEncryptedLogicalDrive(**v)) {
                encryptedDrives =
                    static_cast<std::uint16_t>(encryptedDrives + DataDriveCount(array));
                break;
            }
        }
    }

    std::uint16_t dataVolumes = 0, cachedVolumes = 0, cacheVolumes = 0, encryptedVolumes = 0;
    bool writeBack = false;
    // The logical drives are walked again from the controller, apart from the per-array search
    // above.
    const Core::DeviceList volumes = FindLogicalDrives(self);
    for (auto it = volumes.Begin(); it != volumes.End(); ++it) {
        Core::Device& volume = **it;
        // Any write-back logical drive, typed or not, arms the SSD caching warning checked at the
        // end.
        if (CountText(volume, CountLD::ATTR_NAME_CACHE_WRITE_POLICY) ==
            CountLD::ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACK) {
            writeBack = true;
        }
        // An untyped logical drive counts for the write-back check only, not for any type count or
        // the accelerator count.
        if (!volume.HasAttribute(CountLD::ATTR_NAME_LOGICAL_DRIVE_TYPE)) {
            continue;
        }
        const std::string type = volume.GetAttribute(CountLD::ATTR_NAME_LOGICAL_DRIVE_TYPE);
        if (type == CountLD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA) {
            ++dataVolumes;
            if (IsEncryptedLogicalDrive(volume)) {
                ++encryptedVolumes;
            }
        } else if (type == CountLD::ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE) {
            ++cacheVolumes;
        }
        // The accelerator count covers data, cache and any other typed logical drive alike.
        if (CountText(volume, CountLD::ATTR_NAME_ARRAY_ACCELERATOR) ==
            CountLD::ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED) {
            ++cachedVolumes;
        }
    }
    PublishCount(controller, AC::ATTR_NAME_ARRAY_COUNT, arrays);
    PublishCount(controller, AC::ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT, dataVolumes);
    PublishCount(controller, AC::ATTR_NAME_CACHED_DATA_LOGICAL_DRIVE_COUNT, cachedVolumes);
    PublishCount(controller, AC::ATTR_NAME_CACHE_ARRAY_COUNT, cacheArrays);
    PublishCount(controller, AC::ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT, cacheVolumes);
    PublishCount(controller, AC::ATTR_NAME_ENCRYPTED_DATA_LOGICAL_DRIVE_COUNT, encryptedVolumes);

    controller.RemoveAttribute(AC::ATTR_NAME_CACHE_ARRAY_COUNT_ERROR);
    // More than one cache array is flagged. The flag is removed first, so it clears once only one
    // cache array remains.
    if (cacheArrays > 1) {
        PublishTextValue(controller, AC::ATTR_NAME_CACHE_ARRAY_COUNT_ERROR,
                         AC::ATTR_VALUE_CACHE_ARRAY_COUNT_ERROR_TRUE);
    }

    std::uint16_t dataDrives = 0, cacheDrives = 0, spares = 0, unassigned = 0, hbaMode = 0;
    const Core::DeviceList drives = FindPhysicalDrives(self);
    for (auto it = drives.Begin(); it != drives.End(); ++it) {
        Core::Device& drive = **it;
        const std::string type = CountText(drive, CountPD::ATTR_NAME_DRIVE_TYPE);
        // A data drive of a cache array counts as a cache drive and never also as a data drive.
        if (type == CountPD::ATTR_VALUE_DRIVE_TYPE_DATA) {
            if (BelongsToCacheArray(drive)) {
                ++cacheDrives;
            } else {
                ++dataDrives;
            }
        } else if (type == CountPD::ATTR_VALUE_DRIVE_TYPE_SPARE) {
            ++spares;
        } else if (type == CountPD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE) {
            ++hbaMode;
        } else if (type == CountPD::ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING) {
            // A drive pending HBA mode counts only while it is exposed to the OS.
            if (IsExposedToOs(drive)) {
                ++hbaMode;
            }
        } else if (type == CountPD::ATTR_VALUE_DRIVE_TYPE_UNASSIGNED) {
            // An unassigned drive exposed to the OS counts twice, as unassigned and as HBA mode.
            // Example: two unassigned drives, one of them exposed, give 2 and 1.
            ++unassigned;
            if (IsExposedToOs(drive)) {
                ++hbaMode;
            }
        }
    }
    PublishCount(controller, AC::ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT, dataDrives);
    PublishCount(controller, AC::ATTR_NAME_CACHE_PHYSICAL_DRIVE_COUNT, cacheDrives);
    PublishCount(controller, AC::ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT, spares);
    PublishCount(controller, AC::ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT, unassigned);
    PublishCount(controller, AC::ATTR_NAME_HBA_MODE_PHYSICAL_DRIVE_COUNT, hbaMode);

    // The encrypted physical drive count, gathered in the array walk, is published only while
    // encryption reads enabled. Otherwise it stays removed from the start of the call.
    if (CountText(controller, AC::ATTR_NAME_ENCRYPTION_ENABLED) ==
        AC::ATTR_VALUE_ENCRYPTION_ENABLED_TRUE) {
        PublishCount(controller, AC::ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT, encryptedDrives);
    }

    controller.RemoveAttribute(AC::ATTR_NAME_SSD_CACHING_NOBATTERY_WARNING);
    // All four controller conditions must hold: no-battery write cache enabled, battery status not
    // OK, SSD caching enabled, and a caching version other than "1". An absent status or version
    // reads as empty text and so passes its test.
    const bool candidate =
        CountText(controller, AC::ATTR_NAME_NO_BATTERY_WRITE_CACHE) ==
            AC::ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED &&
        CountText(controller, AC::ATTR_NAME_BATTERY_STATUS) != AC::ATTR_VALUE_BATTERY_STATUS_OK &&
        CountText(controller, AC::ATTR_NAME_SSD_CACHING_ENABLED) ==
            AC::ATTR_VALUE_SSD_CACHING_ENABLED_TRUE &&
        CountText(controller, AC::ATTR_NAME_SSD_CACHING_VERSION) != "1";
    // The warning also needs a write-back logical drive. It was removed beforehand, so it clears
    // as soon as any condition lapses.
    if (candidate && writeBack) {
        PublishTextValue(controller, AC::ATTR_NAME_SSD_CACHING_NOBATTERY_WARNING,
                         AC::ATTR_VALUE_SSD_CACHING_NOBATTERY_WARNING_TRUE);
    }
}

} // namespace Operations
