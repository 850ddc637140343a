#pragma once

#include "sim/devices/ScsiDevice.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {
namespace devices {

// A SATA drive as the machine file describes it (the `ata` object of a
// device): its identity and whether every command ends with ERR set.
struct AtaDrive {
    std::string model;  // at most 40 characters
    std::string serial; // at most 20
    // at most 8; a completed DOWNLOAD MICROCODE replaces it (under the
    // adapter's lock)
    mutable std::string firmware;
    bool error = false;
    // DOWNLOAD MICROCODE (`download` object): the image's size in bytes and
    // the revision it carries; READ LOG EXT pages by log address and page
    // number (`logs`, key log << 8 | page); the SANITIZE STATUS count
    // register (`sanitizeStatus`, low 8 bits).
    std::uint32_t imageSize = 0;
    std::string newFirmware;
    // The most blocks one DOWNLOAD MICROCODE piece may carry
    // (`download.maxBlocks`, 0: any): a larger piece ends with DRQ set
    // (status 0x58) and the image starts again.
    std::uint32_t downloadMaxBlocks = 0;
    // The byte offset of the download piece the drive refuses, every time
    // (`faults.downloadErrorAt`): a DOWNLOAD MICROCODE piece starting there
    // is aborted, takes nothing and the image starts again; a WRITE BUFFER
    // piece the translation hands over at that offset is refused as the
    // translation reports the abort. Absent: none is refused.
    bool refusesPiece = false;
    std::uint32_t refusedPieceAt = 0;
    std::map<std::uint16_t, std::vector<std::uint8_t>> logs;
    // SMART READ LOG pages by log address (`smartLogs`).
    std::map<std::uint8_t, std::vector<std::uint8_t>> smartLogs;
    std::uint8_t sanitizeStatus = 0;
    // SANITIZE STATUS EXT (`sanitize` object): the 16-bit COUNT, the
    // progress (LBA 15:0) and the LBA 47:40 byte it returns; while `abort`
    // holds, it is aborted (the drive's sanitize failed) until a status
    // command with the failure-clearing bit (COUNT bit 0) ends that state.
    // Those commands are counted. While COUNT says a sanitize is in progress
    // (bit 14), each status command moves the progress on by `step` after
    // answering; past FFFFh the sanitize has completed (bit 15, progress
    // FFFFh). No change is saved.
    mutable std::uint16_t sanitizeCount = 0;
    mutable std::uint16_t sanitizeProgress = 0;
    std::uint16_t sanitizeStep = 0;
    std::uint8_t sanitizeLba47to40 = 0;
    mutable bool sanitizeAbort = false;
    mutable std::uint32_t sanitizeClears = 0;
    mutable std::uint32_t receivedBlocks = 0;
    mutable bool pendingImage = false;
    // Answers ATA PASS-THROUGH with GOOD status and no registers even when
    // the CDB asks for a check condition.
    bool goodStatus = false;
    // Returns the registers of ATA PASS-THROUGH in fixed-format sense data
    // (`senseFormat` "fixed") rather than in the ATA Status Return
    // descriptor.
    bool fixedSense = false;
    // IDENTIFY DEVICE: the 48-bit sector count (words 100 to 103), the world
    // wide name (words 108 to 111, given word 108 first, each word's high
    // byte first) and the rotation rate (word 217; 1 for a solid-state
    // drive).
    std::uint64_t sectors = 0;
    std::vector<std::uint8_t> wwn;
    std::uint16_t rotationRate = 0;
};

// ATA status and error registers.
constexpr std::uint8_t kAtaStatusGood = 0x50;        // DRDY, DSC
constexpr std::uint8_t kAtaStatusError = 0x51;       // DRDY, DSC, ERR
constexpr std::uint8_t kAtaStatusDataRequest = 0x58; // DRDY, DSC, DRQ
constexpr std::uint8_t kAtaErrorAbort = 0x04;

// What one ATA command leaves: the registers in task-file order (features
// becomes error, command becomes status) and the bytes moved.
struct AtaOutcome {
    std::uint8_t taskFile[8] = {};
    std::uint32_t transferred = 0;
    // The high-order bytes the command returns (COUNT 15:8, LBA 31:24,
    // 39:32, 47:40), when it returns its own rather than leaving the ones it
    // was given.
    bool returnsHigh = false;
    std::uint8_t high[4] = {};
};

// IDENTIFY DEVICE data: 512 bytes, texts in ATA string order (two
// characters per word, the first in the high byte), integrity word set.
std::vector<std::uint8_t> ataIdentifyData(const AtaDrive& drive);

// One command from its current task file. IDENTIFY DEVICE (0xEC) fills the
// data when it may come in; READ LOG EXT (0x2F), SMART READ LOG (0xB0 with
// features 0xD5 and the SMART signature 0x4F/0xC2 in LBA mid and high),
// DEVICE RESET (0x08), SANITIZE DEVICE status (0xB4) and DOWNLOAD MICROCODE
// (0x92, sub-commands 3, 7, 14, 15) are answered; every other command is
// aborted.
AtaOutcome executeAtaCommand(const AtaDrive& drive, const std::uint8_t* currentTaskFile,
                             std::uint8_t* data, std::uint32_t dataLength, bool dataIn);

// ATA PASS-THROUGH(16) (0x85) as a SCSI/ATA translation answers it: CHECK
// CONDITION with descriptor sense carrying the ATA Status Return descriptor
// (or fixed-format sense, for a drive that answers so) when CK_COND is set
// or the command failed, GOOD otherwise.
ScsiOutcome answerAtaPassThrough(const AtaDrive& drive, const ScsiCommand& command);
// ATA PASS-THROUGH(12) (0xA1) the same way, without the high-order bytes. A
// DOWNLOAD MICROCODE piece whose data length is not its block count times
// 512 is aborted.
ScsiOutcome answerAtaPassThrough12(const AtaDrive& drive, const ScsiCommand& command);

} // namespace devices
} // namespace sim
