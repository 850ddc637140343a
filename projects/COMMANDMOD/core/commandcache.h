#pragma once

// The command cache: the one road from the device access parts to the OS
// layer. Switched on, it answers repeated controller and SCSI reads from
// memory and remembers the expensive discoveries behind each adapter; any
// command that may change a device's state drops what was remembered for its
// adapter. Switched off (the start state) every front passes straight
// through, except within a re-enumeration: there the same memory is kept for
// that pass alone, on the thread that runs it, and answers only a read that
// asks exactly what an earlier one of the pass asked, so a discovery sends
// each read once however many of its steps need the record.
//
// One mutex guards the cache's process-wide state; it is never held across a
// call of the OS layer, so sends to different adapters (the parallel SEP
// flash threads, for one) run side by side.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "projects/COMMON/list.h"
#include "projects/COMMON/map.h"
#include "projects/SYSMOD/core/discoverphysicaldevices.h"
#include "projects/SYSMOD/core/interfacesysmodcommand.h"
#include "projects/SYSMOD/core/storageadapterdiscovery.h"

struct _BMIC_READ_CACHE {
    std::vector<std::uint8_t> data;
    // The sense bytes the answer held, and the room the read gave for them.
    std::vector<std::uint8_t> sense;
    std::uint32_t senseRoom;
    std::uint32_t transferLengthOverride;
    std::uint32_t lowLevelStatus;
    std::uint8_t scsiStatus;
    std::uint16_t commandStatus;
};

// 'S', the target's 8-byte protocol address, the CDB zero-padded to 16 bytes
// with its allocation-length bytes zeroed, and the address lines the send
// builds its target from. The eight bytes alone do not name every target: a
// logical drive reached by its number, a drive on a bus, target and LUN and
// the phy of a CSMI address all give the same bytes as their neighbours.
struct _SCSI_KEY {
    std::uint8_t bytes[25];
    std::string target;
    bool operator<(const _SCSI_KEY& other) const;
    bool operator==(const _SCSI_KEY& other) const;
};

struct _SCSI_KEY_HASH {
    std::size_t operator()(const _SCSI_KEY& key) const;
};

struct _SCSI_READ_CACHE {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> sense;
    std::uint32_t senseRoom;
    std::uint32_t lowLevelStatus;
    std::uint8_t scsiStatus;
    std::uint16_t commandStatus;
};

namespace CommandCache {

using AddressList = Interface::SysMod::AddressList;
// Device type code to the addresses of that type.
using DeviceTypeMap = Interface::SysMod::DeviceTypeAddressMap;
// Logical drive number to address.
using LogicalDriveMap = Interface::SysMod::LogicalDeviceAddressMap;
using AdapterPredicate = Interface::SysMod::Discovery::StorageAdapterDiscoveryPredicate;

} // namespace CommandCache

struct _CACHE_STATE {
    bool cachingOn = false;
    // Hashed: a discovery stores thousands of reads per adapter and looks
    // one up for every read it sends, so a look-up must not grow with them.
    std::unordered_map<unsigned long long, _BMIC_READ_CACHE> bmicReads;
    std::unordered_map<_SCSI_KEY, _SCSI_READ_CACHE, _SCSI_KEY_HASH> scsiReads;
    bool unmaskedDevicesDone = false;
    // Shared with the address maps built from it: replaced, never changed.
    std::shared_ptr<const CommandCache::DeviceTypeMap> unmaskedDevices;
    bool logicalDevicesDone = false;
    CommandCache::AddressList logicalDeviceAddresses;
    CommandCache::LogicalDriveMap logicalDeviceNumbers;
    bool volumesDone = false;
    CommandCache::AddressList volumeAddresses;
    // A fresh number from one process-wide count when the record is made and
    // at every drop, so that an answer that was on its way while the record
    // was dropped, or thrown away and made anew, is not stored afterwards.
    std::uint64_t generation = 0;
};

