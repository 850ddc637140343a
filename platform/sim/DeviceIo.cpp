#include "platform/DeviceIo.h"

#include "platform/Module.h"
#include "sim/devices/DeviceIoHost.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

namespace {

// ERROR_TOO_MANY_OPEN_FILES
constexpr std::uint32_t kTooManyOpenFiles = 4;

// Handles of the simulated machine: each stands for the device path it was
// opened on; the machine answers every call on it. A handle is a slot of a
// table that only grows, and a slot is never reused, so a call reads its
// path without a lock that calls on other handles would have to share.
class SimDeviceIo : public DeviceIo {
public:
    ~SimDeviceIo() override {
        for (auto& c : chunks)
            delete[] c.load();
    }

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
        std::lock_guard<std::mutex> g(openMutex);
        if (used == kChunkSize * kChunks) {
            lastError = kTooManyOpenFiles;
            return kInvalidDeviceHandle;
        }
        const std::size_t index = used++;
        Slot* chunk = chunks[index / kChunkSize].load(std::memory_order_relaxed);
        if (!chunk) {
            chunk = new Slot[kChunkSize];
            chunks[index / kChunkSize].store(chunk, std::memory_order_release);
        }
        Slot& slot = chunk[index % kChunkSize];
        slot.path = path;
        slot.open.store(true, std::memory_order_release);
        return kFirstHandle + static_cast<DeviceHandle>(index) * kHandleStep;
    }

    bool deviceIoControl(DeviceHandle handle, std::uint32_t controlCode, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& bytesReturned, std::uint32_t& lastError) override {
        bytesReturned = 0;
        lastError = 0;
        const Slot* slot = find(handle);
        if (!slot) {
            lastError = kDeviceErrorInvalidHandle;
            return false;
        }
        lastError = sim::devices::controlDevice(slot->path, controlCode, in, inLength, out,
                                                outLength, bytesReturned);
        return lastError == 0;
    }

    bool closeHandle(DeviceHandle handle) override {
        std::lock_guard<std::mutex> g(openMutex);
        Slot* slot = find(handle);
        if (!slot)
            return false;
        slot->open.store(false, std::memory_order_release);
        return true;
    }

private:
    struct Slot {
        std::string path; // written once, before the slot opens
        std::atomic<bool> open{false};
    };
    static constexpr DeviceHandle kFirstHandle = 0x100;
    static constexpr DeviceHandle kHandleStep = 4;
    static constexpr std::size_t kChunkSize = 1024;
    static constexpr std::size_t kChunks = 1024;

    // The open slot of a handle; null for a handle that is not open.
    Slot* find(DeviceHandle handle) const {
        if (handle < kFirstHandle || (handle - kFirstHandle) % kHandleStep != 0)
            return nullptr;
        const auto index = static_cast<std::size_t>((handle - kFirstHandle) / kHandleStep);
        if (index >= kChunkSize * kChunks)
            return nullptr;
        Slot* chunk = chunks[index / kChunkSize].load(std::memory_order_acquire);
        if (!chunk)
            return nullptr;
        Slot& slot = chunk[index % kChunkSize];
        return slot.open.load(std::memory_order_acquire) ? &slot : nullptr;
    }

    std::mutex openMutex; // opens and closes
    std::size_t used = 0;
    std::atomic<Slot*> chunks[kChunks] = {};
};

} // namespace

DeviceIo& systemDeviceIo() {
    static platform::LibraryStatic<SimDeviceIo> io;
    return *io;
}

} // namespace platform
