#include "platform/Registry.h"

#include "platform/sim/Utf16Text.h"
#include "sim/Machine.h"
#include "sim/PnpModel.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace platform {

// An open key of the simulated registry: the key's full path, root first,
// in the comparable form (upper case, "\" separated).
struct RegKeyObject {
    std::string path;
};

namespace {

using simtext::upperAscii;

struct Value {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};
using Values = std::map<std::string, Value>; // by upper-case value name
using Keys = std::map<std::string, Values>;  // by comparable key path

std::mutex handlesMutex;
std::set<RegKeyObject*> handles;

[[noreturn]] void bad(const std::string& what) {
    throw sim::MachineError("simulated machine file '" + sim::Machine::instance().path() +
                            "': " + what);
}

std::string normalise(const std::string& path) {
    std::string out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = path.find('\\', i);
        if (end == std::string::npos)
            end = path.size();
        if (end > i) {
            if (!out.empty())
                out += '\\';
            out += upperAscii(path.substr(i, end - i));
        }
        i = end + 1;
    }
    return out;
}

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
    return handles.count(key) ? key->path : std::string();
}

RegKey newHandle(const std::string& path) {
    auto* k = new RegKeyObject{path};
    std::lock_guard<std::mutex> g(handlesMutex);
    handles.insert(k);
    return k;
}

std::string machineKeyPath(const std::string& written) {
    static const std::pair<const char*, const char*> roots[] = {
        {"HKEY_LOCAL_MACHINE", "HKLM"},  {"HKLM", "HKLM"},
        {"HKEY_CURRENT_USER", "HKCU"},   {"HKCU", "HKCU"},
        {"HKEY_CLASSES_ROOT", "HKCR"},   {"HKCR", "HKCR"},
        {"HKEY_USERS", "HKU"},           {"HKU", "HKU"},
        {"HKEY_CURRENT_CONFIG", "HKCC"}, {"HKCC", "HKCC"}};
    std::string n = normalise(written);
    std::string first = n.substr(0, n.find('\\'));
    for (const auto& r : roots)
        if (first == r.first)
            return r.second + n.substr(first.size());
    bad("registry key '" + written + "' must begin with a root key such as HKEY_LOCAL_MACHINE");
}

