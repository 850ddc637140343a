#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

// An open device as the OS hands it out (a HANDLE on Windows, carried as an
// integer so that shared code never needs the Windows headers).
using DeviceHandle = std::intptr_t;
constexpr DeviceHandle kInvalidDeviceHandle = -1;

// Values of the open, as Windows defines them.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kFileShareRead = 0x1;
constexpr std::uint32_t kFileShareWrite = 0x2;
constexpr std::uint32_t kOpenExisting = 3;
constexpr std::uint32_t kFileAttributeNormal = 0x80;

// Windows error codes that the device layer and the simulated machine name.
constexpr std::uint32_t kDeviceErrorInvalidFunction = 1;
constexpr std::uint32_t kDeviceErrorFileNotFound = 2;
constexpr std::uint32_t kDeviceErrorInvalidHandle = 6;
constexpr std::uint32_t kDeviceErrorInvalidData = 13;
constexpr std::uint32_t kDeviceErrorInvalidParameter = 87;
constexpr std::uint32_t kDeviceErrorBusy = 170;

// The three Windows calls that every device request goes through. Errors come
// back as the value GetLastError() gives right after the call, so that no
// caller depends on thread-local state.
class DeviceIo {
public:
    virtual ~DeviceIo() = default;

    // CreateFileA without security attributes and template. Returns the
    // handle, or kInvalidDeviceHandle with lastError set.
    virtual DeviceHandle createFileA(const std::string& path, std::uint32_t desiredAccess,
                                     std::uint32_t shareMode, std::uint32_t creationDisposition,
                                     std::uint32_t flagsAndAttributes,
                                     std::uint32_t& lastError) = 0;

    // DeviceIoControl without an overlapped structure. On success returns true
    // with lastError 0; on failure false with lastError set. bytesReturned is
    // what the driver reports, never more than outLength.
    virtual bool deviceIoControl(DeviceHandle handle, std::uint32_t controlCode, void* in,
                                 std::uint32_t inLength, void* out, std::uint32_t outLength,
                                 std::uint32_t& bytesReturned, std::uint32_t& lastError) = 0;

    // CloseHandle.
    virtual bool closeHandle(DeviceHandle handle) = 0;
};

// The backend of this build: the real calls (windows) or the simulated
// machine (native).
DeviceIo& systemDeviceIo();

namespace detail {
inline std::atomic<DeviceIo*> deviceIoOverride{nullptr};
}

// Puts another implementation in place of the backend (nullptr restores the
// backend) and returns the one it replaced. Meant for tests.
inline DeviceIo* setDeviceIo(DeviceIo* replacement) {
    return detail::deviceIoOverride.exchange(replacement);
}

// The implementation that device requests use now.
inline DeviceIo& deviceIo() {
    DeviceIo* o = detail::deviceIoOverride.load();
    return o ? *o : systemDeviceIo();
}

inline DeviceHandle createFileA(const std::string& path, std::uint32_t desiredAccess,
                                std::uint32_t shareMode, std::uint32_t creationDisposition,
                                std::uint32_t flagsAndAttributes, std::uint32_t& lastError) {
    return deviceIo().createFileA(path, desiredAccess, shareMode, creationDisposition,
                                  flagsAndAttributes, lastError);
}

inline bool deviceIoControl(DeviceHandle handle, std::uint32_t controlCode, void* in,
                            std::uint32_t inLength, void* out, std::uint32_t outLength,
                            std::uint32_t& bytesReturned, std::uint32_t& lastError) {
    return deviceIo().deviceIoControl(handle, controlCode, in, inLength, out, outLength,
                                      bytesReturned, lastError);
}

inline bool closeHandle(DeviceHandle handle) {
    return deviceIo().closeHandle(handle);
}

} // namespace platform
