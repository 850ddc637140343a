#pragma once

#include "sim/devices/MachineFields.h"

#include <cstdint>

namespace sim {
namespace devices {

// One DeviceIoControl on an OS disk of the machine file's `disks` list
// (schema-disks.md): the SCSI pass-through to the disk's device and the ATA
// pass-through to its `ata` drive. The data stays in the caller's memory, at
// the address the request carries, as the real port driver uses it.
std::uint32_t controlDisk(const Fields& disk, std::uint32_t controlCode, std::uint8_t* buffer,
                          std::uint32_t size, std::uint32_t& returned);

} // namespace devices
} // namespace sim
