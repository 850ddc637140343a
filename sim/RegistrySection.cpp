/*
 * Builds the simulated registry once at load: empty entries for the keys every machine has, a key
 * per listed service with values derived from it, the MININT key for a pre-installation
 * environment, and then the "registry" section's keys and values, which replace any derived value
 * of the same name. Every key path and value name is kept in upper case, so lookups compare
 * without regard to case. keyExists, subKeys and values all answer from one sorted map, and rely
 * on its order to find a key's descendants as one contiguous run.
 */
#include "sim/RegistrySection.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "sim/ComputerSection.h"
#include "sim/ServicesSection.h"
#include "sim/Utf16Text.h"

namespace sim {

const std::size_t RegistrySection::kSlot = registerSection<RegistrySection>();

namespace {

using platform::simtext::upperAscii;

// Registry value types as Windows numbers them.
constexpr std::uint32_t kSz = 1, kExpandSz = 2, kBinary = 3, kDword = 4, kMultiSz = 7, kQword = 11;

// Stores text as UTF-16 little-endian with a two-byte terminator: "A" becomes 41 00 00 00, and an
// empty text just 00 00.
RegistrySection::Value textValue(std::uint32_t type, const std::string& text) {
    RegistrySection::Value v;
    v.type = type;
    for (char16_t c : platform::simtext::fromUtf8(text)) {
        v.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
        v.data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

// Little-endian, eight bytes for REG_QWORD and four for every other type; a DWORD of 0x12345678 is
// stored as 78 56 34 12, and any bits of n above the fourth byte are dropped.
RegistrySection::Value numberValue(std::uint32_t type, std::uint64_t n) {
    RegistrySection::Value v;
    v.type = type;
    for (int i = 0; i < (type == kQword ? 8 : 4); ++i)
        v.data.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    return v;
}

class Decoder {
public:
    explicit Decoder(const SectionSource& s) : source(s) {}

    std::string keyPath(const std::string& written) const {
        static const std::pair<const char*, const char*> roots[] = {
            {"HKEY_LOCAL_MACHINE", "HKLM"},  {"HKLM", "HKLM"},
            {"HKEY_CURRENT_USER", "HKCU"},   {"HKCU", "HKCU"},
            {"HKEY_CLASSES_ROOT", "HKCR"},   {"HKCR", "HKCR"},
            {"HKEY_USERS", "HKU"},           {"HKU", "HKU"},
            {"HKEY_CURRENT_CONFIG", "HKCC"}, {"HKCC", "HKCC"}};
        const std::string n = RegistrySection::normalise(written);
        const std::string first = n.substr(0, n.find('\\'));
        for (const auto& r : roots)
            if (first == r.first)
                return r.second + n.substr(first.size());
        // Reached when the first level is none of the five roots, in either the long or the short
        // spelling.
        source.fail("registry key '" + written +
                    "' must begin with a root key such as HKEY_LOCAL_MACHINE");
    }

    RegistrySection::Value value(const nlohmann::json& j, const std::string& where) const {
        // A bare unsigned number that fits in 32 bits is a REG_DWORD; a larger or negative number
        // falls through to the object check and is refused there, as is any other bare value that
        // is not a text.
        if (j.is_number_unsigned() && j.get<std::uint64_t>() <= 0xFFFFFFFFull)
            return numberValue(kDword, j.get<std::uint64_t>());
        if (j.is_string())
            return textValue(kSz, j.get<std::string>());
        if (!j.is_object() || !j.contains("type") || !j.contains("data") || !j["type"].is_string())
            source.fail("registry value " + where +
                        " must be a number (REG_DWORD), a text (REG_SZ) or {\"type\", \"data\"}");
        const std::string type = j["type"].get<std::string>();
        const auto& data = j["data"];
        if ((type == "REG_SZ" || type == "REG_EXPAND_SZ") && data.is_string())
            return textValue(type == "REG_SZ" ? kSz : kExpandSz, data.get<std::string>());
        if (type == "REG_DWORD" && data.is_number_unsigned() &&
            data.get<std::uint64_t>() <= 0xFFFFFFFFull)
            return numberValue(kDword, data.get<std::uint64_t>());
        if (type == "REG_QWORD" && data.is_number_unsigned())
            return numberValue(kQword, data.get<std::uint64_t>());
        // Each element is encoded like a REG_SZ with its own terminator, and one more two-byte
        // terminator closes the list, so ["a","b"] gives 61 00 00 00 62 00 00 00 00 00 and an
        // empty array gives just 00 00.
        if (type == "REG_MULTI_SZ" && data.is_array()) {
            RegistrySection::Value v;
            v.type = kMultiSz;
            for (const auto& s : data) {
                if (!s.is_string())
                    source.fail("registry value " + where + ": REG_MULTI_SZ data must be texts");
                auto one = textValue(kSz, s.get<std::string>());
                v.data.insert(v.data.end(), one.data.begin(), one.data.end());
            }
            v.data.push_back(0);
            v.data.push_back(0);
            return v;
        }
        // Spaces between digits are ignored and digits of either case are accepted, so "01 ab"
        // yields the two bytes 01 AB; an empty text gives a value with no data.
        if (type == "REG_BINARY" && data.is_string()) {
            RegistrySection::Value v;
            v.type = kBinary;
            std::string hex;
            for (char c : data.get<std::string>())
                if (c != ' ')
                    hex += c;
            if (hex.size() % 2 != 0 ||
                hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                source.fail("registry value " + where +
                            ": REG_BINARY data must be hexadecimal bytes");
            for (std::size_t i = 0; i < hex.size(); i += 2)
                v.data.push_back(
                    static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
            return v;
        }
        // Reached by a known type with data of the wrong kind, by a REG_DWORD above 32 bits, or by
        // an unknown type name.
        source.fail("registry value " + where + " has an unknown type or data of the wrong kind");
    }

private:
    const SectionSource& source;
};

} // namespace

std::string RegistrySection::normalise(const std::string& path) {
    std::string out;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t end = path.find('\\', i);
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

RegistrySection::RegistrySection(const SectionSource& source) {
    Decoder decode(source);
    // keys[k] creates each of these keys with no values, so they exist even when no section lists
    // them.
    for (const char* k : {"HKLM\\SOFTWARE", "HKLM\\SYSTEM\\CURRENTCONTROLSET\\CONTROL",
                          "HKLM\\SYSTEM\\CURRENTCONTROLSET\\SERVICES",
                          "HKLM\\SYSTEM\\CURRENTCONTROLSET\\ENUM\\ROOT", "HKCU\\SOFTWARE"})
        keys[k];

    for (const auto& s : source.machine().model<ServicesSection>().all()) {
        // Two services whose names differ only in case share one key, and the later one overwrites
        // the values it has.
        auto& values = keys["HKLM\\SYSTEM\\CURRENTCONTROLSET\\SERVICES\\" + normalise(s.name)];
        values["TYPE"] = numberValue(kDword, s.type);
        values["START"] = numberValue(kDword, s.startType);
        values["ERRORCONTROL"] = numberValue(kDword, 1);
        if (s.hasImagePath)
            values["IMAGEPATH"] = textValue(kExpandSz, s.imagePath);
        if (s.hasDisplayName)
            values["DISPLAYNAME"] = textValue(kSz, s.displayName);
        if (s.markedForDeletion)
            values["DELETEFLAG"] = numberValue(kDword, 1);
    }

    // MININT is created only as an empty key, which is enough for keyExists to find it.
    if (source.machine().model<ComputerSection>().preInstallationEnvironment)
        keys["HKLM\\SYSTEM\\CURRENTCONTROLSET\\CONTROL\\MININT"];

    // Without a "registry" section the machine has only the keys built above.
    const nlohmann::json* registry = source.node();
    if (!registry)
        return;
    if (!registry->is_object())
        source.fail("section 'registry' must be an object of keys");
    for (auto k = registry->begin(); k != registry->end(); ++k) {
        if (!k->is_object())
            source.fail("registry key '" + k.key() + "' must be an object of values");
        // The key path is mapped to its short root and upper case, and each value name is
        // upper-cased, so a value given here replaces a service-derived value with the same key
        // and name, and two spellings of one key merge.
        auto& values = keys[decode.keyPath(k.key())];
        for (auto v = k->begin(); v != k->end(); ++v)
            values[upperAscii(v.key())] =
                decode.value(*v, "'" + v.key() + "' of '" + k.key() + "'");
    }
}

bool RegistrySection::keyExists(const std::string& path) const {
    // Any path without a separator, the empty path included, counts as a root.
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

std::vector<std::string> RegistrySection::subKeys(const std::string& path) const {
    std::vector<std::string> names;
    const std::string prefix = path + "\\";
    // The prefix with its trailing backslash limits the scan to descendants; each one contributes
    // its first level below the key, and the sort and unique turn entries A and A\B under the key
    // into the single name A.
    for (auto it = keys.lower_bound(prefix);
         it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        const std::string rest = it->first.substr(prefix.size());
        const std::string name = rest.substr(0, rest.find('\\'));
        if (!name.empty())
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Only a listed key has values: a key that exists only because it holds a listed key gives null
// here, although keyExists finds it.
const RegistrySection::Values* RegistrySection::values(const std::string& path) const {
    auto it = keys.find(path);
    return it == keys.end() ? nullptr : &it->second;
}

} // namespace sim
