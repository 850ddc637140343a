#include "platform/DeviceIo.h"

#include "sim/devices/DeviceIoHost.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace platform {

namespace {

// Handles of the simulated machine: each stands for the device path it was
// opened on; the machine answers every call on it.
class SimDeviceIo : public DeviceIo {
public:
    DeviceHandle createFileA(const std::string& path, std::uint32_t, std::uint32_t,
                             std::uint32_t creationDisposition, std::uint32_t,
                             std::uint32_t& lastError) override {
        lastError = 0;
        if (creationDisposition != kOpenExisting) {
            lastError = kDeviceErrorInvalidParameter;
            return kInvalidDeviceHandle;
        }
        std::uint32_t error = sim::devices::openDevice(path);
        if (error) {
            lastError = error;
            return kInvalidDeviceHandle;
        }
        std::unique_lock<std::shared_mutex> g(mutex);
        DeviceHandle h = next;
        next += 4;
        open[h] = path;
        return h;
    }

    bool deviceIoControl(DeviceHandle handle, std::uint32_t controlCode, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& bytesReturned, std::uint32_t& lastError) override {
        bytesReturned = 0;
        lastError = 0;
        std::string path;
        {
            // Calls on different handles look theirs up side by side.
            std::shared_lock<std::shared_mutex> g(mutex);
            auto it = open.find(handle);
            if (it == open.end()) {
                lastError = kDeviceErrorInvalidHandle;
                return false;
            }
            path = it->second;
        }
        lastError = sim::devices::controlDevice(path, controlCode, in, inLength, out, outLength,
                                                bytesReturned);
        return lastError == 0;
    }

    bool closeHandle(DeviceHandle handle) override {
        std::unique_lock<std::shared_mutex> g(mutex);
        return open.erase(handle) == 1;
    }

private:
    std::shared_mutex mutex;
    std::map<DeviceHandle, std::string> open;
    DeviceHandle next = 0x100;
};

} // namespace

DeviceIo& systemDeviceIo() {
    static SimDeviceIo io;
    return io;
}

} // namespace platform