namespace CommandCache {

using Address = Interface::SysMod::DeviceAddress;
namespace Cmd = Interface::SysMod::Command;

// ---- switches and queries ----
bool IsEnabled();
// Drops every adapter record when the value changes; switching off also
// clears the device caching default. Returns the device caching default.
bool SetEnabled(bool on);
bool GetDeviceCachingDefault();
void SetDeviceCachingDefault(bool on);
bool IsDeviceKnown(const Address& address);
bool IsDeviceCachingOn(const Address& address);
void SetDeviceCaching(const Address& address, bool on);
// Forgets what was read from the adapter's devices, in the cache and in every
// running re-enumeration's memory.
void FlushDevice(const Address& address);
bool HasCachedReads(const Address& address);
void AddDevice(const Address& address);
void DropDeviceEntries(const Address& address);
// A command sent around the fronts may have changed what the adapter's
// devices answer: forgets their answers as a state-changing send does.
void NoteStateChange(const Address& address);
// The OS was asked to rescan the adapter's bus: the disks it lists may
// differ now, so a running re-enumeration lists them again.
void NoteBusRescan(const Address& address);

// ---- sends ----
bool SendBMIC(const Address& address, Cmd::BmicRequest& request, bool bypass, bool noStore);
bool SendSCSI(const Address& address, Cmd::ScsiRequest& request, bool bypass, bool noStore);
bool SendATA(const Address& address, Cmd::ATARequest& request);
bool SendCSMI(const Address& address, Cmd::CsmiRequest& request);
bool SendNVME(const Address& address, Cmd::NvmeRequest& request);
bool SendSMP(const Address& address, Cmd::SmpRequest& request);
bool SendLogicalIO(const Address& address, Cmd::LogicalIORequest& request);

// The 64-bit key of a BMIC read: opcode, request word, drive byte, request
// byte from the low bits up.
unsigned long long BmicKey(const Cmd::BmicRequest& request);
// The key of a SCSI read of the device at that address.
_SCSI_KEY ScsiKey(const Address& address, const std::uint8_t* cdb, std::uint8_t cdbLength);

// ---- discoveries ----
// Each front runs the OS layer's discovery of the same name; the cached ones
// run it once per adapter (the adapter walk once per process) while caching
// is on, and hand every caller a copy.

// Once per process while the cache is on: the first run, with that call's
// predicate, also adds a record for each controller of the first list.
void DiscoverStorageAdapters(AddressList& controllers, AddressList& csmiAdapters,
                             AddressList& nvmeAdapters, AddressList& others,
                             AdapterPredicate& predicate);
std::shared_ptr<const DeviceTypeMap> DiscoverUnmaskedPhysicalDevices(const Address& adapter);
void DiscoverLogicalDevices(const Address& controller, AddressList& external,
                            LogicalDriveMap& local);
// The OS disks below the adapter.
void GetStorageVolumes(const Address& adapter, AddressList& out);
// Not cached.
void DiscoverDevicesOfType(const Address& address, std::uint16_t type, AddressList& out);
// Makes an address for a logical drive that is not in the map yet; false
// when the map held the number.
bool FindLogicalDevice(const Address& controller, std::uint16_t number, LogicalDriveMap& local);
// An address carrying only the drive number, appended behind an array
// controller; not cached.
bool AddPlaceholderDeviceAddress(const Address& adapter, std::uint16_t number,
                                 AddressList& addresses);

// The names the OS discoveries' callers use for the same fronts.
inline void DiscoverCISSLogicalDevices(const Address& controller, AddressList& external,
                                       LogicalDriveMap& local) {
    DiscoverLogicalDevices(controller, external, local);
}
inline bool AddLogicalDriveAddress(const Address& controller, std::uint16_t number,
                                   LogicalDriveMap& local) {
    return FindLogicalDevice(controller, number, local);
}
inline void GetStorageVolumeList(const Address& adapter, AddressList& out) {
    GetStorageVolumes(adapter, out);
}

// Forgets everything, the process-wide adapter result included; for tests.
void ResetForTesting();

} // namespace CommandCache
