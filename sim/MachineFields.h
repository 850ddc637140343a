#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Typed reading of one object of the machine file, for the section decoders
// that run at load. A value of the wrong type or out of range is a
// sim::MachineError whose one line names the file and the value
// ("adapters[0].faults.busy must be a number from 0 to 4294967295").
class Fields {
public:
    Fields(const nlohmann::json& node, std::string file, std::string where);

    bool has(const char* key) const;
    // Present and not null.
    bool given(const char* key) const;
    std::string text(const char* key, const std::string& fallback = std::string()) const;
    std::uint64_t number(const char* key, std::uint64_t fallback, std::uint64_t max) const;
    bool flag(const char* key, bool fallback) const;
    // Exactly `count` numbers; empty when the key is absent.
    std::vector<std::uint64_t> numbers(const char* key, std::size_t count, std::uint64_t max) const;
    // A text of hex digit pairs; empty when the key is absent.
    std::vector<std::uint8_t> hex(const char* key, std::size_t maxBytes) const;
    // The object under the key; an empty object when absent.
    Fields child(const char* key) const;
    // The objects of the array under the key; none when absent.
    std::vector<Fields> list(const char* key) const;
    // The texts of the array under the key; none when absent.
    std::vector<std::string> texts(const char* key) const;

    const std::string& where() const { return place; }
    const std::string& file() const { return path; }
    const nlohmann::json& json() const { return *node; }

    [[noreturn]] void fail(const std::string& key, const std::string& what) const;

private:
    const nlohmann::json* find(const char* key) const;

    const nlohmann::json* node;
    std::string path;
    std::string place;
};

} // namespace sim
