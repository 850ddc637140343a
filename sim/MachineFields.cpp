/*
 * Reads typed values out of one JSON object of the machine file, for the section decoders. Each
 * Fields keeps a pointer to its object, the file path and a dotted place such as
 * "adapters[0].faults". child() and list() make new Fields whose place extends that one, so a
 * failure names the exact value. An absent key yields the caller's fallback or an empty result,
 * while a present value of the wrong type or range throws MachineError through fail().
 */
#include "sim/MachineFields.h"

#include <nlohmann/json.hpp>

#include "sim/Machine.h"

namespace sim {

namespace {

// Lives for the whole program, so the Fields that child() returns for an absent key can keep
// pointing at it after the call.
const nlohmann::json machineFieldsEmptyObject = nlohmann::json::object();

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Throws before any read when the node is not an object, so every accessor may call find() on it.
Fields::Fields(const nlohmann::json& n, std::string file, std::string where)
    : node(&n), path(std::move(file)), place(std::move(where)) {
    if (!node->is_object())
        throw MachineError("simulated machine file '" + path + "': " + place +
                           " must be an object");
}

// Builds the one-line message: place "drives[1]" and key "slotCount" give "...:
// drives[1].slotCount must be ...".
void Fields::fail(const std::string& key, const std::string& what) const {
    throw MachineError("simulated machine file '" + path + "': " + place + "." + key + " " + what);
}

const nlohmann::json* Fields::find(const char* key) const {
    auto it = node->find(key);
    return it == node->end() ? nullptr : &*it;
}

bool Fields::has(const char* key) const {
    return find(key) != nullptr;
}

bool Fields::given(const char* key) const {
    const nlohmann::json* v = find(key);
    return v && !v->is_null();
}

// Only an absent key yields the fallback: a null value is not a string and fails.
std::string Fields::text(const char* key, const std::string& fallback) const {
    const nlohmann::json* v = find(key);
    if (!v)
        return fallback;
    if (!v->is_string())
        fail(key, "must be a text");
    return v->get<std::string>();
}

std::uint64_t Fields::number(const char* key, std::uint64_t fallback, std::uint64_t max) const {
    const nlohmann::json* v = find(key);
    if (!v)
        return fallback;
    // Only non-negative JSON integers pass is_number_unsigned, so -1 and 2.5 fail, as does a value
    // above max, such as 4294967296 when max is 0xFFFFFFFF.
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > max)
        fail(key, "must be a number from 0 to " + std::to_string(max));
    return v->get<std::uint64_t>();
}

bool Fields::flag(const char* key, bool fallback) const {
    const nlohmann::json* v = find(key);
    if (!v)
        return fallback;
    if (!v->is_boolean())
        fail(key, "must be true or false");
    return v->get<bool>();
}

std::vector<std::uint64_t> Fields::numbers(const char* key, std::size_t count,
                                           std::uint64_t max) const {
    const nlohmann::json* v = find(key);
    if (!v)
        return {};
    const std::string what =
        "must be a list of " + std::to_string(count) + " numbers from 0 to " + std::to_string(max);
    // The length must match exactly: with count 3, both [1,2] and [1,2,3,4] fail.
    if (!v->is_array() || v->size() != count)
        fail(key, what);
    std::vector<std::uint64_t> out;
    for (const auto& item : *v) {
        if (!item.is_number_unsigned() || item.get<std::uint64_t>() > max)
            fail(key, what);
        out.push_back(item.get<std::uint64_t>());
    }
    return out;
}

std::vector<std::uint8_t> Fields::hex(const char* key, std::size_t maxBytes) const {
    const std::string what =
        "must be a text of hex digit pairs, at most " + std::to_string(maxBytes) + " bytes";
    const nlohmann::json* v = find(key);
    if (!v)
        return {};
    if (!v->is_string())
        fail(key, what);
    const std::string s = v->get<std::string>();
    // An odd length, or more than maxBytes pairs, fails before any digit is read. With maxBytes 2,
    // "0aFF" gives the bytes 0x0A and 0xFF, and "0aFF00" fails.
    if (s.size() % 2 != 0 || s.size() / 2 > maxBytes)
        fail(key, what);
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
        if (hi < 0 || lo < 0)
            fail(key, what);
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

Fields Fields::child(const char* key) const {
    const nlohmann::json* v = find(key);
    // An absent key gives an empty object at the extended place, so chained lookups such as
    // child("faults").number(...) fall back to their defaults.
    if (!v)
        return Fields(machineFieldsEmptyObject, path, place + "." + key);
    if (!v->is_object())
        fail(key, "must be an object");
    return Fields(*v, path, place + "." + key);
}

std::vector<Fields> Fields::list(const char* key) const {
    const nlohmann::json* v = find(key);
    std::vector<Fields> out;
    if (!v)
        return out;
    if (!v->is_array())
        fail(key, "must be a list of objects");
    for (std::size_t i = 0; i < v->size(); ++i) {
        // The error names the element, as in "drives[2] must be an object".
        if (!(*v)[i].is_object())
            fail(std::string(key) + "[" + std::to_string(i) + "]", "must be an object");
        out.emplace_back((*v)[i], path, place + "." + key + "[" + std::to_string(i) + "]");
    }
    return out;
}

std::vector<std::string> Fields::texts(const char* key) const {
    const nlohmann::json* v = find(key);
    std::vector<std::string> out;
    if (!v)
        return out;
    if (!v->is_array())
        fail(key, "must be a list of texts");
    for (const auto& item : *v) {
        if (!item.is_string())
            fail(key, "must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

} // namespace sim