Value textValue(uint32_t type, const std::string& text) {
    Value v;
    v.type = type;
    std::u16string t = simtext::fromUtf8(text);
    for (char16_t c : t) {
        v.data.push_back(static_cast<uint8_t>(c & 0xFF));
        v.data.push_back(static_cast<uint8_t>(c >> 8));
    }
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

Value numberValue(uint32_t type, uint64_t n) {
    Value v;
    v.type = type;
    for (int i = 0; i < (type == kRegQword ? 8 : 4); ++i)
        v.data.push_back(static_cast<uint8_t>(n >> (8 * i)));
    return v;
}

Value parseValue(const nlohmann::json& j, const std::string& where) {
    if (j.is_number_unsigned() && j.get<uint64_t>() <= 0xFFFFFFFFull)
        return numberValue(kRegDword, j.get<uint64_t>());
    if (j.is_string())
        return textValue(kRegSz, j.get<std::string>());
    if (!j.is_object() || !j.contains("type") || !j.contains("data") || !j["type"].is_string())
        bad("registry value " + where +
            " must be a number (REG_DWORD), a text (REG_SZ) or {\"type\", \"data\"}");
    const std::string type = j["type"].get<std::string>();
    const auto& data = j["data"];
    if ((type == "REG_SZ" || type == "REG_EXPAND_SZ") && data.is_string())
        return textValue(type == "REG_SZ" ? kRegSz : kRegExpandSz, data.get<std::string>());
    if (type == "REG_DWORD" && data.is_number_unsigned() && data.get<uint64_t>() <= 0xFFFFFFFFull)
        return numberValue(kRegDword, data.get<uint64_t>());
    if (type == "REG_QWORD" && data.is_number_unsigned())
        return numberValue(kRegQword, data.get<uint64_t>());
    if (type == "REG_MULTI_SZ" && data.is_array()) {
        Value v;
        v.type = kRegMultiSz;
        for (const auto& s : data) {
            if (!s.is_string())
                bad("registry value " + where + ": REG_MULTI_SZ data must be texts");
            Value one = textValue(kRegSz, s.get<std::string>());
            v.data.insert(v.data.end(), one.data.begin(), one.data.end());
        }
        v.data.push_back(0);
        v.data.push_back(0);
        return v;
    }
    if (type == "REG_BINARY" && data.is_string()) {
        Value v;
        v.type = kRegBinary;
        std::string hex;
        for (char c : data.get<std::string>())
            if (c != ' ')
                hex += c;
        if (hex.size() % 2 != 0 ||
            hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            bad("registry value " + where + ": REG_BINARY data must be hexadecimal bytes");
        for (size_t i = 0; i < hex.size(); i += 2)
            v.data.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        return v;
    }
    bad("registry value " + where + " has an unknown type or data of the wrong kind");
}

uint32_t serviceStartType(const nlohmann::json& s) {
    auto it = s.find("startType");
    if (it == s.end())
        return 3;
    if (it->is_number_unsigned() && it->get<uint64_t>() <= 0xFFFFFFFFull)
        return static_cast<uint32_t>(it->get<uint64_t>());
    static const std::pair<const char*, uint32_t> names[] = {
        {"boot", 0}, {"system", 1}, {"auto", 2}, {"demand", 3}, {"disabled", 4}};
    if (it->is_string())
        for (const auto& n : names)
            if (it->get<std::string>() == n.first)
                return n.second;
    bad("services startType must be boot, system, auto, demand, disabled or a number");
}

uint32_t serviceType(const nlohmann::json& s) {
    auto it = s.find("type");
    if (it == s.end())
        return 0x10;
    if (it->is_number_unsigned() && it->get<uint64_t>() <= 0xFFFFFFFFull)
        return static_cast<uint32_t>(it->get<uint64_t>());
    static const std::pair<const char*, uint32_t> names[] = {
        {"kernelDriver", 1}, {"fileSystemDriver", 2}, {"ownProcess", 0x10}, {"shareProcess", 0x20}};
    if (it->is_string())
        for (const auto& n : names)
            if (it->get<std::string>() == n.first)
                return n.second;
    bad("services type must be kernelDriver, fileSystemDriver, ownProcess, shareProcess or a "
        "number");
}

// The whole simulated registry: the keys every Windows has, the keys of the
// listed services and of the pre-installation environment, then the
// machine file's own keys and values over them.
// A yes/no entry of the machine file; absent: the fallback.
bool flag(const nlohmann::json& entry, const char* key, bool fallback, const std::string& where) {
    auto it = entry.find(key);
    if (it == entry.end())
        return fallback;
    if (!it->is_boolean())
        bad(where + " " + key + " must be true or false");
    return it->get<bool>();
}

Keys buildRegistry() {
    auto& m = sim::Machine::instance();
    std::lock_guard<std::recursive_mutex> g(m.lock());
    Keys keys;
    for (const char* k : {"HKLM\\SOFTWARE", "HKLM\\SYSTEM\\CURRENTCONTROLSET\\CONTROL",
                          "HKLM\\SYSTEM\\CURRENTCONTROLSET\\SERVICES",
                          "HKLM\\SYSTEM\\CURRENTCONTROLSET\\ENUM\\ROOT", "HKCU\\SOFTWARE"})
        keys[k];

    const auto& services = m.section("services");
    if (!services.is_array() && !services.empty())
        bad("section 'services' must be an array");
    for (const auto& s : services) {
        if (!s.is_object() || !s.contains("name") || !s["name"].is_string())
            bad("every services entry must be an object with a name");
        auto& values = keys["HKLM\\SYSTEM\\CURRENTCONTROLSET\\SERVICES\\" +
                            normalise(s["name"].get<std::string>())];
        values["TYPE"] = numberValue(kRegDword, serviceType(s));
        values["START"] = numberValue(kRegDword, serviceStartType(s));
        values["ERRORCONTROL"] = numberValue(kRegDword, 1);
        if (s.contains("imagePath") && s["imagePath"].is_string())
            values["IMAGEPATH"] = textValue(kRegExpandSz, s["imagePath"].get<std::string>());
        if (s.contains("displayName") && s["displayName"].is_string())
            values["DISPLAYNAME"] = textValue(kRegSz, s["displayName"].get<std::string>());
        if (flag(s, "markedForDeletion", false, "services"))
            values["DELETEFLAG"] = numberValue(kRegDword, 1);
    }

    const auto& computer = m.section("computer");
    if (!computer.is_object())
        bad("section 'computer' must be an object");
    if (flag(computer, "preInstallationEnvironment", false, "computer"))
        keys["HKLM\\SYSTEM\\CURRENTCONTROLSET\\CONTROL\\MININT"];

    const auto& registry = m.section("registry");
    if (!registry.is_object())
        bad("section 'registry' must be an object of keys");
    for (auto k = registry.begin(); k != registry.end(); ++k) {
        if (!k->is_object())
            bad("registry key '" + k.key() + "' must be an object of values");
        auto& values = keys[machineKeyPath(k.key())];
        for (auto v = k->begin(); v != k->end(); ++v)
            values[upperAscii(v.key())] = parseValue(*v, "'" + v.key() + "' of '" + k.key() + "'");
    }
    // Keys that simulated calls created since the machine was loaded.
    for (const auto& created : sim::pnp::state().createdKeys)
        keys[created];
    return keys;
}

bool keyExists(const Keys& keys, const std::string& path) {
    if (path.find('\\') == std::string::npos)
        return true; // a root key
    // A key exists when it is listed or holds a listed key. Keys that merely
    // begin with the same text ("A B", "A1" before "A\B") sort between the
    // key and those below it, so every key with that beginning is looked at.
    for (auto it = keys.lower_bound(path);
         it != keys.end() && it->first.compare(0, path.size(), path) == 0; ++it)
        if (it->first.size() == path.size() || it->first[path.size()] == '\\')
            return true;
    return false;
}

} // namespace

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
    std::string parent = keyPath(key);
    if (parent.empty())
        return kErrorInvalidHandle;
    std::string sub = normalise(simtext::toUtf8(subKey));
    std::string path = sub.empty() ? parent : parent + "\\" + sub;
    if (!keyExists(buildRegistry(), path))
        return kErrorFileNotFound;
    result = newHandle(path);
    return kErrorSuccess;
}

