#pragma once

#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <vector>

namespace sim {
namespace devices {

// The maintenance data of a simulated CISS controller, decoded at load from
// `controller.maintenance` (schema-adapters.md): the identify durations and
// the per-drive identify bytes that light the drives' identify LEDs. The
// controller answers its read (BMIC 0x17) and takes its write (0x16). Runs
// under the adapter's lock.
class ControllerMaintenance {
public:
    static constexpr std::size_t kFixedSize = 272; // up to the size at 268

    // `maxPhysical` is the controller's drive count of identify controller:
    // up to 128 the identify bytes lie at 8, above it at the offset at 264.
    // Throws MachineError naming the key.
    ControllerMaintenance(const Fields& controller, std::size_t maxPhysical);

    // Answers 0x17 reads and 0x16 writes of a controller with the key; false
    // for any other command, or without the key.
    bool answer(const ScsiCommand& command, ScsiOutcome& outcome);

    // Writes the durations and the drives identifying where a write changed
    // them.
    void save(nlohmann::json& controller) const;

private:
    std::uint32_t duration() const;
    std::uint32_t elapsed() const;
    std::vector<std::uint64_t> identifying() const;

    bool present = false;
    std::size_t drives = 0;
    std::size_t area = 8;     // where the controller keeps its identify bytes
    std::size_t extended = 0; // the offset at 264; 0 for none
    std::vector<std::uint8_t> record;
    std::vector<std::uint8_t> loaded;
};

} // namespace devices
} // namespace sim
