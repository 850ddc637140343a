#pragma once

#include "sim/Machine.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

// The simulated registry (schema-registry.md): the keys every Windows has,
// the keys of the listed services and of the pre-installation environment,
// then the "registry" section's own keys and values over them.
class RegistrySection : public Section {
public:
    static constexpr const char* kName = "registry";
    static const std::size_t kSlot;

    struct Value {
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
    };
    using Values = std::map<std::string, Value>; // by upper-case value name

    explicit RegistrySection(const SectionSource& source);

    // A key path in the comparable form: upper case, "\" between non-empty levels.
    static std::string normalise(const std::string& path);

    // Whether the key (comparable form, root first: "HKLM\SOFTWARE") exists:
    // listed, or holding a listed key. Root keys always exist.
    bool keyExists(const std::string& path) const;
    // The names of the key's direct subkeys (comparable form), in order.
    std::vector<std::string> subKeys(const std::string& path) const;
    // The values of a listed key; null when the key is not listed.
    const Values* values(const std::string& path) const;

private:
    std::map<std::string, Values> keys; // by comparable key path
};

} // namespace sim
