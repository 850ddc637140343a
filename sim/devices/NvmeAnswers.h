#pragma once

#include "sim/DownloadInterruption.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {
namespace devices {

// An NVMe drive as the machine file describes it (`nvme` of an adapter).
struct NvmeDrive {
    std::uint16_t vendorId = 0;
    std::string model;  // at most 40 characters
    std::string serial; // at most 20
    // at most 8; a committed download replaces it (under the adapter's lock)
    mutable std::string firmware;
    std::uint32_t namespaces = 1;
    std::uint64_t namespaceBlocks = 0;
    // LBA format 0's data size, as a power of two (`namespaceLbaDataSize`).
    std::uint8_t lbaDataSize = 9;
    // The namespace's EUI-64 (`namespaceEui64`, bytes 120 to 127).
    std::vector<std::uint8_t> eui64;
    std::uint16_t temperature = 0; // Kelvin
    std::uint8_t percentageUsed = 0;
    std::uint8_t criticalWarning = 0; // health log byte 0
    std::uint64_t powerOnHours = 0;   // health log bytes 128-135 (low 64 bits)
    // The completionStatus fault: every command completes with this status
    // code type and status code.
    std::uint8_t faultType = 0, faultCode = 0;
    // With completionStatusOpcode the fault hits only commands of that opcode.
    bool faultAnyOpcode = true;
    std::uint8_t faultOpcode = 0;
    // The passThroughFails fault: no miniport takes the pass-through, while
    // the storage query still answers.
    bool passThroughFails = false;
    // The firmware download (`download` object): the image's size in bytes
    // and the revision a commit of it makes current.
    std::uint32_t imageSize = 0;
    std::string newFirmware;
    mutable std::uint32_t receivedDwords = 0; // in offset order
    // A downloaded image that no commit has taken yet.
    mutable bool imageComplete = false;
    // A committed image that waits for the next restart
    // (`download.pending`, saved).
    mutable bool pending = false;
    // Firmware updates (identify controller byte 260): the slot count (1 to
    // 7), whether slot 1 is read-only and whether a commit may activate
    // without a reset.
    std::uint8_t firmwareSlots = 1;
    bool slot1ReadOnly = false;
    bool activationWithoutReset = false;
    // `download.commitStatus`: a commit that takes the image completes with
    // this status instead, the image kept pending.
    bool hasCommitStatus = false;
    std::uint8_t commitType = 0, commitCode = 0;
    // `faults.stopAnsweringAfter`, `goneAfter`, `powerLossAfter`: counted
    // in Firmware Image Download commands (under the adapter's lock).
    mutable DownloadInterruption interruption;
};

constexpr std::uint32_t kNvmeIdentifySize = 4096;
constexpr std::uint32_t kNvmeLogPageSize = 512;

// The answers of the drive, for the pass-through and the storage query.
std::vector<std::uint8_t> nvmeIdentifyController(const NvmeDrive& drive);
std::vector<std::uint8_t> nvmeIdentifyNamespace(const NvmeDrive& drive);
std::vector<std::uint8_t> nvmeHealthLog(const NvmeDrive& drive);
std::vector<std::uint8_t> nvmeFirmwareSlotLog(const NvmeDrive& drive);

// LOG SENSE as a SCSI translation layer answers it for the drive: the
// supported pages (00h), temperature (0Dh: the composite temperature in
// degrees Celsius, no reference temperature) and informational exceptions
// (2Fh: no exception, the most recent temperature). Empty for any other
// page.
std::vector<std::uint8_t> nvmeLogSensePage(const NvmeDrive& drive, std::uint8_t page);

// One admin command (a 64-byte submission entry): its data into `data` (at
// most dataLength bytes) and completion dword 3 (status in bits 17 to 27).
// Identify (0x06, CNS 0 and 1), Get Log Page (0x02, log pages 2 and 3),
// Firmware Image Download (0x11, by dword offset) and Firmware Commit (0x10,
// with the commit action and slot of CDW10);
// anything else completes with Invalid Command Opcode or Invalid Field.
std::uint32_t answerNvmeAdmin(const NvmeDrive& drive, const std::uint8_t* entry, std::uint8_t* data,
                              std::uint32_t dataLength);

// The simulated reboot: a pending image becomes the firmware, the part of
// an image that no commit took is discarded, and a drive that hung answers
// again.
void restartNvmeDrive(const NvmeDrive& drive);

} // namespace devices
} // namespace sim
