#pragma once

#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <vector>

namespace sim {
namespace devices {

// The boot-strap memory of a simulated CISS controller: 2048 bytes the
// controller reads when it starts, decoded at load from `controller.bootStrap`
// (hex, zero-filled to the full size). Controller command 0x42 to the I2C
// device D4h on bus 1 reads it from its start (CDB 0x26) or writes bytes at
// an offset (CDB 0x27, offset and length little-endian in bytes 2 to 5).
// Runs under the adapter's lock.
class ControllerBootStrap {
public:
    static constexpr std::size_t kSize = 2048;

    // Throws MachineError naming the key.
    explicit ControllerBootStrap(const Fields& controller);

    // Answers the boot-strap reads and writes; false for any other command.
    bool answer(const ScsiCommand& command, ScsiOutcome& outcome);

    const std::vector<std::uint8_t>& bytes() const { return area; }

    // Writes `bootStrap` where the area differs from what the file had.
    void save(nlohmann::json& controller) const;

private:
    std::vector<std::uint8_t> area;
    std::vector<std::uint8_t> loaded;
};

} // namespace devices
} // namespace sim
