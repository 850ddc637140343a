#include "sim/devices/AtaAnswers.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace devices {

namespace {

constexpr std::uint8_t kIdentifyDevice = 0xEC;
constexpr std::uint32_t kIdentifySize = 512;

void putAtaString(std::vector<std::uint8_t>& out, std::size_t word, std::size_t words,
                  const std::string& text) {
    for (std::size_t i = 0; i < words * 2; ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        // The first character of each pair goes into the high byte.
        out[word * 2 + (i ^ 1)] = static_cast<std::uint8_t>(c);
    }
}

void putWord(std::vector<std::uint8_t>& out, std::size_t word, std::uint16_t v) {
    out[word * 2] = static_cast<std::uint8_t>(v);
    out[word * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A running sanitize moves on by its step with every status command; past
// the last step it has completed without error.
void advanceSanitize(const AtaDrive& drive) {
    constexpr std::uint16_t kInProgress = 0x4000;
    constexpr std::uint16_t kCompleted = 0x8000;
    if (drive.sanitizeStep == 0 || !(drive.sanitizeCount & kInProgress))
        return;
    const std::uint32_t next = std::uint32_t{drive.sanitizeProgress} + drive.sanitizeStep;
    if (next > 0xFFFF) {
        drive.sanitizeCount =
            static_cast<std::uint16_t>((drive.sanitizeCount & ~kInProgress) | kCompleted);
        drive.sanitizeProgress = 0xFFFF;
    } else {
        drive.sanitizeProgress = static_cast<std::uint16_t>(next);
    }
}

} // namespace

std::vector<std::uint8_t> ataIdentifyData(const AtaDrive& drive) {
    std::vector<std::uint8_t> out(kIdentifySize, 0);
    putWord(out, 0, 0x0040); // fixed device
    putAtaString(out, 10, 10, drive.serial);
    putAtaString(out, 23, 4, drive.firmware);
    putAtaString(out, 27, 20, drive.model);
    putWord(out, 49, 0x0300); // LBA and DMA
    putWord(out, 83, 0x4400); // 48-bit addresses
    for (std::size_t i = 0; i < 4; ++i)
        putWord(out, 100 + i, static_cast<std::uint16_t>(drive.sectors >> (16 * i)));
    for (std::size_t i = 0; i + 1 < drive.wwn.size() && i < 8; i += 2)
        putWord(out, 108 + i / 2, static_cast<std::uint16_t>(drive.wwn[i] << 8 | drive.wwn[i + 1]));
    putWord(out, 217, drive.rotationRate);
    putWord(out, 255, 0x00A5); // integrity word: signature, then the checksum
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kIdentifySize - 1; ++i)
        sum = static_cast<std::uint8_t>(sum + out[i]);
    out[kIdentifySize - 1] = static_cast<std::uint8_t>(0x100 - sum);
    return out;
}

AtaOutcome executeAtaCommand(const AtaDrive& drive, const std::uint8_t* current, std::uint8_t* data,
                             std::uint32_t dataLength, bool dataIn) {
    AtaOutcome o;
    std::memcpy(o.taskFile, current, 8);
    o.taskFile[0] = 0;
    o.taskFile[6] = kAtaStatusGood;
    o.taskFile[7] = 0;
    const std::uint8_t command = current[6];
    auto abort = [&o]() {
        o.taskFile[0] = kAtaErrorAbort;
        o.taskFile[6] = kAtaStatusError;
        return o;
    };
    // A log read: the page named by the key, as much of it as the buffer
    // takes.
    auto readLog = [&](const auto& logs, std::uint16_t key) {
        const auto page = logs.find(key);
        if (page == logs.end())
            return abort();
        const std::uint32_t n =
            std::min<std::uint32_t>(static_cast<std::uint32_t>(page->second.size()), dataLength);
        if (n && data)
            std::memcpy(data, page->second.data(), n);
        o.transferred = data ? n : 0;
        return o;
    };
    // READ LOG EXT: the log address in LBA low, the page in LBA mid.
    if (!drive.error && command == 0x2F && dataIn)
        return readLog(drive.logs, static_cast<std::uint16_t>(current[2] << 8 | current[3]));
    if (!drive.error && command == 0xB0 && current[0] == 0xD5 && dataIn) {
        if (current[3] != 0x4F || current[4] != 0xC2)
            return abort();
        return readLog(drive.smartLogs, current[2]);
    }
    if (!drive.error && command == 0x08)
        return o;
    if (!drive.error && command == 0xB4 && current[0] == 0) {
        // SANITIZE STATUS EXT; COUNT bit 0 clears a failed sanitize.
        if (current[1] & 0x01) {
            ++drive.sanitizeClears;
            drive.sanitizeAbort = false;
        }
        if (drive.sanitizeAbort)
            return abort();
        o.taskFile[1] = static_cast<std::uint8_t>(drive.sanitizeCount);
        o.taskFile[2] = static_cast<std::uint8_t>(drive.sanitizeProgress);
        o.taskFile[3] = static_cast<std::uint8_t>(drive.sanitizeProgress >> 8);
        o.returnsHigh = true;
        o.high[0] = static_cast<std::uint8_t>(drive.sanitizeCount >> 8);
        o.high[3] = drive.sanitizeLba47to40;
        advanceSanitize(drive);
        return o;
    }
    if (!drive.error && command == 0x92) {
        // Count holds the block count's low byte, LBA low its high byte;
        // LBA mid and high the block offset.
        const std::uint8_t sub = current[0];
        const std::uint32_t blocks = current[1] | (std::uint32_t(current[2]) << 8);
        const std::uint32_t offset = current[3] | (std::uint32_t(current[4]) << 8);
        if (sub == 15) {
            if (!drive.pendingImage)
                return abort();
            drive.firmware = drive.newFirmware;
            drive.pendingImage = false;
            drive.receivedBlocks = 0;
            return o;
        }
        if (sub != 3 && sub != 7 && sub != 14)
            return abort();
        const bool pieces = sub == 3 || sub == 14;
        if (drive.refusesPiece &&
            std::uint64_t(pieces ? offset : 0) * 512 == drive.refusedPieceAt) {
            drive.receivedBlocks = 0;
            return abort();
        }
        if ((pieces && offset != drive.receivedBlocks) || (!pieces && offset != 0)) {
            drive.receivedBlocks = 0;
            return abort();
        }
        if (drive.downloadMaxBlocks != 0 && blocks > drive.downloadMaxBlocks) {
            // The drive wants its data in smaller pieces: it still asks for
            // data (DRQ) and takes none of this piece.
            drive.receivedBlocks = 0;
            o.taskFile[6] = kAtaStatusDataRequest;
            return o;
        }
        drive.receivedBlocks = (pieces ? offset : 0) + blocks;
        if (drive.imageSize != 0 && std::uint64_t(drive.receivedBlocks) * 512 >= drive.imageSize) {
            if (sub == 14) {
                drive.pendingImage = true;
            } else {
                drive.firmware = drive.newFirmware;
                drive.receivedBlocks = 0;
            }
        }
        return o;
    }
    const bool known = command == kIdentifyDevice && dataIn;
    if (drive.error || !known) {
        o.taskFile[0] = kAtaErrorAbort;
        o.taskFile[6] = kAtaStatusError;
        return o;
    }
    const std::vector<std::uint8_t> identify = ataIdentifyData(drive);
    const std::uint32_t n = std::min<std::uint32_t>(kIdentifySize, dataLength);
    if (n && data)
        std::memcpy(data, identify.data(), n);
    o.transferred = data ? n : 0;
    return o;
}

namespace {

// The SCSI answer to an ATA command that ran: CHECK CONDITION with the ATA
// Status Return descriptor when it failed or the CDB asked for it (CK_COND),
// GOOD otherwise. hob: the CDB's high-order count and LBA bytes (zeros for
// the 12-byte form).
ScsiOutcome passThroughOutcome(const AtaDrive& drive, const AtaOutcome& a, bool checkCondition,
                               std::uint8_t extend, const std::uint8_t hob[4]) {
    ScsiOutcome o;
    o.transferred = a.transferred;
    const bool failed = (a.taskFile[6] & 0x01) != 0;
    if (drive.goodStatus || (!failed && !checkCondition))
        return o;
    o.status = kScsiCheckCondition;
    if (drive.fixedSense) {
        // Fixed format: ERROR, STATUS, DEVICE and COUNT 7:0 in the
        // INFORMATION field, the flags in byte 8 and LBA 7:0, 15:8, 23:16 in
        // bytes 9 to 11; the high-order bytes themselves are not returned.
        o.sense.assign(18, 0);
        o.sense[0] = 0x70;
        o.sense[2] = failed ? 0x0B : 0x01;
        o.sense[3] = a.taskFile[0];
        o.sense[4] = a.taskFile[6];
        o.sense[5] = a.taskFile[5];
        o.sense[6] = a.taskFile[1];
        o.sense[7] = 10;
        o.sense[8] = static_cast<std::uint8_t>((extend ? 0x80 : 0) | (hob[0] != 0 ? 0x40 : 0) |
                                               ((hob[1] | hob[2] | hob[3]) != 0 ? 0x20 : 0));
        o.sense[9] = a.taskFile[2];
        o.sense[10] = a.taskFile[3];
        o.sense[11] = a.taskFile[4];
        o.sense[13] = failed ? 0x00 : 0x1D;
        return o;
    }
    o.sense.assign(22, 0);
    o.sense[0] = 0x72;
    if (failed) {
        o.sense[1] = 0x0B; // ABORTED COMMAND
    } else {
        o.sense[1] = 0x01; // RECOVERED ERROR: ATA pass-through information available
        o.sense[3] = 0x1D;
    }
    o.sense[7] = 14;
    std::uint8_t* d = &o.sense[8];
    d[0] = 0x09;
    d[1] = 0x0C;
    d[2] = extend;
    d[3] = a.taskFile[0];
    d[4] = hob[0];
    d[5] = a.taskFile[1];
    d[6] = hob[1];
    d[7] = a.taskFile[2];
    d[8] = hob[2];
    d[9] = a.taskFile[3];
    d[10] = hob[3];
    d[11] = a.taskFile[4];
    d[12] = a.taskFile[5];
    d[13] = a.taskFile[6];
    return o;
}

} // namespace

ScsiOutcome answerAtaPassThrough(const AtaDrive& drive, const ScsiCommand& command) {
    const std::uint8_t* cdb = command.cdb;
    // The task file of the CDB: features, count, LBA low, mid, high, device,
    // command.
    const std::uint8_t current[8] = {cdb[4], cdb[6], cdb[8], cdb[10], cdb[12], cdb[13], cdb[14], 0};
    const AtaOutcome a =
        executeAtaCommand(drive, current, command.data, command.dataLength, command.dataIn);
    const std::uint8_t given[4] = {cdb[5], cdb[7], cdb[9], cdb[11]};
    return passThroughOutcome(drive, a, (cdb[2] & 0x20) != 0, cdb[1] & 0x01,
                              a.returnsHigh ? a.high : given);
}

ScsiOutcome answerAtaPassThrough12(const AtaDrive& drive, const ScsiCommand& command) {
    const std::uint8_t* cdb = command.cdb;
    const std::uint8_t current[8] = {cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8], cdb[9], 0};
    const std::uint8_t hob[4] = {};
    AtaOutcome a;
    // A DOWNLOAD MICROCODE piece must carry exactly the blocks it announces.
    const std::uint32_t blocks = cdb[4] | (std::uint32_t(cdb[5]) << 8);
    if (cdb[9] == 0x92 && cdb[3] != 15 && command.dataLength != blocks * 512) {
        std::memcpy(a.taskFile, current, 8);
        a.taskFile[0] = kAtaErrorAbort;
        a.taskFile[6] = kAtaStatusError;
        a.taskFile[7] = 0;
    } else {
        a = executeAtaCommand(drive, current, command.data, command.dataLength, command.dataIn);
    }
    return passThroughOutcome(drive, a, (cdb[2] & 0x20) != 0, 0, hob);
}

} // namespace devices
} // namespace sim
