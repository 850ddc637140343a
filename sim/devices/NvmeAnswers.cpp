#include "sim/devices/NvmeAnswers.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace devices {

namespace {

constexpr std::uint8_t kGetLogPage = 0x02;
constexpr std::uint8_t kNvmeAnswersIdentify = 0x06;
constexpr std::uint8_t kFirmwareCommit = 0x10;
constexpr std::uint8_t kFirmwareDownload = 0x11;
constexpr std::uint8_t kInvalidOpcode = 0x01;
constexpr std::uint8_t kInvalidField = 0x02;
// Command-specific (type 1) status codes of Firmware Commit.
constexpr std::uint8_t kNvmeInvalidFirmwareSlot = 0x06;
constexpr std::uint8_t kNvmeInvalidFirmwareImage = 0x07;
constexpr std::uint8_t kNvmeConventionalResetRequired = 0x0B;

void putText(std::vector<std::uint8_t>& out, std::size_t offset, std::size_t width,
             const std::string& text) {
    for (std::size_t i = 0; i < width; ++i)
        out[offset + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
}

template <class T> void put(std::vector<std::uint8_t>& out, std::size_t offset, T v) {
    std::memcpy(&out[offset], &v, sizeof v);
}

std::uint32_t status(std::uint8_t type, std::uint8_t code) {
    return (std::uint32_t(code) << 17) | (std::uint32_t(type & 0x7) << 25);
}

// The downloaded image goes into the slot and waits for a reset.
void takeNvmeImage(const NvmeDrive& drive) {
    drive.pending = true;
    drive.imageComplete = false;
    drive.receivedDwords = 0;
}

// A pending image becomes the firmware.
void activateNvmeImage(const NvmeDrive& drive) {
    if (!drive.pending)
        return;
    drive.firmware = drive.newFirmware;
    drive.pending = false;
}

// Firmware Commit: the slot in CDW10 bits 0-2, the action in bits 3-5.
// Actions 0 and 1 take a complete downloaded image, pending until the next
// restart (one slot serves every slot number); 2 activates at the restart
// what the slot holds; 3 activates at once where the drive can, the
// downloaded image or else a pending one.
std::uint32_t commitNvmeFirmware(const NvmeDrive& drive, std::uint32_t cdw10) {
    const std::uint32_t slot = cdw10 & 0x07;
    const std::uint32_t action = (cdw10 >> 3) & 0x07;
    if (action > 3)
        return status(0, kInvalidField);
    // A read-only slot can still be activated; it cannot be replaced.
    if (slot > drive.firmwareSlots || (slot == 1 && drive.slot1ReadOnly && action != 2))
        return status(1, kNvmeInvalidFirmwareSlot);
    if (action != 2) {
        if (drive.imageComplete)
            takeNvmeImage(drive);
        else if (action != 3)
            return status(1, kNvmeInvalidFirmwareImage);
    }
    if (drive.hasCommitStatus)
        return status(drive.commitType, drive.commitCode);
    if (action == 3 && drive.pending) {
        if (!drive.activationWithoutReset)
            return status(1, kNvmeConventionalResetRequired);
        activateNvmeImage(drive);
    }
    return 0;
}

} // namespace

void restartNvmeDrive(const NvmeDrive& drive) {
    activateNvmeImage(drive);
    drive.receivedDwords = 0;
    drive.imageComplete = false;
    drive.interruption.restart();
}

std::vector<std::uint8_t> nvmeIdentifyController(const NvmeDrive& drive) {
    std::vector<std::uint8_t> out(kNvmeIdentifySize, 0);
    put<std::uint16_t>(out, 0, drive.vendorId);
    put<std::uint16_t>(out, 2, drive.vendorId);
    putText(out, 4, 20, drive.serial);
    putText(out, 24, 40, drive.model);
    putText(out, 64, 8, drive.firmware);
    // Firmware updates: bit 0 slot 1 read-only, bits 1-3 the slot count,
    // bit 4 activation without reset.
    out[260] = static_cast<std::uint8_t>((drive.slot1ReadOnly ? 0x01 : 0) |
                                         (drive.firmwareSlots & 0x07) << 1 |
                                         (drive.activationWithoutReset ? 0x10 : 0));
    put<std::uint32_t>(out, 516, drive.namespaces);
    return out;
}

std::vector<std::uint8_t> nvmeIdentifyNamespace(const NvmeDrive& drive) {
    std::vector<std::uint8_t> out(kNvmeIdentifySize, 0);
    put<std::uint64_t>(out, 0, drive.namespaceBlocks);
    put<std::uint64_t>(out, 8, drive.namespaceBlocks);
    put<std::uint64_t>(out, 16, drive.namespaceBlocks);
    out[130] = drive.lbaDataSize; // LBA format 0
    for (std::size_t i = 0; i < drive.eui64.size() && i < 8; ++i)
        out[120 + i] = drive.eui64[i];
    return out;
}

std::vector<std::uint8_t> nvmeHealthLog(const NvmeDrive& drive) {
    std::vector<std::uint8_t> out(kNvmeLogPageSize, 0);
    out[0] = drive.criticalWarning;
    put<std::uint16_t>(out, 1, drive.temperature);
    out[3] = 100; // available spare
    out[4] = 10;  // its threshold
    out[5] = drive.percentageUsed;
    put<std::uint64_t>(out, 128, drive.powerOnHours);
    return out;
}

std::vector<std::uint8_t> nvmeLogSensePage(const NvmeDrive& drive, std::uint8_t page) {
    // Degrees Celsius in one byte; FFh when the drive reports no
    // temperature.
    const std::uint8_t celsius =
        drive.temperature == 0
            ? 0xFF
            : static_cast<std::uint8_t>(drive.temperature <= 273         ? 0
                                        : drive.temperature - 273 > 0xFE ? 0xFE
                                                                         : drive.temperature - 273);
    switch (page) {
    case 0x00:
        return {0x00, 0x00, 0x00, 0x03, 0x00, 0x0D, 0x2F};
    case 0x0D:
        // Parameter 0: the temperature; parameter 1: the reference, not
        // available.
        return {0x0D, 0x00,    0x00, 0x0C, 0x00, 0x00, 0x03, 0x02,
                0x00, celsius, 0x00, 0x01, 0x03, 0x02, 0x00, 0xFF};
    case 0x2F:
        // Parameter 0: additional sense code and qualifier 0 (no
        // exception), then the most recent temperature.
        return {0x2F, 0x00, 0x00, 0x08, 0x00, 0x00, 0x03, 0x04, 0x00, 0x00, celsius, 0x00};
    default:
        return {};
    }
}

std::vector<std::uint8_t> nvmeFirmwareSlotLog(const NvmeDrive& drive) {
    std::vector<std::uint8_t> out(kNvmeLogPageSize, 0);
    // Slot 1 active; a pending image is slot 1's at the next reset.
    out[0] = static_cast<std::uint8_t>(drive.pending ? 0x11 : 0x01);
    putText(out, 8, 8, drive.firmware);
    return out;
}

std::uint32_t answerNvmeAdmin(const NvmeDrive& drive, const std::uint8_t* entry, std::uint8_t* data,
                              std::uint32_t dataLength) {
    const std::uint8_t opcode = entry[0];
    if ((drive.faultType || drive.faultCode) &&
        (drive.faultAnyOpcode || drive.faultOpcode == opcode))
        return status(drive.faultType, drive.faultCode);
    std::uint32_t cdw10, cdw11;
    std::memcpy(&cdw10, entry + 40, 4);
    std::memcpy(&cdw11, entry + 44, 4);
    if (opcode == kFirmwareDownload) {
        const std::uint64_t dwords = std::uint64_t(cdw10) + 1;
        if (cdw11 != drive.receivedDwords) {
            drive.receivedDwords = 0;
            drive.imageComplete = false;
            return status(1, 0x14); // overlapping range
        }
        drive.receivedDwords += static_cast<std::uint32_t>(dwords);
        if (drive.imageSize != 0 && std::uint64_t(drive.receivedDwords) * 4 >= drive.imageSize)
            drive.imageComplete = true;
        return 0;
    }
    if (opcode == kFirmwareCommit)
        return commitNvmeFirmware(drive, cdw10);
    const std::uint8_t selector = entry[40]; // CNS or log page identifier
    std::vector<std::uint8_t> answer;
    if (opcode == kNvmeAnswersIdentify) {
        if (selector == 1)
            answer = nvmeIdentifyController(drive);
        else if (selector == 0)
            answer = nvmeIdentifyNamespace(drive);
        else
            return status(0, kInvalidField);
    } else if (opcode == kGetLogPage) {
        if (selector == 2)
            answer = nvmeHealthLog(drive);
        else if (selector == 3)
            answer = nvmeFirmwareSlotLog(drive);
        else
            return status(1, 0x09); // invalid log page
    } else {
        return status(0, kInvalidOpcode);
    }
    const std::size_t n = std::min<std::size_t>(answer.size(), dataLength);
    if (n && data)
        std::memcpy(data, answer.data(), n);
    return 0;
}

} // namespace devices
} // namespace sim
