#pragma once

#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <map>
#include <vector>

namespace sim {
namespace devices {

// The controller's logical drives: the answers to the logical-drive reads
// (BMIC 0x50 configuration, 0x12 status, 0x10 identify, 0x55 configuration
// before a transformation, 0x5D mirror drive pairs) addressed to a local
// entry of the adapter's `logicalDevices`, built at load from the entry's
// typed keys and its `configFields`, `statusFields`, `labelFields` and
// `pairFields`
// (schema-adapters.md, "Logical drives").
class LogicalDriveAnswers {
public:
    explicit LogicalDriveAnswers(const Fields& adapter);

    // How many local (not external) logical drives the adapter lists.
    std::uint64_t localCount() const { return drives.size(); }

    // True, with the outcome, when the command is a logical-drive read this
    // model answers: one of a listed drive, or the configuration, status or
    // original configuration read of a number no entry has (a drive count
    // of 0, an empty status).
    bool answer(const ScsiCommand& command, ScsiOutcome& outcome) const;

private:
    struct Drive {
        std::vector<std::uint8_t> config;   // 0x50, 1024 bytes
        std::vector<std::uint8_t> status;   // 0x12, 3584 bytes
        std::vector<std::uint8_t> identify; // 0x10, 512 bytes
        std::vector<std::uint8_t> original; // 0x55, 1024 bytes; empty without one
        std::vector<std::uint8_t> pairs;    // 0x5D, 1536 bytes or 2 per physical drive
    };
    std::map<std::uint16_t, Drive> drives;
    std::vector<std::uint8_t> empty;       // the configuration of an unknown number
    std::vector<std::uint8_t> emptyStatus; // its status
};

} // namespace devices
} // namespace sim
