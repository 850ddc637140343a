#include "sim/devices/DeviceIoHost.h"

#include "platform/DeviceIo.h"
#include "sim/Machine.h"
#include "sim/devices/AdaptersSection.h"
#include "sim/devices/DiskStorage.h"
#include "sim/devices/OsDisk.h"
#include "sim/devices/VolumesSection.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace sim {
namespace devices {

namespace {

Adapter* findAdapter(const std::string& path) {
    return Machine::instance().model<AdaptersSection>().find(path);
}

OsDisk* findDisk(const std::string& path) {
    return Machine::instance().model<DisksSection>().find(path);
}

const VolumesSection::Volume* findVolume(const std::string& path) {
    return Machine::instance().model<VolumesSection>().byPath(path);
}

// The volume answers into the caller's buffer, also when it fails with 234:
// the count it returns then says how large a buffer to try next.
std::uint32_t controlVolume(const VolumesSection::Volume& volume, std::uint32_t controlCode,
                            void* out, std::uint32_t outLength, std::uint32_t& bytesReturned) {
    if (outLength && !out)
        return platform::kDeviceErrorInvalidParameter;
    std::vector<std::uint8_t> system(outLength, 0);
    std::uint32_t returned = 0;
    const std::uint32_t error =
        VolumesSection::control(volume, controlCode, system.data(), outLength, returned);
    returned = std::min(returned, outLength);
    if (returned)
        std::memcpy(out, system.data(), returned);
    bytesReturned = returned;
    return error;
}

// One call on a disk: the same system buffer as an adapter's.
std::uint32_t controlDisk(OsDisk& disk, std::uint32_t controlCode, const void* in,
                          std::uint32_t inLength, void* out, std::uint32_t outLength,
                          std::uint32_t& bytesReturned) {
    std::lock_guard<std::mutex> g(disk.lock());
    if ((inLength && !in) || (outLength && !out))
        return platform::kDeviceErrorInvalidParameter;
    std::vector<std::uint8_t> system(std::max(inLength, outLength), 0);
    if (inLength)
        std::memcpy(system.data(), in, inLength);
    std::uint32_t returned = 0;
    const std::uint32_t error = disk.control(controlCode, system.data(),
                                             static_cast<std::uint32_t>(system.size()), returned);
    if (error)
        return error;
    returned = std::min(returned, outLength);
    if (returned)
        std::memcpy(out, system.data(), returned);
    bytesReturned = returned;
    return 0;
}

} // namespace

// ERROR_NOT_READY: nothing answers on a machine whose power is gone.
constexpr std::uint32_t kErrorNotReady = 21;

std::uint32_t openDevice(const std::string& path) {
    if (!Machine::instance().powered())
        return kErrorNotReady;
    if (Adapter* adapter = findAdapter(path))
        return adapter->openError();
    if (OsDisk* disk = findDisk(path))
        return disk->openError();
    if (findVolume(path))
        return 0;
    return platform::kDeviceErrorFileNotFound;
}

namespace {

std::uint32_t answerControl(const std::string& path, std::uint32_t controlCode, const void* in,
                            std::uint32_t inLength, void* out, std::uint32_t outLength,
                            std::uint32_t& bytesReturned) {
    bytesReturned = 0;
    Adapter* adapter = findAdapter(path);
    if (!adapter) {
        if (OsDisk* disk = findDisk(path)) {
            // The storage facts first; the pass-through commands they do not
            // answer go to the disk's device.
            const DiskStorageSection::Disk* storage =
                Machine::instance().model<DiskStorageSection>().find(path);
            std::uint32_t error = 0;
            if (storage && DiskStorageSection::answer(*storage, controlCode, in, inLength, out,
                                                      outLength, bytesReturned, error))
                return error;
            return controlDisk(*disk, controlCode, in, inLength, out, outLength, bytesReturned);
        }
        if (const VolumesSection::Volume* volume = findVolume(path))
            return controlVolume(*volume, controlCode, out, outLength, bytesReturned);
        return platform::kDeviceErrorFileNotFound;
    }
    std::lock_guard<std::mutex> g(adapter->lock());

    // A busy adapter turns the next calls away, one fewer each time.
    if (adapter->takeBusy())
        return platform::kDeviceErrorBusy;
    if ((inLength && !in) || (outLength && !out))
        return platform::kDeviceErrorInvalidParameter;

    // The driver's system buffer, kept per thread so that a call allocates
    // nothing once it has grown.
    thread_local std::vector<std::uint8_t> system;
    system.assign(std::max(inLength, outLength), 0);
    if (inLength)
        std::memcpy(system.data(), in, inLength);
    std::uint32_t returned = 0;
    std::uint32_t error = adapter->control(controlCode, system.data(),
                                           static_cast<std::uint32_t>(system.size()), returned);
    if (error)
        return error;
    returned = std::min(returned, outLength);
    if (returned)
        std::memcpy(out, system.data(), returned);
    bytesReturned = returned;
    return 0;
}

} // namespace

std::uint32_t controlDevice(const std::string& path, std::uint32_t controlCode, const void* in,
                            std::uint32_t inLength, void* out, std::uint32_t outLength,
                            std::uint32_t& bytesReturned) {
    bytesReturned = 0;
    Machine& machine = Machine::instance();
    if (!machine.powered())
        return kErrorNotReady;
    const std::uint32_t error =
        answerControl(path, controlCode, in, inLength, out, outLength, bytesReturned);
    // The power went while the call ran: its answer never comes back.
    if (!machine.powered()) {
        bytesReturned = 0;
        return kErrorNotReady;
    }
    return error;
}

} // namespace devices
} // namespace sim
