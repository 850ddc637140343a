// The operating system's storage firmware interface of an NVMe adapter
// (miniport signature "FIRMWARE", control code 0x1B0780): download (function
// 2) and activate (function 3) of the adapter's NVMe drive.

#include "platform/DeviceIo.h"
#include "sim/devices/Adapter.h"
#include "sim/devices/NvmeInterface.h"

#include <cstring>

namespace sim {
namespace devices {

namespace {

// Only this control code is served; any other one fails the device call itself with invalid
// function rather than setting a return code in the request.
constexpr std::uint32_t kFirmwareControlCode = 0x1B0780;
// Offsets into r.buffer: the function code is 8 bytes into the request block (36) and the flags 12
// bytes in (40); the download block holds the image offset at 64 and its size at 72.
constexpr std::uint32_t kRequestBlock = 28;  // after the miniport header
constexpr std::uint32_t kDownloadBlock = 56; // image offset, size, then the image at 80
constexpr std::uint32_t kImage = 80;
constexpr std::uint32_t kLastSegment = 2;
constexpr std::uint32_t kFirmwarePowerCycleRequired = 32;

std::uint32_t get32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint64_t get64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

class FirmwareInterface : public DriverInterface {
public:
    FirmwareInterface(const NvmeDrive* d, std::uint32_t activateCode, std::uint32_t downloadCode)
        : drive(d), activateReturnCode(activateCode), downloadReturnCode(downloadCode) {}

    std::vector<std::string> signatures() const override { return {"FIRMWARE"}; }

    std::uint32_t miniport(MiniportRequest& r) override {
        if (r.header.ControlCode != kFirmwareControlCode)
            return platform::kDeviceErrorInvalidFunction;
        // end is the 28-byte header plus its declared length; it must fit the buffer and reach at
        // least the download block so function and flags are readable, e.g. Length 52 gives end
        // 80, just enough for an empty image.
        const std::uint64_t end = 28ull + r.header.Length;
        if (end > r.size || end < kDownloadBlock)
            return platform::kDeviceErrorInvalidParameter;
        const std::uint32_t function = get32(r.buffer + kRequestBlock + 8);
        const std::uint32_t flags = get32(r.buffer + kRequestBlock + 12);
        // Without an NVMe drive the call succeeds at the device level and the request carries
        // return code 1.
        if (drive == nullptr) {
            r.setReturnCode(1);
            return 0;
        }
        // A download piece goes to the drive as Firmware Image Download
        // commands: it counts toward the drive's interruptions.
        if (const std::uint32_t error = nvmeDriveReach(*drive, function == 2))
            return error;
        if (function == 2) {
            if (end < kImage) {
                r.setReturnCode(1);
                return 0;
            }
            const std::uint64_t offset = get64(r.buffer + kDownloadBlock + 8);
            const std::uint64_t size = get64(r.buffer + kDownloadBlock + 16);
            // Pieces must arrive in order: with 256 dwords received the next offset must be 1024.
            // Any fault, oversized piece or gap drops all progress, so the image must start again
            // at offset 0.
            if (downloadReturnCode != 0 || size > end - kImage ||
                offset != std::uint64_t(drive->receivedDwords) * 4) {
                drive->receivedDwords = 0;
                drive->imageComplete = false;
                r.setReturnCode(downloadReturnCode != 0 ? downloadReturnCode : 1);
                return 0;
            }
            // Offset 1024 plus size 512 gives 384 dwords received; a size that is not a multiple
            // of 4 is rounded down here.
            drive->receivedDwords = static_cast<std::uint32_t>((offset + size) / 4);
            // The image is complete when the caller flags the last segment or, with a known image
            // size, when the pieces reach it.
            if ((flags & kLastSegment) != 0 ||
                (drive->imageSize != 0 && offset + size >= drive->imageSize))
                drive->imageComplete = true;
            r.setReturnCode(0);
            return 0;
        }
        if (function == 3) {
            if (activateReturnCode != 0) {
                // 32: the drive took the image and activates it at the next
                // power cycle.
                if (activateReturnCode == kFirmwarePowerCycleRequired && drive->imageComplete) {
                    drive->pending = true;
                    drive->imageComplete = false;
                    drive->receivedDwords = 0;
                }
                r.setReturnCode(activateReturnCode);
                return 0;
            }
            // Activation without a complete image fails and keeps what was received.
            if (!drive->imageComplete) {
                r.setReturnCode(1);
                return 0;
            }
            drive->firmware = drive->newFirmware;
            drive->imageComplete = false;
            drive->receivedDwords = 0;
            r.setReturnCode(0);
            return 0;
        }
        // Functions other than download and activate set return code 1.
        r.setReturnCode(1);
        return 0;
    }

private:
    const NvmeDrive* drive;
    std::uint32_t activateReturnCode;
    std::uint32_t downloadReturnCode;
};

} // namespace

// Faults: `firmwareFaults.activateReturnCode` (32: a power cycle is needed)
// and `firmwareFaults.downloadReturnCode`.
std::unique_ptr<DriverInterface> makeFirmwareInterface(Adapter& adapter, const Fields& entry) {
    // Both fault codes default to 0, meaning no fault.
    const Fields faults = entry.child("firmwareFaults");
    return std::unique_ptr<DriverInterface>(new FirmwareInterface(
        adapter.nvme(),
        static_cast<std::uint32_t>(faults.number("activateReturnCode", 0, 0xFFFFFFFF)),
        static_cast<std::uint32_t>(faults.number("downloadReturnCode", 0, 0xFFFFFFFF))));
}

} // namespace devices
} // namespace sim
