/*
 * Wraps CreateFileA, DeviceIoControl and CloseHandle. Handles travel as the integer DeviceHandle
 * and are converted back to HANDLE for each call. The error code is read right after a failing
 * call, and it is 0 after a successful one.
 */
#include "platform/DeviceIo.h"

#include <windows.h>

namespace platform {

namespace {

HANDLE toHandle(DeviceHandle h) {
    return reinterpret_cast<HANDLE>(h);
}

class Win32DeviceIo : public DeviceIo {
public:
    DeviceHandle createFileA(const std::string& path, std::uint32_t desiredAccess,
                             std::uint32_t shareMode, std::uint32_t creationDisposition,
                             std::uint32_t flagsAndAttributes, std::uint32_t& lastError) override {
        lastError = 0;
        HANDLE h = ::CreateFileA(path.c_str(), desiredAccess, shareMode, nullptr,
                                 creationDisposition, flagsAndAttributes, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            lastError = ::GetLastError();
            // A failed open gives kInvalidDeviceHandle rather than the system's invalid value.
            return kInvalidDeviceHandle;
        }
        return reinterpret_cast<DeviceHandle>(h);
    }

    bool deviceIoControl(DeviceHandle handle, std::uint32_t controlCode, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& bytesReturned, std::uint32_t& lastError) override {
        DWORD returned = 0;
        lastError = 0;
        BOOL ok = ::DeviceIoControl(toHandle(handle), controlCode, in, inLength, out, outLength,
                                    &returned, nullptr);
        if (!ok)
            lastError = ::GetLastError();
        // The byte count is passed on even when the call fails.
        bytesReturned = returned;
        return ok != FALSE;
    }

    bool closeHandle(DeviceHandle handle) override {
        return ::CloseHandle(toHandle(handle)) != FALSE;
    }
};

static_assert(sizeof(DeviceHandle) == sizeof(HANDLE), "a handle fits the integer that carries it");

} // namespace

DeviceIo& systemDeviceIo() {
    // A plain function-local static, built on first use.
    static Win32DeviceIo io;
    return io;
}

} // namespace platform
