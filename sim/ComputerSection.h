#pragma once

#include "sim/Machine.h"

#include <string>

namespace sim {

// The "computer" section (schema-computer.md): the model WMI reports, the
// pre-installation environment, whether WMI can be started.
class ComputerSection : public Section {
public:
    static constexpr const char* kName = "computer";
    static const std::size_t kSlot;

    explicit ComputerSection(const SectionSource& source);

    bool hasModel = false;
    std::string model;
    bool preInstallationEnvironment = false;
    bool wmiAvailable = true;
};

} // namespace sim