int32_t regCreateKey(RegKey key, const std::u16string& subKey, uint32_t, RegKey& result) {
    result = nullptr;
    std::string parent = keyPath(key);
    if (parent.empty())
        return kErrorInvalidHandle;
    std::string sub = normalise(simtext::toUtf8(subKey));
    std::string path = sub.empty() ? parent : parent + "\\" + sub;
    auto& m = sim::Machine::instance();
    std::lock_guard<std::recursive_mutex> g(m.lock());
    if (!keyExists(buildRegistry(), path))
        sim::pnp::state().createdKeys.push_back(path);
    result = newHandle(path);
    return kErrorSuccess;
}

int32_t regQueryValue(RegKey key, const std::u16string& valueName, uint32_t& type, void* data,
                      uint32_t& size) {
    std::string path = keyPath(key);
    if (path.empty())
        return kErrorInvalidHandle;
    Keys keys = buildRegistry();
    auto k = keys.find(path);
    if (k == keys.end())
        return kErrorFileNotFound;
    auto v = k->second.find(upperAscii(simtext::toUtf8(valueName)));
    if (v == k->second.end())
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

int32_t regCloseKey(RegKey key) {
    if (!predefinedName(key).empty())
        return kErrorSuccess;
    std::lock_guard<std::mutex> g(handlesMutex);
    if (!handles.erase(key))
        return kErrorInvalidHandle;
    delete key;
    return kErrorSuccess;
}

} // namespace platform
