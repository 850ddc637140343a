#pragma once

#include "sim/Machine.h"
#include "sim/devices/AtaAnswers.h"
#include "sim/devices/NvmeAnswers.h"
#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {
namespace devices {

// An OS disk of the machine file's `disks` list (schema-disks.md), decoded at
// load: its SCSI device and, for a SATA drive, its ATA identity.
class OsDisk {
public:
    // Throws MachineError naming the file and the key.
    explicit OsDisk(const Fields& entry);

    const std::string& path() const { return devicePath; }
    std::uint32_t openError() const { return openFailure; }
    // A port driver serialises the requests to one disk.
    std::mutex& lock() { return mtx; }

    // One DeviceIoControl on the system buffer: the SCSI pass-through to the
    // disk's device, the ATA pass-through to its drive, and for an NVMe
    // drive the protocol-specific storage query. The data stays in
    // the caller's memory, at the address the request carries, as the real
    // port driver uses it. Returns 0 or a Windows error.
    std::uint32_t control(std::uint32_t controlCode, std::uint8_t* buffer, std::uint32_t size,
                          std::uint32_t& returned);

private:
    std::string devicePath;
    std::uint32_t openFailure = 0;
    std::uint8_t scsiAddress[3] = {}; // path, target, LUN
    std::unique_ptr<ScsiDevice> device;
    bool hasAta = false;
    AtaDrive ata;
    bool hasNvme = false;
    NvmeDrive nvme;
    // An NVMe drive without `pages.log`: LOG SENSE is translated from it.
    bool translateLogSense = false;
    std::mutex mtx;
};

// The "disks" section: the OS disks, found by device path.
class DisksSection : public Section {
public:
    static constexpr const char* kName = "disks";
    static const std::size_t kSlot;

    explicit DisksSection(const SectionSource& source);

    // The disk a device path opens, compared without regard to case; null
    // when none.
    OsDisk* find(const std::string& path) const;

private:
    std::vector<std::unique_ptr<OsDisk>> disks;
    std::unordered_map<std::string, OsDisk*> byPath; // lower-case path
};

} // namespace devices
} // namespace sim
