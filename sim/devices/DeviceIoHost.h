#pragma once

#include <cstdint>
#include <string>

namespace sim {
namespace devices {

// The simulated machine's side of the Windows device calls: device paths name
// the storage adapters of the machine file's "adapters" list
// (schema-adapters.md), decoded at load; each call looks its path up in the
// machine loaded now, so a machine loaded later is seen at once. Calls to
// one adapter run one at a time under its lock; calls to different adapters
// run in parallel.

// CreateFile on a device path: 0, or the Windows error the open fails with.
std::uint32_t openDevice(const std::string& path);

// DeviceIoControl on an opened path, buffered as Windows buffers these
// requests: the driver works on one system buffer that holds the input, and
// the output buffer receives what the driver hands back. Returns 0 or the
// Windows error; bytesReturned never exceeds outLength.
std::uint32_t controlDevice(const std::string& path, std::uint32_t controlCode, const void* in,
                            std::uint32_t inLength, void* out, std::uint32_t outLength,
                            std::uint32_t& bytesReturned);

} // namespace devices
} // namespace sim
