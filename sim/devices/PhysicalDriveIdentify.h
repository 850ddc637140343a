#pragma once

#include "sim/devices/MachineFields.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace sim {
namespace devices {

// The controller's IDENTIFY PHYSICAL DRIVE answers (BMIC 0x15): one
// 3072-byte record per drive, indexed by the drive number its LUN address
// encodes, built at load from the device's `identifyPhysical` object and its
// other keys (schema-adapters.md). The drive's current firmware revision is
// written into each answer, so a completed download shows in the next one.
// The same index answers PASS-THROUGH SPECIAL INQUIRY (BMIC 0x92): an
// 802-byte record per device number from the device's `inquiry` and its
// `specialInquiry` object, and tells where each device lies for the
// controller's present-drive, non-disk and box maps.
// Runs under the adapter's lock.
class PhysicalDriveIdentify {
public:
    static constexpr std::size_t kRecordSize = 3072;
    static constexpr std::size_t kSpecialInquirySize = 802;

    // A device of the index as the controller's drive maps see it.
    struct Placement {
        std::uint16_t number = 0;
        bool mapped = false;  // in the present-drive map (not an expander, SES or controller)
        bool nonDisk = false; // its own type is neither a disk (0) nor a zoned disk (0x14)
        bool boxed = false;   // `boxIndex` given
        std::uint32_t boxIndex = 0;
    };

    // The drive number of an 8-byte LUN address (low byte at 6, bus at 7);
    // false for an address that names no physical drive.
    static bool driveNumber(const std::uint8_t* lunAddress, std::uint16_t& number);

    // Takes in a device behind the controller; a device whose address names
    // no drive number is left out. Throws MachineError naming a bad key.
    void add(const Fields& entry, const std::uint8_t* lunAddress, ScsiDevice& device);

    // The device at a drive number; null when none.
    ScsiDevice* deviceByNumber(std::uint16_t number) const {
        const auto it = drives.find(number);
        return it == drives.end() ? nullptr : it->second.device;
    }

    // The record of the drive the CDB addresses (number low byte in byte 2,
    // high byte in byte 9) for the LUN in byte 3, cut to the transfer length;
    // false when no drive has that number or the drive not that LUN.
    bool answer(const ScsiCommand& command, ScsiOutcome& outcome) const;

    // The special inquiry record of the device number the CDB addresses
    // (low byte in byte 2, high byte in byte 9), cut to the transfer length;
    // false when no device has that number.
    bool answerSpecialInquiry(const ScsiCommand& command, ScsiOutcome& outcome) const;

    // BACKPLANE INFO (BMIC 0x5C) of the enclosure processor whose device
    // number is the request word (CDB bytes 2 to 5): the record count at
    // byte 1 and the 117-byte records of its `ubmBackplanes` list from byte
    // 4, cut to the transfer length; false when no device has that number or
    // the device has no such list.
    bool answerBackplaneInfo(const ScsiCommand& command, ScsiOutcome& outcome) const;
    // The carrier of the drive with that number; null when it has none.
    std::shared_ptr<class DriveCarrier> carrier(std::uint16_t number) const;

    std::size_t size() const { return drives.size(); }
    // Every device of the index, by ascending number.
    std::vector<Placement> placements() const;

private:
    struct Drive {
        ScsiDevice* device = nullptr;
        std::vector<std::uint8_t> record;
        std::vector<std::vector<std::uint8_t>> lunRecords; // LUN 1 and up
        std::vector<std::uint8_t> special;
        Placement placement;
        std::vector<std::uint8_t> backplanes; // the 0x5C answer; empty without a list
    };
    std::unordered_map<std::uint16_t, Drive> drives;
};

} // namespace devices
} // namespace sim
