#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/hal/externalAttributes.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/threads/commonLock.h"
#include "platform/RequestMutex.h"

namespace hal {

// The update manager's property answers (the install state, the current
// version) describe the devices found at load, whatever became of them during
// the run. While one of these lives on a thread, that thread's attribute reads
// answer what the component last knew of a device wherever the tree has no
// value for it (the device stopped answering or left, or the tree is being
// rebuilt), so that a device the tree lost is not taken for one of no kind
// and no version. After a give-up they answer only what was last known: they
// read nothing a let-go thread may be changing, the tree and the device's
// kind included, and send no device request.
class PropertyReads {
public:
    PropertyReads() { ++depth; }
    ~PropertyReads() { --depth; }
    PropertyReads(const PropertyReads&) = delete;
    PropertyReads& operator=(const PropertyReads&) = delete;

    static bool active() { return depth != 0; }

private:
    static inline thread_local unsigned depth = 0;
};

// The process-wide storage API: an implementation (the storage library
// binding) plus a cache of attribute values per device, and the attributes the
// library does not publish, computed from device commands.
//
// The engine reads the same attributes many times (every kind test reads
// AttrType, every filter reads status and firmware), and the computed ones
// cost device commands, so a non-empty value is read once per device until
// that device is refreshed or re-enumerated. An empty value is never cached as
// an answer: the next read asks again.
//
// Every operation that touches the cache holds the object's recursive lock,
// but never across a device request: a computed attribute is fetched into a
// copy of the device's entry with the lock let go, and the copy's values are
// taken into the cache afterwards, unless a refresh or re-enumeration began
// or ended meanwhile; a refresh or re-enumeration empties the cache before
// and after the library's, which runs without the lock. A thread that the
// task pool gave up on inside a device request thus keeps no other thread
// from reading attributes. The fetchers read other attributes through
// getAttribute on the same thread.
//
// While a thread that the task pool let go has not ended, a device request
// may wait behind it (or fail at once, platform::RequestMutex): a computed
// attribute is then not fetched but answered from what the component last
// knew of the device (the last value read, or read back after a flash),
// which a refresh or re-enumeration does not forget. The update manager's
// property answers (PropertyReads) after a give-up go further: they read
// nothing but what was last known.
template <class Impl> class StorageApiExtension : public Impl {
public:
    CP_DECLARE_EXCEPTION(InvalidAttributeIdentiferException, RuntimeExceptionBase,
                         "Invalid/uninitialized attribute identifier");

    // Attribute text to value text, per device id.
    using DeviceCache = std::map<std::string, std::string>;
    using Cache = std::map<std::string, DeviceCache>;

    ~StorageApiExtension() override = default;

    // The instance, created on first use. A creation that throws leaves no
    // instance; the next call tries again. Not guarded: the first call comes
    // before any other thread uses the storage API.
    static StorageApiExtension* getInstance();
    static bool exists();
    // Deletes the instance (through the virtual destructor); the next use
    // creates a new one.
    static void deleteInstance();
    // Forgets the instance without deleting it and returns it; the next use
    // creates a new one.
    static StorageApiExtension* releaseInstance();

    // The full clears empty the whole cache, the per-device ones empty that
    // device's entry (keeping it), before the implementation runs.
    void refreshAll() override;
    void refresh(const std::string& deviceId) override;
    void reenumerateAll() override;
    void reenumerate(const std::string& deviceId) override;

    // The cached value, or on a miss the value fetched and cached; inside
    // PropertyReads, what was last known where that is empty (and after a
    // give-up, only what was last known). Throws
    // InvalidAttributeIdentiferException for an empty attribute text (an
    // identifier that was never bound).
    std::string getAttribute(const std::string& deviceId, const std::string& attribute) override;
    // Also forgets the drive's cached firmware, so that the next read takes
    // the revision read back.
    void keepReadBackFirmware(const std::string& deviceId, const std::string& revision) override;

    // One line per cached attribute, "[id][attribute]" padded to the longest,
    // " => " and the value; lines in byte order, no newline after the last.
    virtual void dumpAttributes(std::string& listing);
    // Five lines: devices, attributes, bytes of values, hits, misses.
    virtual std::string getCacheStatistics();

protected:
    StorageApiExtension() = default;

private:
    // getAttribute without the property readers' fall-back.
    std::string readAttribute(const std::string& deviceId, const std::string& attribute);
    void fetchType(const std::string& deviceId);

    // Empties the whole cache (all) or the device's entry, and counts a
    // change of the tree. The caller holds the lock.
    void forget(const std::string* deviceId);

    // Takes a value read into what the component last knew (an empty one
    // changes nothing). The caller holds the lock.
    void remember(const std::string& deviceId, const std::string& attribute,
                  const std::string& value);
    // The value last known, empty when none. The caller holds the lock.
    std::string lastKnownValue(const std::string& deviceId, const std::string& attribute) const;

    std::uint32_t hits = 0;
    std::uint32_t misses = 0;
    bool cacheEnabled = true;
    Cache cache;
    // Every non-empty value read or read back, per device; never emptied.
    Cache lastKnown;
    // Counts the refreshes and re-enumerations begun and ended: a fetch that
    // saw another count at its end may have read a tree that changed.
    std::uint64_t treeChanges = 0;

    static StorageApiExtension* instance;
};

template <class Impl> StorageApiExtension<Impl>* StorageApiExtension<Impl>::instance = nullptr;

template <class Impl> StorageApiExtension<Impl>* StorageApiExtension<Impl>::getInstance() {
    if (instance == nullptr) {
        // A throwing constructor frees the allocation; the pointer stays null.
        instance = new StorageApiExtension();
    }
    return instance;
}

template <class Impl> bool StorageApiExtension<Impl>::exists() {
    return instance != nullptr;
}

template <class Impl> StorageApiExtension<Impl>* StorageApiExtension<Impl>::releaseInstance() {
    StorageApiExtension* released = instance;
    instance = nullptr;
    return released;
}

template <class Impl> void StorageApiExtension<Impl>::deleteInstance() {
    StorageApiExtension* doomed = instance;
    instance = nullptr;
    delete doomed;
}

template <class Impl> void StorageApiExtension<Impl>::forget(const std::string* deviceId) {
    if (deviceId == nullptr) {
        cache.clear();
    } else {
        cache[*deviceId].clear();
    }
    ++treeChanges;
}

// The library's refresh and re-enumeration send device requests: they run
// without the lock, the cache emptied before (so that nothing read before is
// taken for the new tree) and after (so that nothing read from the tree while
// it changed stays).
template <class Impl> void StorageApiExtension<Impl>::refreshAll() {
    for (CommonLock lock(this, true); lock.once; lock.once = 0) {
        forget(nullptr);
    }
    Impl::refreshAll();
    for (CommonLock lock(this, true); lock.once; lock.once = 0) {
        forget(nullptr);
    }
}

template <class Impl> void StorageApiExtension<Impl>::refresh(const std::string& deviceId) {
    for (CommonLock lock(this, true); lock.once; lock.once = 0) {
        forget(&deviceId);
    }
    Impl::refresh(deviceId);
    for (CommonLock lock(this, true); lock.once; lock.once = 0) {
        forget(&deviceId);
    }
}

template <class Impl> void StorageApiExtension<Impl>::reenumerateAll() {
    for (CommonLock lock(this, true); lock.once; lock.once = 0) {
        forget(nullptr);
    }
    Impl::reenumerateAll();
    for (CommonLock lock(this, true); lock.once; lock.once = 0) {
        forget(nullptr);
    }
}

template <class Impl> void StorageApiExtension<Impl>::reenumerate(const std::string& deviceId) {
    for (CommonLock lock(this, true); lock.once; lock.once = 0) {
        forget(&deviceId);
    }
    Impl::reenumerate(deviceId);
    for (CommonLock lock(this, true); lock.once; lock.once = 0) {
        forget(&deviceId);
    }
}

template <class Impl>
std::string StorageApiExtension<Impl>::getAttribute(const std::string& deviceId,
                                                    const std::string& attribute) {
    if (!PropertyReads::active() || attribute.empty()) {
        return readAttribute(deviceId, attribute);
    }
    if (platform::anyThreadLetGo()) {
        CommonLock lock(this, true);
        return lastKnownValue(deviceId, attribute);
    }
    const std::string value = readAttribute(deviceId, attribute);
    if (!value.empty()) {
        return value;
    }
    CommonLock lock(this, true);
    return lastKnownValue(deviceId, attribute);
}

template <class Impl>
std::string StorageApiExtension<Impl>::readAttribute(const std::string& deviceId,
                                                     const std::string& attribute) {
    // A computed attribute's fetch sends device requests: it works on a copy
    // of the device's entry, with the lock let go.
    DeviceCache fetched;
    std::uint64_t changesBefore = 0;
    for (CommonLock lock(this, true); lock.once; lock.once = 0) {
        if (attribute.empty()) {
            InvalidAttributeIdentiferException error("os_common/hal/storageApiExtension", __LINE__);
            std::string unbound;
            for (const auto& entry : this->getSymbolTable()) {
                if (entry.second.empty()) {
                    unbound += (unbound.empty() ? "" : ",") + entry.first;
                }
            }
            throw error << "Attribute uninitialized. May have asked for: " << unbound;
        }
        DeviceCache& deviceCache = cache[deviceId];
        const std::string& value = deviceCache[attribute];
        if (cacheEnabled && !value.empty()) {
            ++hits;
            return value;
        }
        ++misses;
        if (attribute == this->AttrType) {
            fetchType(deviceId);
            remember(deviceId, attribute, deviceCache[attribute]);
            return deviceCache[attribute];
        }
        const bool external = this->isExternalAttribute(attribute);
        if (platform::anyThreadLetGo()) {
            // A device request could wait behind the thread let go; even the
            // tree is read only for what was never read before.
            const std::string known = lastKnownValue(deviceId, attribute);
            if (!known.empty() || external) {
                return known;
            }
        }
        if (!external) {
            // A read of the library's tree: no device request.
            deviceCache[attribute] = Impl::getAttribute(deviceId, attribute);
            remember(deviceId, attribute, deviceCache[attribute]);
            return deviceCache[attribute];
        }
        fetched = deviceCache;
        changesBefore = treeChanges;
    }
    ExternalAttributeFetcher fetcher(*this, deviceId, fetched,
                                     [this](const std::string& id, const std::string& name) {
                                         return Impl::getAttribute(id, name);
                                     });
    fetcher.fetch(attribute);
    for (CommonLock lock(this, true); lock.once; lock.once = 0) {
        if (treeChanges == changesBefore) {
            DeviceCache& deviceCache = cache[deviceId];
            for (const auto& entry : fetched) {
                if (!entry.second.empty()) {
                    deviceCache[entry.first] = entry.second;
                }
            }
        }
        // Read from the device either way: the latest the component knows.
        for (const auto& entry : fetched) {
            remember(deviceId, entry.first, entry.second);
        }
    }
    return fetched[attribute];
}

template <class Impl>
void StorageApiExtension<Impl>::remember(const std::string& deviceId, const std::string& attribute,
                                         const std::string& value) {
    if (!value.empty()) {
        lastKnown[deviceId][attribute] = value;
    }
}

template <class Impl>
std::string StorageApiExtension<Impl>::lastKnownValue(const std::string& deviceId,
                                                      const std::string& attribute) const {
    const auto device = lastKnown.find(deviceId);
    if (device == lastKnown.end()) {
        return std::string();
    }
    const auto value = device->second.find(attribute);
    return value == device->second.end() ? std::string() : value->second;
}

template <class Impl>
void StorageApiExtension<Impl>::keepReadBackFirmware(const std::string& deviceId,
                                                     const std::string& revision) {
    CommonLock lock(this, true);
    if (revision.empty()) {
        return;
    }
    Impl::keepReadBackFirmware(deviceId, revision);
    remember(deviceId, this->PhysicalDriveAttrFirmware, revision);
    const auto found = cache.find(deviceId);
    if (found != cache.end()) {
        found->second.erase(this->PhysicalDriveAttrFirmware);
    }
}

template <class Impl> void StorageApiExtension<Impl>::fetchType(const std::string& deviceId) {
    const std::string type = Impl::getAttribute(deviceId, this->AttrType);
    cache[deviceId][this->AttrType] = type;
    if (type.empty() || type != this->HbaAttrNameType) {
        return;
    }
    // Host bus adapters come in three kinds that the device tree tells apart.
    const std::string adapterType = getAttribute(deviceId, this->HbaAttrAdapterType);
    std::string kind = this->HbaAttrAdapterTypeValueGeneric;
    if (adapterType == this->HbaAttrAdapterTypeValueCsmi) {
        kind = this->HbaAttrAdapterTypeValueCsmi;
    } else if (adapterType == this->HbaAttrAdapterTypeValueNVMe) {
        kind = this->HbaAttrAdapterTypeValueNVMe;
    }
    cache[deviceId][this->AttrType] = kind;
}

template <class Impl> void StorageApiExtension<Impl>::dumpAttributes(std::string& listing) {
    // The worker thread may fill the cache meanwhile; the lock is recursive,
    // so a caller that holds it already loses nothing.
    CommonLock lock(this, true);
    listing.clear();
    std::size_t width = 0;
    for (const auto& device : cache) {
        for (const auto& attribute : device.second) {
            width = std::max(width, device.first.size() + attribute.first.size() + 4);
        }
    }
    std::vector<std::string> lines;
    for (const auto& device : cache) {
        for (const auto& attribute : device.second) {
            std::string line = "[" + device.first + "][" + attribute.first + "]";
            line.resize(width, ' ');
            lines.push_back(line + " => " + attribute.second);
        }
    }
    std::sort(lines.begin(), lines.end());
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index != 0) {
            listing += "\n";
        }
        listing += lines[index];
    }
}

template <class Impl> std::string StorageApiExtension<Impl>::getCacheStatistics() {
    CommonLock lock(this, true);
    std::uint32_t attributes = 0;
    std::uint32_t bytes = 0;
    for (const auto& device : cache) {
        for (const auto& attribute : device.second) {
            ++attributes;
            bytes += static_cast<std::uint32_t>(attribute.second.size());
        }
    }
    return "Devices with cached attributes: " + std::to_string(cache.size()) + "\n" +
           "Total cached attributes:        " + std::to_string(attributes) + "\n" +
           "Total cache size (B):           " + std::to_string(bytes) + "\n" +
           "Cache hits:                     " + std::to_string(hits) + "\n" +
           "Cache misses:                   " + std::to_string(misses) + "\n";
}

// The one the engine uses, built once in the library.
extern template class StorageApiExtension<StorageApiQuor>;

} // namespace hal
