/*
 * Keeps the library's switches in process-wide atomics: two bus-scan flags and one flag per
 * capability mask, reached by the enum's value through Slot. GENERIC_CONTROLLER bypasses its slot
 * and reads and writes the identification tables' switch instead.
 */
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"

#include <atomic>

#include "projects/SYSMOD/core/controlleridtables.h"

namespace Operations {

namespace {

std::atomic<bool> allowBusScans{true};
std::atomic<bool> allowDiscoveryBusScans{true};

// Initial state at load, in enumeration order (GENERIC_CONTROLLER's entry is
// unused: its switch lives in the identification tables).
std::atomic<bool> masks[kCapabilityMaskCount] = {
    {false}, // EXPERIMENTAL
    {false}, // QEV
    {false}, // GENERIC_CONTROLLER
    {false}, // OFFLINE
    {false}, // ACOUSTIC_DEBUG
    {false}, // WYB_SCRIPTING
    {false}, // WYB_SCRIPTING_SPLITJOIN
    {true},  // ANY_SEP_FLASH
    {false}, // READ_PDRIVE_CONTROLLER_INFO
    {true},  // ENCRYPTION_SUPPORT
    {true},  // ORLANE_SUPPORT
    {true},  // VENTRIS_SUPPORT
    {true},  // SANITIZE_SUPPORT
    {true},  // DIRECT_ACCESS_SANITIZE_SUPPORT
    {false}, // DEVELOPMENT_MOCK_INTERFACE_SUPPORT
    {true},  // SSD_VENTRIS_DEFAULT
};

// Returns null for a value outside 0 to 15, such as one cast from an int, so callers can ignore
// it.
std::atomic<bool>* Slot(CapabilityMask mask) {
    const int index = static_cast<int>(mask);
    if (index < 0 || index >= kCapabilityMaskCount) {
        return nullptr;
    }
    return &masks[index];
}

} // namespace

bool IsBusScanAllowed() {
    return allowBusScans.load();
}

bool IsDiscoveryBusScanAllowed() {
    return allowDiscoveryBusScans.load();
}

void SetBusScansAllowed(bool busScans, bool discoveryBusScans) {
    // These are two separate stores, so a reader between them can see the new scan switch with the
    // old discovery one.
    allowBusScans.store(busScans);
    allowDiscoveryBusScans.store(discoveryBusScans);
}

bool IsCapabilityMaskOn(CapabilityMask mask) {
    if (mask == CapabilityMask::GENERIC_CONTROLLER) {
        return Interface::SysMod::ControllerIdTables::IsGenericControllerEnabled();
    }
    const std::atomic<bool>* slot = Slot(mask);
    // An out-of-range mask reads as off.
    return slot != nullptr && slot->load();
}

void SetCapabilityMask(CapabilityMask mask, bool on) {
    if (mask == CapabilityMask::GENERIC_CONTROLLER) {
        Interface::SysMod::ControllerIdTables::SetGenericControllerEnabled(on);
        return;
    }
    std::atomic<bool>* slot = Slot(mask);
    // An out-of-range mask is ignored.
    if (slot != nullptr) {
        slot->store(on);
    }
}

} // namespace Operations
