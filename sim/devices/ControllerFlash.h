#pragma once

#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <string>

namespace sim {
namespace devices {

class BmicAnswers;

// The firmware flash part of a simulated CISS controller, decoded at load
// from `controller.flash` (schema-adapters.md): the collect buffer that
// takes an image in numbered segments, the flash that stages the collected
// image as pending firmware, and the online activation and the restart that
// make the pending firmware current. One collection state serves every
// caller of the collect buffer. Runs under the adapter's lock.
class ControllerFlash {
public:
    // Throws MachineError naming the key.
    ControllerFlash(const Fields& controller, const std::string& firmware,
                    const std::string& pending);

    // Answers the controller commands this part owns (0x98, 0x99, 0xD2, 0xD3,
    // 0xE3, 0xF7 and the 0xD4 initiate and soft reset), reading the entries
    // of `bmic` where the answer is the file's; false for any other command.
    bool answer(const ScsiCommand& command, const BmicAnswers& bmic, ScsiOutcome& outcome);

    // Hands over the collected image: true with its byte count when every
    // segment of the count came in. The collection is discarded either way.
    bool takeCollected(std::uint64_t& size);

    // The simulated reboot: pending firmware becomes current.
    void restart();

    const std::string& firmware() const { return current; }
    const std::string& pendingFirmware() const { return pending; }

    // Writes the firmware versions where they differ from the entry's.
    void save(nlohmann::json& controller) const;

private:
    void activate();
    void discard();

    std::uint64_t imageSize = 0;
    std::string newVersion;
    std::string current;
    std::string pending;
    // The collection under way: segments 1..received of `count`, `bytes` in all.
    std::uint32_t count = 0;
    std::uint32_t received = 0;
    std::uint64_t bytes = 0;
};

} // namespace devices
} // namespace sim
