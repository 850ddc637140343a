#pragma once

#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace sim {
namespace devices {

// The controller's IDENTIFY PHYSICAL DRIVE answers (BMIC 0x15): one
// 3072-byte record per drive, indexed by the drive number its LUN address
// encodes, built at load from the device's `identifyPhysical` object and its
// other keys (schema-adapters.md). The drive's current firmware revision is
// written into each answer, so a completed download shows in the next one.
// Runs under the adapter's lock.
class PhysicalDriveIdentify {
public:
    static constexpr std::size_t kRecordSize = 3072;

    // The drive number of an 8-byte LUN address (low byte at 6, bus at 7);
    // false for an address that names no physical drive.
    static bool driveNumber(const std::uint8_t* lunAddress, std::uint16_t& number);

    // Takes in a device behind the controller; a device whose address names
    // no drive number is left out. Throws MachineError naming a bad key.
    void add(const Fields& entry, const std::uint8_t* lunAddress, const ScsiDevice& device);

    // The record of the drive the CDB addresses (number low byte in byte 2,
    // high byte in byte 9), cut to the transfer length; false when no drive
    // has that number.
    bool answer(const ScsiCommand& command, ScsiOutcome& outcome) const;

    std::size_t size() const { return drives.size(); }

private:
    struct Drive {
        const ScsiDevice* device = nullptr;
        std::vector<std::uint8_t> record;
    };
    std::unordered_map<std::uint16_t, Drive> drives;
};

} // namespace devices
} // namespace sim
