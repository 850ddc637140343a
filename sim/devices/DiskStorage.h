#pragma once

#include "sim/Machine.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {
namespace devices {

// The storage facts of the `disks` entries (schema-disks.md): device number,
// identifiers, descriptor texts, geometry, length, alignment, partition
// layout. A second decoder of the same section: the pass-through side,
// VPD page 0x83 and READ CAPACITY(16) included, stays in OsDisk.
class DiskStorageSection : public Section {
public:
    static constexpr const char* kName = "disks";
    static const std::size_t kSlot;

    struct Identifier {
        std::uint32_t type = 0, codeSet = 0, association = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct Partition {
        std::uint32_t number = 0;
        std::uint64_t offset = 0, length = 0;
        std::uint8_t mbrType = 0;
        std::vector<std::uint8_t> typeGuid, idGuid;
        std::string name;
    };
    struct Disk {
        bool hasDeviceNumber = false;
        std::uint32_t deviceNumber = 0;
        std::vector<Identifier> identifiers;
        bool hasVendor = false;
        std::string vendor, product, serial;
        std::uint32_t busType = 0;
        bool hasGeometry = false;
        std::uint32_t bytesPerSector = 0, tracksPerCylinder = 0, sectorsPerTrack = 0;
        std::uint64_t cylinders = 0;
        bool hasLength = false;
        std::uint64_t length = 0;
        std::uint32_t physicalSectorSize = 0; // 0: no alignment answer
        std::uint32_t partitionStyle = 2;     // 0 MBR, 1 GPT, 2 raw
        std::vector<Partition> partitions;
        // Faults.
        bool deviceIdFails = false, layoutTooSmall = false, overlongCounts = false;
    };

    explicit DiskStorageSection(const SectionSource& source);

    // The disk of a device path (any case); null when none.
    const Disk* find(const std::string& path) const;

    // Answers the storage control codes of a disk; false when the call is
    // not one of them (the caller passes it on). `out` receives what the driver hands back, also
    // with an error.
    static bool answer(const Disk& disk, std::uint32_t controlCode, const void* in,
                       std::uint32_t inLength, void* out, std::uint32_t outLength,
                       std::uint32_t& returned, std::uint32_t& error);

private:
    std::vector<Disk> disks;
    std::unordered_map<std::string, std::size_t> byPath; // lower case
};

} // namespace devices
} // namespace sim
