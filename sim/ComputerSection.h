#pragma once

#include "sim/Machine.h"

#include <cstdint>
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
    // HRESULTs of the COM start and of the process's first security call.
    std::int32_t comInitializeResult = 0;
    std::int32_t comSecurityResult = 0;
    // Windows errors that make priority changes fail; 0: they work.
    std::uint32_t setThreadPriorityError = 0;
    std::uint32_t setPriorityClassError = 0;
};

} // namespace sim
