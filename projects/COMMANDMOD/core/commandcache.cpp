#include "projects/COMMANDMOD/core/commandcache.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/Module.h"
#include "projects/COMMON/synchronization.h"
#include "projects/QUORMOD/core/reenumerationpass.h"
#include "projects/SYSMOD/core/commandcachefronts.h"
#include "projects/SYSMOD/core/osdisks.h"
#include "projects/SYSMOD/core/sensedata.h"

bool _SCSI_KEY::operator<(const _SCSI_KEY& other) const {
    const int order = std::memcmp(bytes, other.bytes, sizeof bytes);
    return order != 0 ? order < 0 : target < other.target;
}

bool _SCSI_KEY::operator==(const _SCSI_KEY& other) const {
    return std::memcmp(bytes, other.bytes, sizeof bytes) == 0 && target == other.target;
}

std::size_t _SCSI_KEY_HASH::operator()(const _SCSI_KEY& key) const {
    // FNV-1a over the key's bytes and its target lines.
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint8_t byte : key.bytes) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    for (char c : key.target) {
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

namespace CommandCache {

namespace {

using Lock = Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex>;

struct AdapterResult {
    AddressList lists[4];
    bool done = false;
};

// The fronts the OS layer's own callers (the adapter iterator, the address
// map, the disk list) reach through the table it keeps for them.
void FrontStorageAdapters(AddressList& controllers, AddressList& csmiAdapters,
                          AddressList& nvmeAdapters, AddressList& others,
                          AdapterPredicate& predicate) {
    CommandCache::DiscoverStorageAdapters(controllers, csmiAdapters, nvmeAdapters, others,
                                          predicate);
}
std::shared_ptr<const DeviceTypeMap> FrontUnmaskedPhysicalDevices(const Address& adapter) {
    return CommandCache::DiscoverUnmaskedPhysicalDevices(adapter);
}
bool FrontPlaceholderDeviceAddress(const Address& adapter, std::uint16_t number,
                                   AddressList& addresses) {
    return CommandCache::AddPlaceholderDeviceAddress(adapter, number, addresses);
}
void FrontStorageVolumes(const Address& adapter, AddressList& out) {
    CommandCache::GetStorageVolumes(adapter, out);
}
const Interface::SysMod::CommandCacheFronts kFronts = {
    &FrontStorageAdapters,
    &FrontUnmaskedPhysicalDevices,
    &FrontPlaceholderDeviceAddress,
    &FrontStorageVolumes,
};

using RecordMap = std::unordered_map<std::string, _CACHE_STATE>;

struct PassRecords;

struct State {
    // Whoever can switch the cache on has made this state first, so the OS
    // layer's callers reach the fronts whenever caching can matter.
    State() { Interface::SysMod::SetCommandCacheFronts(&kFronts); }
    ~State() { Interface::SysMod::SetCommandCacheFronts(nullptr); }
    Common::Synchronization::ProcessMutex mutex;
    bool enabled = false;
    bool deviceCachingDefault = false;
    RecordMap records;
    AdapterResult adapters;
    // The memories of the re-enumerations running now, one per thread that
    // runs one (more while one nests in another): a state-changing command
    // from any thread drops what they hold for its adapter.
    std::vector<PassRecords*> passes;
    // The last generation handed out. Never reset: a record made after the
    // records were replaced must not share a number with one before.
    std::uint64_t lastGeneration = 0;
};

State& state() {
    static platform::LibraryStatic<State> s;
    return *s;
}

// One re-enumeration's memory: a record per adapter, made on its first read,
// and the adapter walk. Lives as long as the pass; reached only from the
// pass's thread, and changed under the mutex.
struct PassRecords : Core::PassState {
    explicit PassRecords(State& owner) : s(owner) { s.passes.push_back(this); }
    ~PassRecords() override {
        Lock lock(s.mutex);
        s.passes.erase(std::find(s.passes.begin(), s.passes.end(), this));
    }
    State& s;
    RecordMap records;
    AdapterResult adapters;
};

// The key the command cache's memory is attached to a pass under.
const char kPassKey = 0;

// The memory of the re-enumeration running on this thread, made when
// `create` says so; null outside one. The caller holds the mutex.
PassRecords* ThisPass(State& s, bool create) {
    Core::ReenumerationPass* pass = Core::ReenumerationPass::Current();
    if (pass == nullptr) {
        return nullptr;
    }
    if (Core::PassState* found = pass->Find(&kPassKey)) {
        return static_cast<PassRecords*>(found);
    }
    if (!create) {
        return nullptr;
    }
    return &static_cast<PassRecords&>(
        pass->Attach(&kPassKey, std::unique_ptr<Core::PassState>(new PassRecords(s))));
}

// Which memory answers for an adapter: the cache's record, or else the
// running pass's.
struct Found {
    _CACHE_STATE* record = nullptr;
    bool pass = false;
};

// Installs the fronts as the library loads, before any discovery runs.
const bool frontsInstalled = (state(), true);

// The adapter a record answers for. The base id alone does not name it: the
// channels of an IDE controller each carry their controller's id, so the node
// the commands open and the channel the disk walk follows complete the name.
// Lines never hold the separator, so the three cannot run into each other.
std::string AdapterKey(const Address& address) {
    using namespace Interface::SysMod;
    std::string key(AddressLineView(address, kLineBaseId));
    key += "\r\n";
    key += AddressLineView(address, kLineNodePath);
    key += "\r\n";
    key += AddressLineView(address, kLineChannelLocation);
    return key;
}

std::string BaseId(const Address& address) {
    return Interface::SysMod::GetBaseIdFromAddress(address);
}

// Whether the record of that adapter key belongs to an adapter with that base
// id.
bool OfBaseId(const std::string& key, const std::string& base) {
    return key.size() > base.size() + 1 && key.compare(0, base.size(), base) == 0 &&
           key[base.size()] == '\r' && key[base.size() + 1] == '\n';
}

// The adapter's record when the cache is on and caching is on for it; the
// caller holds the mutex.
_CACHE_STATE* CachingRecord(State& s, const std::string& adapter) {
    if (!s.enabled) {
        return nullptr;
    }
    auto it = s.records.find(adapter);
    if (it == s.records.end() || !it->second.cachingOn) {
        return nullptr;
    }
    return &it->second;
}

// The record that answers for the adapter on this thread: the cache's while
// caching is on for it, else the running pass's (made when `create` says
// so). The caller holds the mutex.
Found RecordFor(State& s, const std::string& adapter, bool create) {
    if (_CACHE_STATE* record = CachingRecord(s, adapter)) {
        return {record, false};
    }
    PassRecords* pass = ThisPass(s, create);
    if (pass == nullptr) {
        return {};
    }
    auto it = pass->records.find(adapter);
    if (it == pass->records.end()) {
        if (!create) {
            return {};
        }
        it = pass->records.emplace(adapter, _CACHE_STATE()).first;
        it->second.cachingOn = true;
        it->second.generation = ++s.lastGeneration;
    }
    return {&it->second, true};
}

void Drop(State& s, _CACHE_STATE& record) {
    record.bmicReads.clear();
    record.scsiReads.clear();
    record.unmaskedDevicesDone = false;
    record.unmaskedDevices.reset();
    record.logicalDevicesDone = false;
    record.logicalDeviceAddresses = AddressList();
    record.logicalDeviceNumbers = LogicalDriveMap();
    record.volumesDone = false;
    record.volumeAddresses = AddressList();
    record.generation = ++s.lastGeneration;
}

// Drops the records of every adapter with that base id, the cache's and
// every running pass's: a command sent through one channel of a controller
// may change what its other channels answer. The caller holds the mutex.
void DropEverywhere(State& s, const std::string& base) {
    for (auto& record : s.records) {
        if (OfBaseId(record.first, base)) {
            Drop(s, record.second);
        }
    }
    for (PassRecords* pass : s.passes) {
        for (auto& record : pass->records) {
            if (OfBaseId(record.first, base)) {
                Drop(s, record.second);
            }
        }
    }
}

// Drops what is remembered for the adapter of a command that may change a
// device's state. Called before such a command is sent and again once it has
// been: a read that overlapped it may have been answered with the contents
// from before, and the second drop keeps that answer out of the record.
void DropForStateChange(const std::string& base) {
    State& s = state();
    Lock lock(s.mutex);
    DropEverywhere(s, base);
}

template <class Send> bool SendStateChange(const Address& address, Send send) {
    const std::string base = BaseId(address);
    DropForStateChange(base);
    const bool sent = send();
    DropForStateChange(base);
    return sent;
}

// A CHECK CONDITION whose sense reports a deferred error (response code 71h
// or 73h): the failure of an earlier command, delivered with this one, which
// the device did not process. It says nothing about what this read asked.
bool IsDeferredError(std::uint8_t scsiStatus, const std::uint8_t* sense,
                     std::uint32_t senseLength) {
    if (scsiStatus != 0x02) {
        return false;
    }
    const std::uint8_t code = Interface::SysMod::SenseData(sense, senseLength).ResponseCode();
    return code == 0x71 || code == 0x73;
}

// Completions that may read differently a moment later: a busy or
// not-yet-ready device, a unit attention, everything the controller command
// retry rule retries, and a deferred error. Replaying one of them from memory
// would make a retry see the same stale answer every time.
bool IsTransient(std::uint8_t scsiStatus, const std::uint8_t* sense, std::uint32_t senseLength) {
    if (scsiStatus == 0x08 || scsiStatus == 0x28) { // BUSY, TASK SET FULL
        return true;
    }
    if (scsiStatus != 0x02) {
        return false;
    }
    if (IsDeferredError(scsiStatus, sense, senseLength)) {
        return true;
    }
    const Interface::SysMod::SenseData fields(sense, senseLength);
    const std::uint8_t key = fields.Key();
    const std::uint8_t asc = fields.Asc();
    return key == 0x06 || key == 0x02 || (key == 0x05 && asc == 0x04);
}

// A read that came back with a deferred error was not processed: it is sent
// once more, as it was first sent (a transport lowers the data length to what
// moved and the sense length to what came back). Once only: a device that
// answers every send with a deferred error has that answer passed on rather
// than being asked for ever.
template <class Request, class OsSend>
bool SendReadAgainAfterDeferredError(Request& request, std::uint32_t dataLength,
                                     std::uint32_t senseRoom, bool sent, OsSend osSend) {
    if (!sent || !IsDeferredError(request.scsiStatus, request.sense, request.senseLength)) {
        return sent;
    }
    request.dataLength = dataLength;
    request.senseLength = senseRoom;
    if (request.sense != nullptr && senseRoom != 0) {
        std::memset(request.sense, 0, senseRoom);
    }
    request.lowLevelStatus = 0;
    request.commandStatus = 0;
    request.scsiStatus = 0;
    return osSend();
}

std::vector<std::uint8_t> Bytes(const void* data, std::uint32_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    return p == nullptr ? std::vector<std::uint8_t>(length, 0)
                        : std::vector<std::uint8_t>(p, p + length);
}

// Copies a remembered answer into the request. A pass's memory answers only a
// read of exactly the same size, and gives back everything the device said.
template <class Entry, class Request>
void Replay(const Entry& entry, Request& request, bool exact) {
    if (exact) {
        if (request.dataLength != 0 && request.data != nullptr) {
            std::memcpy(request.data, entry.data.data(), request.dataLength);
        }
        const std::uint32_t sense =
            std::min(static_cast<std::uint32_t>(entry.sense.size()), request.senseLength);
        if (request.sense != nullptr && sense != 0) {
            std::memcpy(request.sense, entry.sense.data(), sense);
        }
        request.senseLength = sense;
        request.lowLevelStatus = entry.lowLevelStatus;
        request.scsiStatus = entry.scsiStatus;
        request.commandStatus = entry.commandStatus;
        return;
    }
    if (request.dataLength != 0 && request.data != nullptr) {
        std::memcpy(request.data, entry.data.data(), request.dataLength);
    }
    if (entry.data.size() == request.dataLength) {
        if (request.sense != nullptr && request.senseLength != 0) {
            std::memcpy(request.sense, entry.sense.data(), request.senseLength);
        }
        request.scsiStatus = entry.scsiStatus;
        request.commandStatus = entry.commandStatus;
    } else {
        if (request.sense != nullptr && request.senseLength != 0) {
            std::memset(request.sense, 0, request.senseLength);
        }
        request.scsiStatus = 0;
        request.commandStatus = 3; // data overrun: less than was remembered
    }
}

} // namespace

// ---- switches and queries -------------------------------------------------

bool IsEnabled() {
    State& s = state();
    Lock lock(s.mutex);
    return s.enabled;
}

bool SetEnabled(bool on) {
    State& s = state();
    Lock lock(s.mutex);
    if (s.enabled != on) {
        s.records = RecordMap();
        s.enabled = on;
        if (!on) {
            s.deviceCachingDefault = false;
        }
    }
    return s.deviceCachingDefault;
}

bool GetDeviceCachingDefault() {
    State& s = state();
    Lock lock(s.mutex);
    return s.deviceCachingDefault;
}

void SetDeviceCachingDefault(bool on) {
    State& s = state();
    Lock lock(s.mutex);
    s.deviceCachingDefault = on;
}

bool IsDeviceKnown(const Address& address) {
    State& s = state();
    Lock lock(s.mutex);
    return s.records.find(AdapterKey(address)) != s.records.end();
}

bool IsDeviceCachingOn(const Address& address) {
    State& s = state();
    Lock lock(s.mutex);
    auto it = s.records.find(AdapterKey(address));
    return it != s.records.end() && it->second.cachingOn;
}

void SetDeviceCaching(const Address& address, bool on) {
    State& s = state();
    Lock lock(s.mutex);
    auto it = s.records.find(AdapterKey(address));
    if (it == s.records.end() || it->second.cachingOn == on) {
        return;
    }
    if (!on) {
        Drop(s, it->second);
    }
    it->second.cachingOn = on;
}

void FlushDevice(const Address& address) {
    State& s = state();
    Lock lock(s.mutex);
    DropEverywhere(s, BaseId(address));
}

bool HasCachedReads(const Address& address) {
    State& s = state();
    Lock lock(s.mutex);
    auto it = s.records.find(AdapterKey(address));
    return it != s.records.end() &&
           (!it->second.bmicReads.empty() || !it->second.scsiReads.empty());
}

namespace {
void AddDeviceLocked(State& s, const Address& address) {
    const std::string key = AdapterKey(address);
    if (s.records.find(key) == s.records.end()) {
        _CACHE_STATE record;
        record.cachingOn = s.deviceCachingDefault;
        record.generation = ++s.lastGeneration;
        s.records.emplace(key, std::move(record));
    }
}
} // namespace

void AddDevice(const Address& address) {
    State& s = state();
    Lock lock(s.mutex);
    AddDeviceLocked(s, address);
}

void DropDeviceEntries(const Address& address) {
    State& s = state();
    Lock lock(s.mutex);
    DropEverywhere(s, BaseId(address));
}

void NoteStateChange(const Address& address) {
    DropForStateChange(BaseId(address));
}

void NoteBusRescan(const Address& address) {
    State& s = state();
    Lock lock(s.mutex);
    if (PassRecords* pass = ThisPass(s, false)) {
        const std::string base = BaseId(address);
        for (auto& record : pass->records) {
            if (OfBaseId(record.first, base)) {
                record.second.volumesDone = false;
                record.second.volumeAddresses = AddressList();
                // An OS walk of the adapter that was on its way is not stored.
                record.second.generation = ++s.lastGeneration;
            }
        }
    }
}

// ---- keys -------------------------------------------------------------------

unsigned long long BmicKey(const Cmd::BmicRequest& request) {
    return static_cast<unsigned long long>(request.opcode) |
           static_cast<unsigned long long>(request.requestWord) << 8 |
           static_cast<unsigned long long>(request.requestByte1) << 40 |
           static_cast<unsigned long long>(request.requestByte2) << 48;
}

_SCSI_KEY ScsiKey(const Address& address, const std::uint8_t* cdb, std::uint8_t cdbLength) {
    _SCSI_KEY key;
    std::memset(key.bytes, 0, sizeof key.bytes);
    key.bytes[0] = 0x53;
    std::uint8_t protocolAddress[8] = {};
    Interface::SysMod::GetAddressBytes(address, protocolAddress);
    std::memcpy(key.bytes + 1, protocolAddress, 8);
    // What the send reads to find the target: the protocol, the whole
    // protocol address ("BMIC:" and a drive number, a bus, target and LUN, a
    // CSMI phy), the kind and the parent's address (an expander is reached
    // through its parent's LUN). The adapter is the record's.
    using namespace Interface::SysMod;
    for (std::size_t line :
         {kLineProtocol, kLineProtocolAddress, kLineDeviceKind, kLineParentProtocolAddress}) {
        key.target += AddressLineView(address, line);
        key.target += "\r\n";
    }
    const std::size_t length = std::min<std::size_t>(cdbLength, 16);
    if (cdb != nullptr && length != 0) {
        std::memcpy(key.bytes + 9, cdb, length);
    }
    std::uint8_t* c = key.bytes + 9;
    switch (cdbLength) {
    case 6:
        c[4] = 0;
        break;
    case 10:
        c[7] = c[8] = 0;
        break;
    case 12:
        c[6] = c[7] = c[8] = c[9] = 0;
        break;
    case 16:
        c[10] = c[11] = c[12] = c[13] = 0;
        break;
    default:
        break;
    }
    return key;
}

// ---- sends --------------------------------------------------------------------

namespace {

// The cached road shared by the BMIC and SCSI fronts. `hit` tells whether a
// remembered answer may stand for the request (exactly the same ask, for a
// pass's memory); `fill` remembers the answer, given the sense room the
// request offered before the send.
template <class Key, class Entry, class Request, class MapOf, class Hit, class Fill, class OsSend>
bool CachedSend(const Address& address, Request& request, bool isRead, bool bypass, bool noStore,
                const Key& key, MapOf mapOf, Hit hit, Fill fill, OsSend osSend) {
    State& s = state();
    const std::string base = BaseId(address);
    const std::string adapter = AdapterKey(address);
    std::uint64_t generation = 0;
    bool pass = false;
    {
        Lock lock(s.mutex);
        Found found;
        if (!isRead) {
            DropEverywhere(s, base);
        } else if (!bypass) {
            found = RecordFor(s, adapter, !noStore);
        }
        if (found.record != nullptr) {
            auto& reads = mapOf(*found.record);
            auto it = reads.find(key);
            if (it != reads.end() && hit(it->second, request, found.pass)) {
                Replay(it->second, request, found.pass);
                return true;
            }
            generation = found.record->generation;
            pass = found.pass;
        } else {
            // Nothing to remember for this send.
            noStore = true;
        }
    }
    const std::uint32_t senseRoom = request.senseLength;
    const std::uint32_t dataLength = request.dataLength;
    bool sent = osSend();
    if (isRead) {
        sent = SendReadAgainAfterDeferredError(request, dataLength, senseRoom, sent, osSend);
    } else {
        DropForStateChange(base);
    }
    if (!sent || noStore || IsTransient(request.scsiStatus, request.sense, request.senseLength)) {
        return sent;
    }
    Lock lock(s.mutex);
    const Found found = RecordFor(s, adapter, false);
    if (found.record != nullptr && found.pass == pass && found.record->generation == generation) {
        Entry entry;
        fill(entry, request, senseRoom);
        mapOf(*found.record)[key] = std::move(entry);
    }
    return true;
}

template <class Entry, class Request>
void FillCommon(Entry& e, const Request& q, std::uint32_t senseRoom) {
    e.data = Bytes(q.data, q.dataLength);
    e.sense = Bytes(q.sense, q.senseLength);
    e.senseRoom = senseRoom;
    e.lowLevelStatus = q.lowLevelStatus;
    e.scsiStatus = q.scsiStatus;
    e.commandStatus = q.commandStatus;
}

} // namespace

bool SendBMIC(const Address& address, Cmd::BmicRequest& request, bool bypass, bool noStore) {
    return CachedSend<unsigned long long, _BMIC_READ_CACHE>(
        address, request, request.transferKind == 0, bypass, noStore, BmicKey(request),
        [](_CACHE_STATE & r) -> auto& { return r.bmicReads; },
        [](const _BMIC_READ_CACHE& e, const Cmd::BmicRequest& q, bool exact) {
            if (e.transferLengthOverride != q.transferLengthOverride) {
                return false;
            }
            return exact ? e.data.size() == q.dataLength && e.senseRoom == q.senseLength
                         : e.data.size() >= q.dataLength && e.sense.size() == q.senseLength;
        },
        [](_BMIC_READ_CACHE& e, const Cmd::BmicRequest& q, std::uint32_t senseRoom) {
            FillCommon(e, q, senseRoom);
            e.transferLengthOverride = q.transferLengthOverride;
        },
        [&] { return Interface::SysMod::SendBMICCommand(address, &request); });
}

bool SendSCSI(const Address& address, Cmd::ScsiRequest& request, bool bypass, bool noStore) {
    const _SCSI_KEY key = ScsiKey(address, request.cdb, request.cdbLength);
    return CachedSend<_SCSI_KEY, _SCSI_READ_CACHE>(
        address, request, request.transferKind == 0, bypass, noStore, key,
        [](_CACHE_STATE & r) -> auto& { return r.scsiReads; },
        [](const _SCSI_READ_CACHE& e, const Cmd::ScsiRequest& q, bool exact) {
            return exact ? e.data.size() == q.dataLength && e.senseRoom == q.senseLength
                         : e.data.size() >= q.dataLength && e.sense.size() == q.senseLength;
        },
        [](_SCSI_READ_CACHE& e, const Cmd::ScsiRequest& q, std::uint32_t senseRoom) {
            FillCommon(e, q, senseRoom);
        },
        [&] { return Interface::SysMod::SendSCSICommand(address, &request); });
}

// The uncached sends still drop the adapter's memory before a command that
// may change what the adapter's devices answer.

bool SendATA(const Address& address, Cmd::ATARequest& request) {
    auto send = [&] { return Interface::SysMod::SendATACommand(address, &request); };
    return request.transferKind != 0 ? SendStateChange(address, send) : send();
}

bool SendCSMI(const Address& address, Cmd::CsmiRequest& request) {
    return SendStateChange(address,
                           [&] { return Interface::SysMod::SendCSMICommand(address, &request); });
}

bool SendNVME(const Address& address, Cmd::NvmeRequest& request) {
    auto send = [&] { return Interface::SysMod::SendNVMECommand(address, &request); };
    return request.transferKind != 0 ? SendStateChange(address, send) : send();
}

bool SendSMP(const Address& address, Cmd::SmpRequest& request) {
    auto send = [&] { return Interface::SysMod::SendSMPCommand(address, &request); };
    // SMP functions from 0x80 up configure the expander.
    return request.function >= 0x80 ? SendStateChange(address, send) : send();
}

bool SendLogicalIO(const Address& address, Cmd::LogicalIORequest& request) {
    auto send = [&] { return Interface::SysMod::SendLogicalIO(address, &request); };
    return request.transferKind != 0 ? SendStateChange(address, send) : send();
}

// ---- discoveries --------------------------------------------------------------

namespace {

// Runs a per-adapter discovery once into the record that answers for the
// adapter (the cache's, or the running pass's) and hands the caller a copy;
// with neither, straight into the caller's outputs. The discovery itself runs
// without the mutex.
template <class Done, class Copy, class Run>
void CachedDiscovery(const Address& address, Done done, Copy copyOut, Run run) {
    State& s = state();
    const std::string adapter = AdapterKey(address);
    std::uint64_t generation = 0;
    bool pass = false;
    {
        Lock lock(s.mutex);
        const Found found = RecordFor(s, adapter, true);
        if (found.record == nullptr) {
            generation = ~0ull;
        } else if (done(*found.record)) {
            copyOut(*found.record, false);
            return;
        } else {
            generation = found.record->generation;
            pass = found.pass;
        }
    }
    run();
    if (generation == ~0ull) {
        return;
    }
    Lock lock(s.mutex);
    const Found found = RecordFor(s, adapter, false);
    if (found.record != nullptr && found.pass == pass && found.record->generation == generation) {
        copyOut(*found.record, true);
    }
}

} // namespace

void DiscoverStorageAdapters(AddressList& controllers, AddressList& csmiAdapters,
                             AddressList& nvmeAdapters, AddressList& others,
                             AdapterPredicate& predicate) {
    State& s = state();
    auto run = [&](AddressList& a, AddressList& b, AddressList& c, AddressList& d) {
        Interface::SysMod::Discovery::DiscoverStorageAdapters(a, b, c, d, predicate);
    };
    bool enabled = false;
    bool needRun = false;
    bool inPass = false;
    {
        Lock lock(s.mutex);
        enabled = s.enabled;
        needRun = enabled && !s.adapters.done;
        if (!enabled) {
            // Within a re-enumeration the walk runs once for the pass.
            if (PassRecords* pass = ThisPass(s, true)) {
                inPass = true;
                if (pass->adapters.done) {
                    controllers = pass->adapters.lists[0];
                    csmiAdapters = pass->adapters.lists[1];
                    nvmeAdapters = pass->adapters.lists[2];
                    others = pass->adapters.lists[3];
                    return;
                }
            }
        }
    }
    if (!enabled && !inPass) {
        run(controllers, csmiAdapters, nvmeAdapters, others);
        return;
    }
    if (!enabled) {
        AdapterResult fresh;
        run(fresh.lists[0], fresh.lists[1], fresh.lists[2], fresh.lists[3]);
        fresh.done = true;
        controllers = fresh.lists[0];
        csmiAdapters = fresh.lists[1];
        nvmeAdapters = fresh.lists[2];
        others = fresh.lists[3];
        Lock lock(s.mutex);
        if (PassRecords* pass = ThisPass(s, false)) {
            pass->adapters = fresh;
        }
        return;
    }
    if (needRun) {
        AdapterResult fresh;
        run(fresh.lists[0], fresh.lists[1], fresh.lists[2], fresh.lists[3]);
        Lock lock(s.mutex);
        if (!s.adapters.done) {
            s.adapters = fresh;
            s.adapters.done = true;
            if (s.enabled) {
                for (const std::string& address : s.adapters.lists[0]) {
                    AddDeviceLocked(s, address);
                }
            }
        }
    }
    Lock lock(s.mutex);
    controllers = s.adapters.lists[0];
    csmiAdapters = s.adapters.lists[1];
    nvmeAdapters = s.adapters.lists[2];
    others = s.adapters.lists[3];
}

std::shared_ptr<const DeviceTypeMap> DiscoverUnmaskedPhysicalDevices(const Address& adapter) {
    auto found = std::make_shared<DeviceTypeMap>();
    std::shared_ptr<const DeviceTypeMap> out = found;
    CachedDiscovery(
        adapter, [](_CACHE_STATE& r) { return r.unmaskedDevicesDone; },
        [&](_CACHE_STATE& r, bool store) {
            if (store) {
                r.unmaskedDevices = found;
                r.unmaskedDevicesDone = true;
            }
            out = r.unmaskedDevices;
        },
        [&] { Interface::SysMod::DiscoverUnmaskedPhysicalDevices(adapter, *found); });
    return out;
}

void DiscoverLogicalDevices(const Address& controller, AddressList& external,
                            LogicalDriveMap& local) {
    AddressList foundList;
    LogicalDriveMap foundMap;
    bool cached = false;
    CachedDiscovery(
        controller, [](_CACHE_STATE& r) { return r.logicalDevicesDone; },
        [&](_CACHE_STATE& r, bool store) {
            if (store) {
                r.logicalDeviceAddresses = foundList;
                r.logicalDeviceNumbers = foundMap;
                r.logicalDevicesDone = true;
            }
            external = r.logicalDeviceAddresses;
            local = r.logicalDeviceNumbers;
            cached = true;
        },
        [&] { Interface::SysMod::DiscoverCISSLogicalDevices(controller, foundList, foundMap); });
    if (!cached) {
        external = foundList;
        local = foundMap;
    }
}

void GetStorageVolumes(const Address& adapter, AddressList& out) {
    AddressList found;
    bool cached = false;
    CachedDiscovery(
        adapter, [](_CACHE_STATE& r) { return r.volumesDone; },
        [&](_CACHE_STATE& r, bool store) {
            if (store) {
                r.volumeAddresses = found;
                r.volumesDone = true;
            }
            out = r.volumeAddresses;
            cached = true;
        },
        [&] { Interface::SysMod::DiscoverAdapterDisks(adapter, found); });
    if (!cached) {
        out = found;
    }
}

void DiscoverDevicesOfType(const Address& address, std::uint16_t type, AddressList& out) {
    Interface::SysMod::DiscoverDevicesOfType(address, type, out);
}

bool FindLogicalDevice(const Address& controller, std::uint16_t number, LogicalDriveMap& local) {
    if (local.Find(number) != local.End()) {
        return false;
    }
    return Interface::SysMod::AddLogicalDriveAddress(controller, number, local) != 0;
}

bool AddPlaceholderDeviceAddress(const Address& adapter, std::uint16_t number,
                                 AddressList& addresses) {
    return Interface::SysMod::AddPlaceholderDeviceAddress(adapter, number, addresses);
}

void ResetForTesting() {
    State& s = state();
    Lock lock(s.mutex);
    s.enabled = false;
    s.deviceCachingDefault = false;
    s.records = RecordMap();
    s.adapters = AdapterResult();
}

} // namespace CommandCache
