#pragma once

#include "platform/DeviceIo.h"
#include "projects/SYSMOD/core/deviceaddress.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {

// The attempts every caller gives DeviceIoControlRetry.
constexpr int kDeviceIoAttempts = 10;

// An opened OS device node, owned by the function that opens it for one
// command or one probe; the destructor closes it.
class DeviceNode {
public:
    // Opens address line 4 (without a ":CSMIDEVID:" suffix) and keeps line 20
    // as the protocol text.
    DeviceNode(const DeviceAddressLines& lines, bool readOnly);
    // Opens the path with the "normal" file attribute; no protocol text.
    DeviceNode(const std::string& path, bool readOnly);
    ~DeviceNode();

    DeviceNode(const DeviceNode&) = delete;
    DeviceNode& operator=(const DeviceNode&) = delete;

    bool IsOpen() const { return handle != platform::kInvalidDeviceHandle; }
    platform::DeviceHandle GetHandle() const { return handle; }
    // 0, or the OS error of the failed open.
    std::uint32_t GetLastError() const { return lastError; }
    // Address line 20 when opened from an address, else empty.
    const std::string& GetProtocol() const { return protocol; }

private:
    void Open(const std::string& path, bool readOnly, std::uint32_t flagsAndAttributes);

    std::uint32_t lastError = 0;
    platform::DeviceHandle handle = platform::kInvalidDeviceHandle;
    std::string protocol;
};

// One DeviceIoControl, repeated while the driver answers ERROR_BUSY (170),
// with waits of 1, 2, 4, 8 and then 10 seconds between the calls; at most
// `attempts` calls. Any other error ends it at once. lastError is 0 on
// success, else the error of the last call.
bool DeviceIoControlRetry(platform::DeviceHandle handle, std::uint32_t controlCode, void* in,
                          std::uint32_t inLength, void* out, std::uint32_t outLength,
                          std::uint32_t& bytesReturned, std::uint32_t& lastError, int attempts);

// The wait between busy retries. Tests put a recorder in its place; nullptr
// restores the real sleep. Returns the function it replaced.
typedef void (*RetrySleepFunction)(std::uint32_t milliseconds);
RetrySleepFunction SetRetrySleep(RetrySleepFunction sleep);

} // namespace SysMod
} // namespace Interface
