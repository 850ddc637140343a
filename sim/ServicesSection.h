#pragma once

#include "sim/Machine.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

// The "services" section (schema-services.md), in the order the service
// control manager enumerates them.
class ServicesSection : public Section {
public:
    static constexpr const char* kName = "services";
    static const std::size_t kSlot;

    struct Service {
        std::string name;
        std::string displayName;
        bool hasDisplayName = false;
        std::string imagePath;
        bool hasImagePath = false;
        std::uint32_t type = 0x10;   // own process
        std::uint32_t state = 1;     // stopped
        std::uint32_t startType = 3; // demand
        bool markedForDeletion = false;
    };

    explicit ServicesSection(const SectionSource& source);

    const std::vector<Service>& all() const { return services; }
    // The service of that name, compared without regard to case; null when
    // the machine has none.
    const Service* find(const std::string& name) const;

private:
    std::vector<Service> services;
    std::unordered_map<std::string, std::size_t> byName; // upper-case name
};

} // namespace sim
