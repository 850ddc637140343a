#pragma once

// The reserved information sector of a physical drive: blocks at the drive's
// start, located by its identify record, in which the controller that
// created the drive's configuration wrote its serial number and where the
// drive sat (box, bay, index in its drive table). The reader sends the
// identify command itself, reads the blocks once on construction and keeps
// them; nothing is thrown, a failure only shows in IsValid.
//
// Every size and offset of this read comes from the drive: the block count
// and block size are checked before anything is allocated, and the record's
// own lengths and offsets are checked against the bytes read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "projects/COMMON/copyptr.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/ZIVOZUDIZO/schema/physicaldrive.h"

namespace Operations {

class PhysicalDriveRIS {
public:
    // The most a reserved area may take (block count × block size); a
    // larger one is not read.
    static constexpr std::uint64_t kMaxBytes = 1u << 20;
    // Where the record's fields lie (numbers big-endian).
    static constexpr std::size_t kIndex = 0;
    static constexpr std::size_t kCrc = 4;
    static constexpr std::size_t kSignature = 8; // "QJRN_RIS"
    static constexpr std::size_t kRangeField = 16;
    static constexpr std::size_t kLength = 24;
    static constexpr std::size_t kSerialNumber = 4192;
    static constexpr std::size_t kSerialNumberWidth = 16;
    static constexpr std::size_t kDriveBox = 16437; // + 28 × index; the bay follows
    static constexpr std::size_t kDriveEntrySize = 28;

    explicit PhysicalDriveRIS(Schema::PhysicalDrive& drive);
    ~PhysicalDriveRIS();
    PhysicalDriveRIS(const PhysicalDriveRIS&) = delete;
    PhysicalDriveRIS& operator=(const PhysicalDriveRIS&) = delete;

    // BMIC 0x15 into the kept record; a failed command leaves zeros.
    bool ReadIdentify();
    // The reserved blocks into the kept data; true when every read
    // succeeded. A read that stops part way leaves the record invalid.
    bool ReadRIS();
    bool IsValid() const;

    // Only meaningful once IsValid returned true.
    std::string GetCreatingControllerSerialNumber() const;
    std::uint8_t GetDriveBox() const;
    std::uint8_t GetDriveBay() const;
    std::uint8_t GetDriveIndex() const { return driveIndex; }

private:
    Common::shared_ptr<Core::Device> driveNode;
    Common::shared_ptr<Core::Device> controllerNode;
    Schema::PhysicalDrive& drive;
    Common::copy_ptr<unsigned char> identify;
    std::vector<std::uint8_t> data;
    bool hasData = false;
    // Every block of the area was read.
    bool complete = false;
    std::uint8_t driveIndex = 255;
};

} // namespace Operations
