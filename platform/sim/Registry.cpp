/*
 * Simulates the Windows registry calls on top of the machine file's registry section. Each opened
 * key is a heap object that holds its normalised path and is registered in a mutex-guarded set, so
 * every call first turns its handle into a path. The five predefined roots map to short names, and
 * any other handle must be in the set. Opening checks both the loaded section and the keys that
 * simulated calls have created. Creating records new paths in the shared PnP state. Values and
 * subkey names are read from the loaded section only. Closing a predefined root succeeds and does
 * nothing; closing an opened key unregisters it and frees it.
 */
#include "platform/Registry.h"

#include "platform/WideText.h"
#include "platform/sim/Utf16Text.h"
#include "sim/PnpModel.h"
#include "sim/RegistrySection.h"

#include <cstring>
#include <mutex>
#include <set>

namespace platform {

// An open key of the simulated registry: the key's full path, root first,
// in the comparable form (upper case, "\" separated).
struct RegKeyObject {
    std::string path;
};

namespace {

using simtext::upperAscii;

// Guards registryHandles. keyPath reads key->path while holding this lock, so a concurrent
// regCloseKey cannot free the object during the read.
std::mutex handlesMutex;
std::set<RegKeyObject*> registryHandles;

using sim::RegistrySection;

// Returns empty for every handle that is not one of the five roots, and callers treat that as "not
// a root".
std::string predefinedName(RegKey key) {
    if (key == regLocalMachine())
        return "HKLM";
    if (key == regCurrentUser())
        return "HKCU";
    if (key == regClassesRoot())
        return "HKCR";
    if (key == regUsers())
        return "HKU";
    if (key == regCurrentConfig())
        return "HKCC";
    return std::string();
}

// The path of an open key, or empty for a handle that is not one.
std::string keyPath(RegKey key) {
    std::string root = predefinedName(key);
    if (!root.empty())
        return root;
    std::lock_guard<std::mutex> g(handlesMutex);
    // The set is checked before the pointer is dereferenced, so a handle that was never issued, or
    // is already closed, is rejected without being read.
    return registryHandles.count(key) ? key->path : std::string();
}

// The path of a key below an open key; false for a handle that is not one.
bool subKeyPath(RegKey key, const std::u16string& subKey, std::string& path) {
    const std::string parent = keyPath(key);
    if (parent.empty())
        return false;
    const std::string sub = RegistrySection::normalise(platform::wideToUtf8(subKey));
    // An empty subkey gives the parent's own path, so opening "" below HKLM returns a new handle
    // to "HKLM".
    path = sub.empty() ? parent : parent + "\\" + sub;
    return true;
}

RegKey newHandle(const std::string& path) {
    auto* k = new RegKeyObject{path};
    std::lock_guard<std::mutex> g(handlesMutex);
    registryHandles.insert(k);
    return k;
}

const RegistrySection& registry() {
    return sim::Machine::instance().model<RegistrySection>();
}

} // namespace

// Even for a local machine the result is a fresh handle that names the root, not the predefined
// handle itself, so it must go through regCloseKey.
int32_t regConnectRegistry(const std::u16string& machine, RegKey root, RegKey& result) {
    result = nullptr;
    if (!machine.empty())
        return kErrorBadNetPath; // the simulated machine has no network
    std::string name = predefinedName(root);
    if (name.empty())
        return kErrorInvalidHandle;
    result = newHandle(name);
    return kErrorSuccess;
}

int32_t regOpenKey(RegKey key, const std::u16string& subKey, uint32_t, RegKey& result) {
    result = nullptr;
    std::string path;
    if (!subKeyPath(key, subKey, path))
        return kErrorInvalidHandle;
    // Keys that simulated calls created since the load exist as well.
    if (!registry().keyExists(path) && !sim::pnp::createdKeyExists(path))
        return kErrorFileNotFound;
    result = newHandle(path);
    return kErrorSuccess;
}

int32_t regCreateKey(RegKey key, const std::u16string& subKey, uint32_t, RegKey& result) {
    result = nullptr;
    std::string path;
    if (!subKeyPath(key, subKey, path))
        return kErrorInvalidHandle;
    {
        // The existence check and the append happen under one lock, so two concurrent creates of
        // the same path record it only once.
        sim::pnp::StateLock g;
        if (!registry().keyExists(path) && !sim::pnp::createdKeyExists(path))
            sim::pnp::state().createdKeys.push_back(path);
    }
    result = newHandle(path);
    return kErrorSuccess;
}

// Follows the usual size protocol. With null data only the needed size is returned. If the buffer
// is too small, the needed size comes back with kErrorMoreData. Example: a 12-byte value and size
// 8 give size 12 and kErrorMoreData.
int32_t regQueryValue(RegKey key, const std::u16string& valueName, uint32_t& type, void* data,
                      uint32_t& size) {
    std::string path = keyPath(key);
    if (path.empty())
        return kErrorInvalidHandle;
    const RegistrySection::Values* values = registry().values(path);
    if (!values)
        return kErrorFileNotFound;
    // Value names are compared upper-cased, so "version" finds a value stored as "Version".
    auto v = values->find(upperAscii(platform::wideToUtf8(valueName)));
    if (v == values->end())
        return kErrorFileNotFound;
    const auto& value = v->second;
    type = value.type;
    const auto needed = static_cast<uint32_t>(value.data.size());
    if (!data) {
        size = needed;
        return kErrorSuccess;
    }
    if (size < needed) {
        size = needed;
        return kErrorMoreData;
    }
    if (needed)
        std::memcpy(data, value.data.data(), needed);
    size = needed;
    return kErrorSuccess;
}

int32_t regEnumKey(RegKey key, uint32_t index, std::u16string& name) {
    name.clear();
    std::string path = keyPath(key);
    if (path.empty())
        return kErrorInvalidHandle;
    // Only keys of the loaded section are listed here; keys created by simulated calls are not
    // enumerated.
    const std::vector<std::string> names = registry().subKeys(path);
    if (index >= names.size())
        return kErrorNoMoreKeys;
    name = simtext::fromUtf8(names[index]);
    return kErrorSuccess;
}

int32_t regCloseKey(RegKey key) {
    if (!predefinedName(key).empty())
        return kErrorSuccess;
    std::lock_guard<std::mutex> g(handlesMutex);
    // A handle that is not in the set, including one that was already closed, is reported as
    // invalid and never deleted twice.
    if (!registryHandles.erase(key))
        return kErrorInvalidHandle;
    delete key;
    return kErrorSuccess;
}

} // namespace platform
