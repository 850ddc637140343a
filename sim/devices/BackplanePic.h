#pragma once

#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <vector>

namespace sim {
namespace devices {

class ControllerFlash;

// The backplane microcontrollers (PICs) of a simulated CISS controller's
// boxes, decoded at load from the `pic` objects of `controller.boxes`
// (schema-adapters.md): each PIC's firmware version, which the box's sense
// bus parameters answer shows, and the flash (0x6C) that replaces it. Runs
// under the adapter's lock.
class BackplanePic {
public:
    // Throws MachineError naming the key.
    explicit BackplanePic(const Fields& controller);

    // Answers 0x6C, with the whole image as data or without data for the
    // image the controller's collect buffer holds; false for any other
    // command.
    bool answer(const ScsiCommand& command, ControllerFlash& collected, ScsiOutcome& outcome);
    // Writes the PIC version into a sense bus parameters answer (0x65) just
    // given for a box with a PIC.
    void show(const ScsiCommand& command, const ScsiOutcome& outcome) const;

    // Writes `pic.version` of every box whose PIC a flash changed.
    void save(nlohmann::json& controller) const;

private:
    struct Pic {
        std::size_t item = 0; // its position in `controller.boxes`
        std::uint32_t index = 0;
        std::uint8_t version = 0;
        std::uint8_t loaded = 0;
        std::uint64_t imageSize = 0;
        bool hasNewVersion = false;
        std::uint8_t newVersion = 0;
    };
    Pic* find(std::uint32_t index);

    std::vector<Pic> pics;
};

} // namespace devices
} // namespace sim
