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

} // namespace devices
} // namespace sim
