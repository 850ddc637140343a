#include "sim/ComputerSection.h"

namespace sim {

const std::size_t ComputerSection::kSlot = registerSection<ComputerSection>();

ComputerSection::ComputerSection(const SectionSource& source) {
    const Fields c = source.object();
    if (c.has("model")) {
        model = c.text("model");
        hasModel = true;
    }
    preInstallationEnvironment = c.flag("preInstallationEnvironment", false);
    wmiAvailable = c.flag("wmiAvailable", true);
}

} // namespace sim
