#pragma once

#include "projects/COMMON/list.h"
#include "projects/COMMON/map.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {

// Turns a controller's PCI identities into the library's name, firmware-family
// and OEM id codes, and holds the library-wide allowed-controller filter.
// Every code is the text of its vocabulary constant.
class ControllerIdTables {
public:
    // One row of the static PCI-id table.
    struct PciIdRow {
        std::uint16_t vendor; // 0 ends the table
        std::uint16_t subsystemVendor;
        std::uint16_t device;
        std::uint16_t subsystemDevice;
        std::uint16_t spare;
        std::uint8_t anySubsystemDevice; // 1: every subsystem device of the vendor
        const char* controllerName;
        const char* firmwareFamily;
        const char* oemId;
    };

    // Both arguments are decimal texts of the unsigned 32-bit identities
    // (vendor in the high half). Fills the maps on first use. May be empty.
    static std::string GetControllerName(const std::string& ssDeviceId,
                                         const std::string& deviceId);
    static std::string GetFirmwareFamily(const std::string& name);
    // Does not fill the maps itself.
    static std::string GetOemId(const std::string& name);
    static bool IsMeldraWithDriverType2(const std::string& name, std::uint32_t driverType);

    // The walks of the static table; each leaves the output alone on a miss.
    static bool FindNameByPciIds(const std::string& ssDeviceId, const std::string& deviceId,
                                 std::string& name);
    static bool FindFamilyByName(const std::string& name, std::string& family);

    // The static table, ended by its row of vendor 0.
    static const PciIdRow* GetPciTable();
    // A copy of the subsystem-id map (empty before the first name look-up
    // filled it), for listing the known names.
    static Common::map<std::string, std::string> GetSubsystemIdNameMap();

    // The allowed-controller filter and the GENERIC_CONTROLLER switch; the
    // settings operations write them, discovery reads them.
    static void SetAllowedControllerMask(const std::string& mask);
    static std::string GetAllowedControllerMask();
    // Replaces the list; a name given twice is kept once.
    static void SetAllowedControllerNames(const Common::list<std::string>& names);
    static Common::list<std::string> GetAllowedControllerNames();
    static bool IsDiscoveryAllowed(const std::string& name);
    static void SetGenericControllerEnabled(bool enabled);
    static bool IsGenericControllerEnabled();
};

} // namespace SysMod
} // namespace Interface
