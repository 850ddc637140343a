/*
 * Builds the "adapters" section by decoding one Adapter per entry of the machine file's list, kept
 * in list order and indexed by lower-cased device path; save and restart then visit each adapter
 * under its own lock.
 */
#include "sim/devices/AdaptersSection.h"

#include <nlohmann/json.hpp>

namespace sim {
namespace devices {

const std::size_t AdaptersSection::kSlot = registerSection<AdaptersSection>();

namespace {

// Folds only ASCII A to Z, so two paths differing just in letter case give the same key.
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

AdaptersSection::AdaptersSection(const SectionSource& source) {
    for (const Fields& entry : source.list()) {
        adapters.emplace_back(new Adapter(entry));
        Adapter* a = adapters.back().get();
        // A path equal to an earlier one apart from case counts as a duplicate.
        if (!byPath.emplace(lower(a->path()), a).second)
            entry.fail("path", "names a device path that an earlier adapter has");
    }
}

Adapter* AdaptersSection::find(const std::string& path) const {
    auto it = byPath.find(lower(path));
    return it == byPath.end() ? nullptr : it->second;
}

void AdaptersSection::save(nlohmann::json& document) const {
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        Adapter& a = *adapters[i];
        std::lock_guard<std::mutex> g(a.lock());
        // Index i follows the source list's order, so each adapter writes into the entry it was
        // built from.
        a.save(document["adapters"][i]);
    }
}

void AdaptersSection::restart() {
    for (const auto& a : adapters) {
        std::lock_guard<std::mutex> g(a->lock());
        a->restart();
    }
}

} // namespace devices
} // namespace sim
