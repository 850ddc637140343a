/*
 * Reads the "computer" section of the simulation source into fields, using a default for each
 * absent key. The type is registered during static initialization, which gives it its slot.
 */
#include "sim/ComputerSection.h"

namespace sim {

// kSlot is fixed when the program's statics are initialized, by registering this section type.
const std::size_t ComputerSection::kSlot = registerSection<ComputerSection>();

ComputerSection::ComputerSection(const SectionSource& source) {
    const Fields c = source.object();
    // A model is taken only when the key exists, and hasModel records that it was given.
    if (c.has("model")) {
        model = c.text("model");
        hasModel = true;
    }
    preInstallationEnvironment = c.flag("preInstallationEnvironment", false);
    wmiAvailable = c.flag("wmiAvailable", true);
    // Numbers are read in the range 0 to 0xFFFFFFFF and then cast to signed, so results with the
    // top bit set come through as negative values.
    comInitializeResult = static_cast<std::int32_t>(c.number("comInitializeResult", 0, 0xFFFFFFFF));
    comSecurityResult = static_cast<std::int32_t>(c.number("comSecurityResult", 0, 0xFFFFFFFF));
    setThreadPriorityError =
        static_cast<std::uint32_t>(c.number("setThreadPriorityError", 0, 0xFFFFFFFF));
    setPriorityClassError =
        static_cast<std::uint32_t>(c.number("setPriorityClassError", 0, 0xFFFFFFFF));
}

} // namespace sim
