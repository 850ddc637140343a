#pragma once

// The library-wide switches that the root's settings operations write and
// the device reads consult. They live from library load to process exit and
// keep the last value set. Readers run on other threads than the writer (the
// task pool's worker reads them during a flash), so every switch is atomic.

namespace Operations {

// Whether the controller information read may ask the operating system to
// rescan a controller's bus; both on at load.
bool IsBusScanAllowed();
bool IsDiscoveryBusScanAllowed();
// Sets both bus-scan switches at once, as the bus-rescan setting does.
void SetBusScansAllowed(bool busScans, bool discoveryBusScans);

// The sixteen capability masks, in the order of the setting's schema.
enum class CapabilityMask {
    EXPERIMENTAL,
    QEV,
    GENERIC_CONTROLLER,
    OFFLINE,
    ACOUSTIC_DEBUG,
    WYB_SCRIPTING,
    WYB_SCRIPTING_SPLITJOIN,
    ANY_SEP_FLASH,
    READ_PDRIVE_CONTROLLER_INFO,
    ENCRYPTION_SUPPORT,
    ORLANE_SUPPORT,
    VENTRIS_SUPPORT,
    SANITIZE_SUPPORT,
    DIRECT_ACCESS_SANITIZE_SUPPORT,
    DEVELOPMENT_MOCK_INTERFACE_SUPPORT,
    SSD_VENTRIS_DEFAULT,
};

constexpr int kCapabilityMaskCount = 16;

// GENERIC_CONTROLLER is kept beside the allowed-controller filter of the
// controller identification tables, which read it; these two forward to it.
bool IsCapabilityMaskOn(CapabilityMask mask);
void SetCapabilityMask(CapabilityMask mask, bool on);

} // namespace Operations
