/*
 * Names array controllers from their PCI ids, gives each name its firmware family and OEM id, and
 * keeps the filter that decides which controllers discovery may touch. Every look-up tries the
 * static PCI table first, then text maps keyed by subsystem id or name. Those maps are filled
 * once, on the first GetControllerName call, from an insertion list. GetFirmwareFamily forces that
 * fill, while GetOemId and GetSubsystemIdNameMap read the maps only once it is done. The filter's
 * mask, names and generic-controller switch live in one mutex-guarded static and can be changed at
 * any time.
 */
#include "projects/SYSMOD/core/controlleridtables.h"

#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/commandtrace.h"

#include <atomic>
#include <mutex>

namespace Interface {
namespace SysMod {

namespace {

namespace V = Interface::ZivozudIzo::ArrayController;
namespace R = Interface::ZivozudIzo::ModRoot;

// The simulated makers' identities: 0xC7A1 builds the CISS, PQI and SIS
// controllers, 0xB3E4 the MELDRA family, 0xE5D2 relabels some as an OEM.
const ControllerIdTables::PciIdRow kPciTable[] = {
    {0xC7A1, 0xC7A1, 0x0410, 0x0000, 7, 1, V::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K200,
     V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL, V::ATTR_VALUE_CONTROLLER_OEM_ID_QJX},
    {0xC7A1, 0xC7A1, 0x0323, 0x3245, 7, 0, V::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100,
     V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RAVELIN, V::ATTR_VALUE_CONTROLLER_OEM_ID_QJX},
    {0xC7A1, 0xC7A1, 0x028F, 0x1100, 7, 0, V::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_T300,
     V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TORVIK, V::ATTR_VALUE_CONTROLLER_OEM_ID_QJX},
    {0xC7A1, 0xC7A1, 0x0285, 0x0800, 7, 0, V::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_S400,
     V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRELLAN, V::ATTR_VALUE_CONTROLLER_OEM_ID_QJX},
    {0xC7A1, 0xE5D2, 0x0323, 0x0303, 7, 0, V::ATTR_VALUE_CONTROLLER_NAME_OEM_RA_K110,
     V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RAVELIN, V::ATTR_VALUE_CONTROLLER_OEM_ID_OEM1},
    {0xB3E4, 0xB3E4, 0x0700, 0x0010, 7, 0, V::ATTR_VALUE_CONTROLLER_NAME_MELDRA_KV_8,
     V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA, V::ATTR_VALUE_CONTROLLER_OEM_ID_OEM3},
    {0, 0, 0, 0, 0, 0, "", "", ""},
};

// ssDeviceId packs the subsystem vendor in its high 16 bits and the subsystem device in its low
// 16. The map key is Common::ToString of that number, so a caller's ssDeviceId text matches only
// in that same form.
struct MapInsertion {
    std::uint32_t ssDeviceId;
    const char* name;
    const char* family;
    const char* oemId;
};

// In filling order; a later insertion under the same key replaces the name.
const MapInsertion kMapInsertions[] = {
    {0xB3E40020u, V::ATTR_VALUE_CONTROLLER_NAME_MELDRA_KV_16,
     V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA, V::ATTR_VALUE_CONTROLLER_OEM_ID_OEM3},
    {0xE5D20202u, V::ATTR_VALUE_CONTROLLER_NAME_OEM_RA_K120,
     V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RAVELIN, V::ATTR_VALUE_CONTROLLER_OEM_ID_OEM1},
    {0xE5D20202u, V::ATTR_VALUE_CONTROLLER_NAME_OEM_RA_K120B,
     V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUENDAL, V::ATTR_VALUE_CONTROLLER_OEM_ID_OEM2},
    {0xC7A13245u, V::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_X900,
     V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KADRISO, V::ATTR_VALUE_CONTROLLER_OEM_ID_OEM4},
    // Also a static-table name: the table's family and OEM id come first.
    {0xE5D20303u, V::ATTR_VALUE_CONTROLLER_NAME_OEM_RA_K110,
     V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SAS, V::ATTR_VALUE_CONTROLLER_OEM_ID_NEC},
};

typedef Common::map<std::string, std::string> TextMap;

struct Maps {
    std::once_flag filled;
    // Set once the fill is complete; readers that do not fill test it first.
    std::atomic<bool> ready{false};
    TextMap subsystemIdName;
    TextMap nameFamily;
    TextMap nameOemId;
};

Maps& TheMaps() {
    // A function-local static, so C++11 constructs it once even with several threads calling.
    static Maps maps;
    return maps;
}

// The default is the disabled mask with no names, which IsDiscoveryAllowed reads as every
// controller allowed; the generic name stays off until switched on.
struct Filter {
    std::mutex lock;
    std::string mask = R::ATTR_VALUE_MASK_TYPE_DISABLED;
    Common::list<std::string> names;
    bool genericController = false;
};

Filter& TheFilter() {
    static Filter filter;
    return filter;
}

void FillMaps(Maps& maps) {
    maps.nameFamily = TextMap();
    // Each row writes its subsystem key, its name's family and its name's OEM id, in list order.
    for (const MapInsertion& row : kMapInsertions) {
        maps.subsystemIdName.Insert(
            TextMap::value_type(Common::ToString(row.ssDeviceId), row.name));
        maps.nameFamily.Insert(TextMap::value_type(row.name, row.family));
        maps.nameOemId.Insert(TextMap::value_type(row.name, row.oemId));
    }
    // The generic name gets the unknown family, so GetFirmwareFamily can answer it from the map.
    maps.nameFamily.Insert(TextMap::value_type(V::ATTR_VALUE_CONTROLLER_NAME_GENERIC,
                                               V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN));
    // Stored last, so a reader that tests ready without call_once sees complete maps; the atomic
    // store orders the earlier writes before it.
    maps.ready.store(true);
}

// The maps are only read once filled; a const look-up keeps readers on
// different threads from writing the look-up cache.
bool LookUp(const TextMap& map, const std::string& key, std::string& value) {
    TextMap::const_iterator it = map.Find(key);
    if (it == map.End())
        return false;
    value = it->second;
    return true;
}

} // namespace

const ControllerIdTables::PciIdRow* ControllerIdTables::GetPciTable() {
    return kPciTable;
}

// Empty until the maps are filled; after that the caller gets its own copy.
Common::map<std::string, std::string> ControllerIdTables::GetSubsystemIdNameMap() {
    Maps& maps = TheMaps();
    if (!maps.ready.load())
        return TextMap();
    return maps.subsystemIdName;
}

// Both ids are parsed with ParseDecimalInt and split into vendor (high 16 bits) and device (low 16
// bits); for example 0xC7A13245 gives subsystem vendor 0xC7A1 and subsystem device 0x3245. A row
// with anySubsystemDevice set matches every subsystem device of its subsystem vendor, and the
// first matching row wins.
bool ControllerIdTables::FindNameByPciIds(const std::string& ssDeviceId,
                                          const std::string& deviceId, std::string& name) {
    if (ssDeviceId.empty())
        return false;
    const std::uint32_t ss = static_cast<std::uint32_t>(Common::ParseDecimalInt(ssDeviceId));
    const std::uint32_t dev = static_cast<std::uint32_t>(Common::ParseDecimalInt(deviceId));
    // The terminator row has vendor 0 and ends the scan.
    for (const PciIdRow* row = kPciTable; row->vendor != 0; ++row) {
        if (row->vendor == (dev >> 16) && row->device == (dev & 0xFFFF) &&
            row->subsystemVendor == (ss >> 16) &&
            (row->anySubsystemDevice == 1 || row->subsystemDevice == (ss & 0xFFFF))) {
            name = row->controllerName;
            return true;
        }
    }
    return false;
}

bool ControllerIdTables::FindFamilyByName(const std::string& name, std::string& family) {
    if (name.empty())
        return false;
    for (const PciIdRow* row = kPciTable; row->vendor != 0; ++row) {
        if (name == row->controllerName) {
            family = row->firmwareFamily;
            return true;
        }
    }
    return false;
}

std::string ControllerIdTables::GetControllerName(const std::string& ssDeviceId,
                                                  const std::string& deviceId) {
    Maps& maps = TheMaps();
    bool filledNow = false;
    // The first caller fills the maps, whatever ids it passes, and then goes on to look them up.
    std::call_once(maps.filled, [&] {
        FillMaps(maps);
        filledNow = true;
    });
    // Two empty ids after the fill mark the fill-only call GetFirmwareFamily makes, which returns
    // at once without a log line.
    if (!filledNow && ssDeviceId.empty() && deviceId.empty())
        return std::string();

    std::string name;
    if (FindNameByPciIds(ssDeviceId, deviceId, name))
        return name;
    // A name known only to the maps is logged as missing from the static table, with both ids
    // printed in hex.
    if (LookUp(maps.subsystemIdName, ssDeviceId, name)) {
        Common::DebugLog::Printf(
            kLogDiscovery,
            "Controller (%s) with DeviceID/SSdeviceID: 0x%08x/0x%08x not found in static table.",
            name.c_str(), static_cast<unsigned>(Common::ParseDecimalInt(deviceId)),
            static_cast<unsigned>(Common::ParseDecimalInt(ssDeviceId)));
        return name;
    }
    // Unknown ids give the generic name only while the switch is on; otherwise the result is empty
    // text.
    if (IsGenericControllerEnabled())
        return V::ATTR_VALUE_CONTROLLER_NAME_GENERIC;
    return std::string();
}

std::string ControllerIdTables::GetFirmwareFamily(const std::string& name) {
    // Called only for its side effect, to make sure the maps are filled before nameFamily is read
    // without a lock.
    GetControllerName(std::string(), std::string());
    // Each finder writes only on a hit, so a name found nowhere keeps the unknown family.
    std::string family = V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN;
    if (FindFamilyByName(name, family))
        return family;
    if (LookUp(TheMaps().nameFamily, name, family))
        return family;
    if (name == V::ATTR_VALUE_CONTROLLER_NAME_GENERIC_MELDRA)
        return V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA;
    return family;
}

std::string ControllerIdTables::GetOemId(const std::string& name) {
    for (const PciIdRow* row = kPciTable; row->vendor != 0; ++row) {
        if (name == row->controllerName)
            return row->oemId;
    }
    Maps& maps = TheMaps();
    // Unlike GetFirmwareFamily, this never forces the fill; LookUp leaves the default in place on
    // a miss.
    std::string oemId = V::ATTR_VALUE_CONTROLLER_OEM_ID_DAZ;
    // Before the first fill a name that only the maps know gets the default.
    if (maps.ready.load())
        LookUp(maps.nameOemId, name, oemId);
    return oemId;
}

bool ControllerIdTables::IsMeldraWithDriverType2(const std::string& name,
                                                 std::uint32_t driverType) {
    // Goes through GetFirmwareFamily, so it fills the maps if that has not happened yet.
    return GetFirmwareFamily(name) == V::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MELDRA &&
           driverType == 2;
}

void ControllerIdTables::SetAllowedControllerMask(const std::string& mask) {
    Filter& filter = TheFilter();
    std::lock_guard<std::mutex> hold(filter.lock);
    filter.mask = mask;
}

std::string ControllerIdTables::GetAllowedControllerMask() {
    Filter& filter = TheFilter();
    std::lock_guard<std::mutex> hold(filter.lock);
    return filter.mask;
}

// Duplicates are dropped before the lock is taken, each name keeping its first place; the new list
// then replaces the old one whole.
void ControllerIdTables::SetAllowedControllerNames(const Common::list<std::string>& names) {
    Common::list<std::string> unique;
    for (const std::string& name : names) {
        bool seen = false;
        for (const std::string& kept : unique)
            seen = seen || kept == name;
        if (!seen)
            unique.push_back(name);
    }
    Filter& filter = TheFilter();
    std::lock_guard<std::mutex> hold(filter.lock);
    filter.names = unique;
}

Common::list<std::string> ControllerIdTables::GetAllowedControllerNames() {
    Filter& filter = TheFilter();
    std::lock_guard<std::mutex> hold(filter.lock);
    return filter.names;
}

bool ControllerIdTables::IsDiscoveryAllowed(const std::string& name) {
    Filter& filter = TheFilter();
    std::lock_guard<std::mutex> hold(filter.lock);
    bool listed = false;
    for (const std::string& entry : filter.names)
        listed = listed || entry == name;
    // With the enabled mask the listed names are the only controllers allowed; with the disabled
    // mask they are the only ones refused; any other mask allows none. With the default disabled
    // mask and no names, every controller passes.
    if (filter.mask == R::ATTR_VALUE_MASK_TYPE_ENABLED)
        return listed;
    if (filter.mask == R::ATTR_VALUE_MASK_TYPE_DISABLED)
        return !listed;
    return false;
}

void ControllerIdTables::SetGenericControllerEnabled(bool enabled) {
    Filter& filter = TheFilter();
    std::lock_guard<std::mutex> hold(filter.lock);
    filter.genericController = enabled;
}

bool ControllerIdTables::IsGenericControllerEnabled() {
    Filter& filter = TheFilter();
    std::lock_guard<std::mutex> hold(filter.lock);
    return filter.genericController;
}

} // namespace SysMod
} // namespace Interface
