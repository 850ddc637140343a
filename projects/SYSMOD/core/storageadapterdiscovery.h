#pragma once

#include "platform/DeviceTree.h"
#include "projects/COMMON/list.h"
#include "projects/SYSMOD/core/deviceaddress.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {
namespace Discovery {

// What kind of adapter a driver service runs.
enum EnStorageAdapterType : std::uint32_t {
    STORAGE_ADAPTER_CISS = 0,
    STORAGE_ADAPTER_HBA = 1,
    STORAGE_ADAPTER_SIS = 2,
    STORAGE_ADAPTER_PQI = 3,
    STORAGE_ADAPTER_BAD_DRIVER = 4,
    STORAGE_ADAPTER_CSMI = 5,
    STORAGE_ADAPTER_NVME = 6,
    STORAGE_ADAPTER_PLAIN = 9,
};

// Classifies an adapter from its address lines as filled so far; false leaves
// it out of every list. The base accepts every adapter as a plain one.
class StorageAdapterDiscoveryPredicate {
public:
    virtual ~StorageAdapterDiscoveryPredicate();
    virtual bool accept(const DeviceAddressLines& lines, EnStorageAdapterType& type);
};

typedef Common::list<std::string> AdapterList;

// Walks the present storage-port interfaces and appends one address text per
// accepted adapter to the list of its kind, in the order the OS lists them.
// The lists are not emptied first. Returns the number appended.
unsigned DiscoverStorageAdapters(AdapterList& arrayControllers, AdapterList& csmiAdapters,
                                 AdapterList& nvmeDevices, AdapterList& otherAdapters,
                                 StorageAdapterDiscoveryPredicate& predicate);

// The driver service's adapter type; false for a service not in the table.
bool LookUpStorageAdapterType(const std::string& upperCaseService, EnStorageAdapterType& type);

// ---- the helpers of the walk -------------------------------------------------

// Lines 0 and 1 from "PCI\VEN_v&DEV_d&SUBSYS_sd sv"; "00000000" for the
// "ATAPI" service. False (lines untouched) for anything else.
bool ParseAdapterHardwareId(const std::string& hardwareId, const std::string& upperCaseService,
                            DeviceAddressLines& lines);
// The slot text of a UI number.
std::string SlotTextFromUiNumber(std::uint32_t number, bool cellSystem);
std::string GetAdapterSlotText(platform::DevInst node);
bool IsCellSystem();
// "FFFF" and bus, device, function of "PCI bus %d, device %d, function %d";
// "FFFFFFFFFF" when the text is not of that form.
std::string PciLocationFromLocationInfo(const std::string& location);
std::string PciLocationText(std::uint16_t segment, std::uint8_t bus, std::uint8_t device,
                            std::uint8_t function);
// The pass number of a FileVersion text ("7.10.0.0 Pass 3" gives 3); false
// when it has none.
bool ParsePassNumber(const std::string& fileVersion, std::uint32_t& pass);
// A name that stays inside the drivers folder.
bool IsPlainDriverFileName(const std::string& name);
// The version text, with " Pass n" added from the driver file's version
// resource when it names a pass.
std::string GetDriverVersionWithPass(const std::string& driverFile, const std::string& version);
// A device-node property's first text in UTF-8; empty on any failure.
std::string GetDevNodeProperty(platform::DevInst node, platform::DevProperty property);
// Whether the adapter's driver answers the miniport property query.
bool HasMiniportProperty(const DeviceAddressLines& lines);
// Text from a driver or the OS without line breaks, so that it fills one
// address line.
std::string OneLine(const std::string& text);

// The walk through the command cache's front once the command layer has
// installed it (commandcachefronts.h); before that it runs the walk directly.
void CacheFrontDiscoverStorageAdapters(AdapterList& arrayControllers, AdapterList& csmiAdapters,
                                       AdapterList& nvmeDevices, AdapterList& otherAdapters,
                                       StorageAdapterDiscoveryPredicate& predicate);

} // namespace Discovery

// The adapters of the machine, by kind, as discovery operations read them.
class StorageAdapterIterator {
public:
    class IteratorDiscoveryPredicate : public Discovery::StorageAdapterDiscoveryPredicate {
    public:
        bool accept(const DeviceAddressLines& lines,
                    Discovery::EnStorageAdapterType& type) override;
    };

    StorageAdapterIterator();

    Discovery::AdapterList arrayControllers;
    Discovery::AdapterList csmiAdapters;
    Discovery::AdapterList nvmeDevices;
    Discovery::AdapterList otherAdapters;
};

} // namespace SysMod
} // namespace Interface
