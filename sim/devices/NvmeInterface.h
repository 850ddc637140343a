#pragma once

#include "sim/devices/Adapter.h"
#include "sim/devices/NvmeAnswers.h"

#include <cstdint>
#include <memory>

namespace sim {
namespace devices {

// IOCTL_STORAGE_QUERY_PROPERTY with NVMe protocol-specific data: the health
// log, identify controller and identify namespace 1. Returns 0 or a Windows
// error; the answer replaces the query in the buffer.
std::uint32_t answerStorageQuery(const NvmeDrive& drive, std::uint8_t* buffer, std::uint32_t size,
                                 std::uint32_t& returned);

// Whether a call reaches the drive: 0, or the Windows error the driver
// fails it with once the drive has hung (121, a time-out) or is gone (1167,
// not connected). segment: the call carries a piece of a firmware download,
// which counts toward the drive's download interruptions.
std::uint32_t nvmeDriveReach(const NvmeDrive& drive, bool segment);

} // namespace devices
} // namespace sim
