/*
 * Decodes the "services" list once at load into Service records kept in written order, with an
 * index from upper-case name to position so that find compares without regard to case. Type, state
 * and start type each accept one of their names or a raw 32-bit number, and default to own
 * process, stopped and demand.
 */
#include "sim/ServicesSection.h"

#include <nlohmann/json.hpp>

#include "sim/Utf16Text.h"

#include <initializer_list>
#include <utility>

namespace sim {

const std::size_t ServicesSection::kSlot = registerSection<ServicesSection>();

namespace {

using platform::simtext::upperAscii;

// A value given by name or as a number from 0 to 4294967295.
std::uint32_t named(const Fields& s, const char* key, std::uint32_t fallback,
                    std::initializer_list<std::pair<const char*, std::uint32_t>> names) {
    // An absent key yields the fallback; a name must match exactly, in its written case.
    if (!s.has(key))
        return fallback;
    const nlohmann::json& v = s.json()[key];
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFull)
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    // The list of known names is built as the loop runs, so the error message names all of them
    // whenever nothing matched.
    std::string known;
    for (const auto& n : names) {
        if (v.is_string() && v.get<std::string>() == n.first)
            return n.second;
        known += known.empty() ? "" : ", ";
        known += n.first;
    }
    s.fail(key, "must be one of " + known + " or a number from 0 to 4294967295");
}

} // namespace

ServicesSection::ServicesSection(const SectionSource& source) {
    for (const Fields& f : source.list()) {
        Service s;
        if (!f.has("name"))
            f.fail("name", "is required");
        s.name = f.text("name");
        s.hasDisplayName = f.has("displayName");
        s.displayName = f.text("displayName");
        s.hasImagePath = f.has("imagePath");
        s.imagePath = f.text("imagePath");
        s.type = named(f, "type", 0x10,
                       {{"kernelDriver", 1},
                        {"fileSystemDriver", 2},
                        {"ownProcess", 0x10},
                        {"shareProcess", 0x20}});
        s.state = named(f, "state", 1,
                        {{"stopped", 1},
                         {"startPending", 2},
                         {"stopPending", 3},
                         {"running", 4},
                         {"paused", 7}});
        s.startType =
            named(f, "startType", 3,
                  {{"boot", 0}, {"system", 1}, {"auto", 2}, {"demand", 3}, {"disabled", 4}});
        s.markedForDeletion = f.flag("markedForDeletion", false);
        // emplace keeps the first index when two names match without regard to case, so find
        // returns the first of them while all() lists both.
        byName.emplace(upperAscii(s.name), services.size());
        services.push_back(std::move(s));
    }
}

const ServicesSection::Service* ServicesSection::find(const std::string& name) const {
    auto it = byName.find(upperAscii(name));
    return it == byName.end() ? nullptr : &services[it->second];
}

} // namespace sim
