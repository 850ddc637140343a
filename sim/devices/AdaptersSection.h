#pragma once

#include "sim/Machine.h"
#include "sim/devices/Adapter.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {
namespace devices {

// The "adapters" section (schema-adapters.md): the storage adapters, decoded
// at load and found by device path.
class AdaptersSection : public Section {
public:
    static constexpr const char* kName = "adapters";
    static const std::size_t kSlot;

    explicit AdaptersSection(const SectionSource& source);

    // The adapter a device path opens, compared without regard to case;
    // null when none.
    Adapter* find(const std::string& path) const;
    const std::vector<std::unique_ptr<Adapter>>& all() const { return adapters; }

    // The fault countdowns the calls used up.
    void save(nlohmann::json& document) const override;
    // Every adapter's restart, under its lock.
    void restart() override;

private:
    std::vector<std::unique_ptr<Adapter>> adapters;
    std::unordered_map<std::string, Adapter*> byPath; // lower-case path
};

} // namespace devices
} // namespace sim
