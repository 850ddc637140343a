#pragma once

// The command layer's discovery fronts, as this library's own callers reach
// them (the adapter iterator, the address map, the disk list).
//
// The command layer sends every request through this library, so it depends
// on it; this library cannot call the command cache by name without a link
// cycle. The command cache therefore installs its fronts here when it is
// first used. Until it has, nothing can have switched the cache on, and each
// caller runs the discovery itself: exactly what a front does while the
// cache is off.

#include "projects/SYSMOD/core/discoverphysicaldevices.h"
#include "projects/SYSMOD/core/storageadapterdiscovery.h"

#include <cstdint>
#include <memory>

namespace Interface {
namespace SysMod {

struct CommandCacheFronts {
    void (*discoverStorageAdapters)(Discovery::AdapterList& arrayControllers,
                                    Discovery::AdapterList& csmiAdapters,
                                    Discovery::AdapterList& nvmeDevices,
                                    Discovery::AdapterList& otherAdapters,
                                    Discovery::StorageAdapterDiscoveryPredicate& predicate);
    // The answer is shared with whoever else asks in the pass: never changed.
    std::shared_ptr<const DeviceTypeAddressMap> (*discoverUnmaskedPhysicalDevices)(
        const DeviceAddress& adapter);
    bool (*addPlaceholderDeviceAddress)(const DeviceAddress& adapter, std::uint16_t number,
                                        AddressList& addresses);
    void (*getStorageVolumeList)(const DeviceAddress& adapter, AddressList& disks);
};

// Installs the fronts (nullptr: the callers run the discoveries directly);
// the table must outlive every caller. Returns the one it replaced.
const CommandCacheFronts* SetCommandCacheFronts(const CommandCacheFronts* fronts);
// The installed fronts, or nullptr.
const CommandCacheFronts* GetCommandCacheFronts();

} // namespace SysMod
} // namespace Interface
