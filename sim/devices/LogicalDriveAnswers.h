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
// (schema-adapters.md, "Logical drives"). A drive with `progress` rebuilds
// or expands as it is polled: each status read shows the blocks left and
// then lowers them, until a read shows the work done. Runs under the
// adapter's lock.
class LogicalDriveAnswers {
public:
    explicit LogicalDriveAnswers(const Fields& adapter);

    // How many local (not external) logical drives the adapter lists.
    std::uint64_t localCount() const { return drives.size(); }

    // True, with the outcome, when the command is a logical-drive read this
    // model answers: one of a listed drive, or the configuration, status or
    // original configuration read of a number no entry has (a drive count
    // of 0, an empty status).
    bool answer(const ScsiCommand& command, ScsiOutcome& outcome);

    // Writes the blocks each drive with `progress` still has to go into
    // its `logicalDevices` entry of the adapter's entry.
    void save(nlohmann::json& adapter) const;

private:
    // A rebuild or expansion that advances by one step per status read.
    struct Progress {
        bool running = false;
        std::uint64_t left = 0;
        std::uint64_t perPoll = 0;
        std::uint8_t doneStatus = 0;
        std::size_t entry = 0; // the drive's index in `logicalDevices`
    };
    struct Drive {
        std::vector<std::uint8_t> config;   // 0x50, 1024 bytes
        std::vector<std::uint8_t> status;   // 0x12, 3584 bytes
        std::vector<std::uint8_t> identify; // 0x10, 512 bytes
        std::vector<std::uint8_t> original; // 0x55, 1024 bytes; empty without one
        std::vector<std::uint8_t> pairs;    // 0x5D, 1536 bytes or 2 per physical drive
        Progress progress;
    };
    // The status answer of a drive with progress, which the read advances.
    std::vector<std::uint8_t> pollStatus(Drive& drive);
    std::map<std::uint16_t, Drive> drives;
    std::vector<std::uint8_t> empty;       // the configuration of an unknown number
    std::vector<std::uint8_t> emptyStatus; // its status
};

} // namespace devices
} // namespace sim
