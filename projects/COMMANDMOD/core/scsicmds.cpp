/*
 * Builds SCSI and ATA pass-through CDBs for reads, firmware downloads and a few controller
 * commands, and runs them through a SCSIDevice. Execute lends the request a stack sense buffer and
 * calls the subclass's virtual Send. That Send fills the shared request through SendCdb or
 * SendBlock and reaches the device, then RecordOutcome copies the statuses and sense fields out.
 * CDB and sense bytes live in stack arrays, so SendCdb, SendBlock and Execute clear those request
 * pointers once the send returns. Downloads cut an image into pieces that must fit the CDB's
 * 24-bit or 16-bit fields and stop at the first failed piece; enclosure downloads also retry and
 * hold one process-wide mutex per piece.
 */
#include "projects/COMMANDMOD/core/scsicmds.h"

#include <algorithm>
#include <cstring>

#include "platform/Module.h"
#include "projects/COMMON/clock.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "projects/SYSMOD/core/sensedata.h"

namespace {

// SCSI answers are big-endian; the conversion reverses a field in place.
void ToHostOrder(std::uint8_t* field, std::size_t width) {
    // On a little-endian host the field can then be read as a native integer: bytes 12 34 56 78
    // become 78 56 34 12, read as 0x12345678.
    std::reverse(field, field + width);
}

// Writes the low 24 bits of v big-endian and drops any higher bits, so callers check against
// ScsiCdb::kMax24 first; 0x012345 gives 01 23 45.
void Put24(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 16);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v);
}

// Writes the low `width` bytes of v big-endian, filling from the last byte backwards: v 0x1234
// with width 2 gives 12 34, and bits beyond `width` bytes are lost.
void PutBig(std::uint8_t* p, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

// SCSI status TASK SET FULL, which SendWithRetry retries after a pause.
constexpr std::uint8_t kTaskSetFull = 0x28;
// Sense key UNIT ATTENTION, which SendWithRetry retries at once.
constexpr std::uint8_t kUnitAttention = 6;

// Whether a request that sends data delivered all of it. The controller
// reports a transfer it cut short or ran over (or did not carry out) in its
// command status, with the SCSI status still GOOD: for a download piece that
// is a lost piece, whichever piece of the download it was, so the first
// such piece ends the download with its status left in the request.
bool DataOutDelivered(const Interface::SysMod::Command::ScsiRequest& r) {
    // Also true for requests that send no data, so reads and no-data commands are judged by their
    // SCSI status alone.
    return r.commandStatus == 0 ||
           !Interface::SysMod::CarriesDataOut(static_cast<std::uint8_t>(r.transferKind));
}

} // namespace

// ---- execution ----------------------------------------------------------------

bool ScsiCommand::Send(SCSIDevice& device) {
    // Success needs all three: the device accepted the request, the SCSI status is GOOD (0), and a
    // data-out transfer was complete.
    return device.Send(*this) && request.scsi.scsiStatus == 0 && DataOutDelivered(request.scsi);
}

bool ScsiCommand::Execute(SCSIDevice& device) {
    ResetOutcome();
    // Zeroed so that a send which writes no sense bytes leaves no stale key for RecordOutcome to
    // parse.
    std::uint8_t sense[32] = {};
    Interface::SysMod::Command::ScsiRequest& r = request.scsi;
    r.sense = sense;
    r.senseLength = sizeof sense;
    r.timeout = timeout;
    // Cleared before the send because RecordOutcome treats any nonzero value as the device's
    // report.
    r.lowLevelStatus = 0;
    r.commandStatus = 0;
    r.scsiStatus = 0;
    // Virtual dispatch: runs the subclass's Send, which may issue one request or, for a download,
    // many.
    const bool result = Send(device);
    r.sense = nullptr; // the sense bytes live only during the execution
    // The array is still alive here, so RecordOutcome may read it.
    return RecordOutcome(result, sense, sizeof sense);
}

// Sorts the request into three cases: a low-level failure, a clean completion, or a device status
// with sense data.
bool ScsiCommand::RecordOutcome(bool result, const std::uint8_t* sense,
                                std::uint32_t senseCapacity) {
    ResetOutcome();
    const Interface::SysMod::Command::ScsiRequest& r = request.scsi;
    // A low-level failure outranks any SCSI status: no sense is parsed and the command is marked
    // not delivered.
    if (r.lowLevelStatus != 0) {
        lowLevelStatus = r.lowLevelStatus;
        // A controller that could not complete the command at its device
        // says why (a time-out, no device there): whether a download's last
        // piece may have reached a drive that then reset depends on it.
        commandStatus = r.commandStatus;
        delivered = false;
        return false;
    }
    // With both statuses clean the send's own result stands.
    if (r.commandStatus == 0 && r.scsiStatus == 0) {
        // Nothing sent (refused input) must not read as a good completion.
        if (!result) {
            failedWithoutStatus = true;
        }
        return result;
    }
    commandStatus = r.commandStatus;
    scsiStatus = r.scsiStatus;
    // Parses no more than both the device's reported length and the buffer's capacity, so an
    // overstated length cannot read past the buffer.
    const Interface::SysMod::SenseData fields(sense, std::min(r.senseLength, senseCapacity));
    senseResponseCode = fields.ResponseCode();
    senseKey = fields.Key();
    asc = fields.Asc();
    ascq = fields.Ascq();
    // A non-GOOD status may still count as success; that choice is left to
    // CompletedDespiteOverrun, and the send's own result is not used on this path.
    return CompletedDespiteOverrun(commandStatus, r.transferKind);
}

ScsiCommandBase::ScsiCommandBase() = default;

// Every Send in this file except FlashSESFirmware's goes through here. The request fields are
// overwritten each call, so a chunked download reuses one request for all its pieces.
bool ScsiCommandBase::SendCdb(SCSIDevice& device, std::uint32_t direction, const std::uint8_t* cdb,
                              std::uint8_t cdbLength, void* data, std::uint32_t length) {
    Interface::SysMod::Command::ScsiRequest& r = request.scsi;
    r.transferKind = direction;
    r.cdb = cdb;
    r.cdbLength = cdbLength;
    r.data = data;
    r.dataLength = length;
    // Qualified so the virtual Send is skipped; an unqualified call would re-enter the subclass's
    // Send.
    const bool ok = ScsiCommand::Send(device);
    // The CDB is the caller's stack array; the pointer must not outlive it.
    r.cdb = nullptr;
    return ok;
}

// ---- plain commands -----------------------------------------------------------

bool CISSScan::Send(SCSIDevice& device) {
    // A 16-byte CDB with only its first byte set, sent with the controller-scan transfer kind and
    // no data.
    std::uint8_t cdb[16] = {0x02};
    return SendCdb(device, ScsiCdb::kControllerScan, cdb, 16, nullptr, 0);
}

SCSIWriteBuffer::SCSIWriteBuffer(std::uint8_t m, const std::uint8_t* i, std::uint32_t length,
                                 std::uint8_t id)
    : mode(m), image(i), imageLength(length), bufferId(id) {}

bool SCSIWriteBuffer::Send(SCSIDevice& device) {
    // The length goes into a 24-bit field; a longer image fails before anything is sent.
    if (imageLength > ScsiCdb::kMax24) {
        return false;
    }
    // WRITE BUFFER layout: mode in byte 1, buffer ID in byte 2, offset in bytes 3-5 (left zero),
    // length in bytes 6-8.
    std::uint8_t cdb[10] = {0x3B, mode, bufferId};
    Put24(cdb + 6, imageLength);
    // Only an image that is both null and empty goes out without a data phase.
    const bool none = image == nullptr && imageLength == 0;
    return SendCdb(device, none ? ScsiCdb::kNoData : ScsiCdb::kDataOut, cdb, 10,
                   const_cast<std::uint8_t*>(image), imageLength);
}

// ---- downloads ----------------------------------------------------------------

namespace {

// Whether every chunk's offset and length fit the 24-bit CDB fields.
bool ChunksFit24(std::uint32_t imageLength, std::uint32_t chunk) {
    // An empty image has no chunks, so nothing can overflow.
    if (imageLength == 0) {
        return true;
    }
    // Offset of the last chunk, computed in 64 bits: 0x2000000 bytes in 0x100000-byte chunks gives
    // (0x1FFFFFF / 0x100000) * 0x100000 = 0x1F00000, over 24 bits, so that download is refused.
    const std::uint64_t lastOffset = (std::uint64_t(imageLength - 1) / chunk) * chunk;
    // The first chunk is the largest, so its length bounds every other piece.
    const std::uint64_t firstLength = std::min<std::uint64_t>(chunk, imageLength);
    return lastOffset <= ScsiCdb::kMax24 && firstLength <= ScsiCdb::kMax24;
}

} // namespace

FlashPhysicalDriveFirmware::FlashPhysicalDriveFirmware(std::uint8_t m, const std::uint8_t* i,
                                                       std::uint32_t length, std::uint32_t chunk,
                                                       std::uint8_t id)
    : mode(m), image(i), imageLength(length), chunkSize(chunk), bufferId(id) {}

// Sends one WRITE BUFFER piece; callers have already checked position and length against 24 bits.
bool FlashPhysicalDriveFirmware::SendWriteBuffer(SCSIDevice& device, const std::uint8_t* chunk,
                                                 std::uint32_t position, std::uint32_t length) {
    // mode is held in 32 bits; only its low byte fits the CDB.
    std::uint8_t cdb[10] = {0x3B, static_cast<std::uint8_t>(mode & 0xFF), bufferId};
    Put24(cdb + 3, position);
    Put24(cdb + 6, length);
    const bool none = chunk == nullptr && length == 0;
    return SendCdb(device, none ? ScsiCdb::kNoData : ScsiCdb::kDataOut, cdb, 10,
                   const_cast<std::uint8_t*>(chunk), length);
}

bool FlashPhysicalDriveFirmware::Send(SCSIDevice& device) {
    // Modes 4, 5 and 15 send the image in one request; 1, 6, 7 and 14 send it in chunkSize pieces;
    // any other mode fails without sending.
    switch (mode) {
    case 4:
    case 5:
    case 15:
        if (imageLength > ScsiCdb::kMax24) {
            return false;
        }
        return SendWriteBuffer(device, image, 0, imageLength);
    case 1:
    case 6:
    case 7:
    case 14: {
        // A zero chunk size would keep the loop below from advancing; ChunksFit24 rejects images
        // whose last offset or largest piece needs more than 24 bits.
        if (chunkSize == 0 || !ChunksFit24(imageLength, chunkSize)) {
            return false;
        }
        std::uint32_t position = 0;
        std::uint32_t remaining = imageLength;
        // 10 bytes in chunks of 4 go as 4 at offset 0, 4 at 4, then the 2-byte remainder at 8. An
        // empty image sends nothing and returns true.
        while (remaining >= chunkSize) {
            // The first failed piece ends the download; later pieces are not sent.
            if (!SendWriteBuffer(device, image + position, position, chunkSize)) {
                return false;
            }
            position += chunkSize;
            remaining -= chunkSize;
        }
        if (remaining != 0) {
            return SendWriteBuffer(device, image + position, position, remaining);
        }
        return true;
    }
    default:
        return false;
    }
}

FlashSESFirmware::FlashSESFirmware(std::uint32_t m, const std::uint8_t* i, std::uint32_t length,
                                   std::uint32_t chunk, std::uint8_t id)
    : FlashPhysicalDriveFirmware(static_cast<std::uint8_t>(m & 0xFF), i, length, chunk, id),
      senseInformation(0) {
    // The base constructor keeps only the low byte; restoring the full 32-bit value keeps modes
    // 0x107 and 0x10E distinct from 7 and 14 in Send's switch.
    mode = m;
}

platform::RequestMutex& FlashSESFirmware::GetDownloadMutex() {
    // A function-local static, so every FlashSESFirmware in the process shares this one mutex.
    static platform::LibraryStatic<platform::RequestMutex> mutex;
    return *mutex;
}

// Repeats the request SendBlock filled: up to 10 retries on UNIT ATTENTION, up to 12000 on TASK
// SET FULL with a pause each. On final failure it keeps the sense Information field.
bool FlashSESFirmware::SendWithRetry(SCSIDevice& device) {
    Interface::SysMod::Command::ScsiRequest& r = request.scsi;
    std::uint32_t unitAttentions = 0;
    std::uint32_t queueFulls = 0;
    // A transport lowers the data length to what moved: each try sends the
    // whole block again.
    const std::uint32_t dataLength = r.dataLength;
    for (;;) {
        r.dataLength = dataLength;
        // Sense bytes of an earlier try must not be read as this one's.
        if (r.sense != nullptr) {
            // Under Execute, r.sense is its 32-byte stack array, which is the size these 32 bytes
            // assume.
            std::memset(r.sense, 0, 32);
            r.senseLength = 32;
        }
        // Cleared so a try is never judged on the previous try's status.
        r.lowLevelStatus = 0;
        r.commandStatus = 0;
        r.scsiStatus = 0;
        // The same success rule as ScsiCommand::Send.
        if (device.Send(*this) && r.scsiStatus == 0 && DataOutDelivered(r)) {
            return true;
        }
        const Interface::SysMod::SenseData fields(
            r.sense, r.sense != nullptr ? std::min<std::uint32_t>(r.senseLength, 32) : 0);
        // The counts are separate. An eleventh UNIT ATTENTION falls through to failure without the
        // queue-full branch being checked, and a low-level failure is never retried.
        if (r.lowLevelStatus == 0 && fields.Key() == kUnitAttention) {
            if (++unitAttentions <= kMaxUnitAttentionRetries) {
                Common::DebugLog::PrintfDefault("Unit Attention %d Retrying Command\n",
                                                static_cast<int>(unitAttentions));
                continue;
            }
        } else if (r.lowLevelStatus == 0 && r.scsiStatus == kTaskSetFull) {
            if (++queueFulls <= kMaxQueueFullRetries) {
                Common::DebugLog::PrintfDefault("Queue Full %d Retrying Command\n",
                                                static_cast<int>(queueFulls));
                Common::Sleep(50);
                continue;
            }
        }
        // Reached on any other failure or when a retry count is spent; a success leaves the
        // previous value in place.
        senseInformation =
            fields.HasInformation() ? static_cast<std::uint32_t>(fields.Information()) : 0;
        return false;
    }
}

// The CDB offset equals the byte position in the image, so chunks and S-record blocks land at
// matching buffer offsets.
bool FlashSESFirmware::SendBlock(SCSIDevice& device, std::uint32_t position, std::uint32_t length) {
    std::uint8_t cdb[10] = {0x3B, static_cast<std::uint8_t>(mode & 0xFF), bufferId};
    Put24(cdb + 3, position);
    Put24(cdb + 6, length);
    Interface::SysMod::Command::ScsiRequest& r = request.scsi;
    const bool none = image == nullptr && length == 0;
    r.transferKind = none ? ScsiCdb::kNoData : ScsiCdb::kDataOut;
    r.cdb = cdb;
    r.cdbLength = 10;
    // A null image yields a null data pointer rather than an offset from null.
    r.data = const_cast<std::uint8_t*>(image == nullptr ? nullptr : image + position);
    r.dataLength = length;
    const bool ok = SendWithRetry(device);
    r.cdb = nullptr;
    return ok;
}

namespace {

bool IsLineEnd(std::uint8_t c) {
    return c == '\r' || c == '\n';
}

// One hex digit's value in either case, or -1 for any other byte.
int HexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Only line ends and NUL padding from `from` to the end.
bool OnlyPadding(const std::uint8_t* text, std::uint32_t from, std::uint32_t length) {
    // An empty range, with `from` at or past length, counts as padding.
    for (std::uint32_t i = from; i < length; ++i) {
        if (!IsLineEnd(text[i]) && text[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

// Cuts S-record text into blocks of whole records and sends each with SendBlock at its text
// offset, line ends included.
bool FlashSESFirmware::SendSRecords(SCSIDevice& device) {
    const std::uint8_t* text = image;
    // A null image is treated as empty, so it fails the padding check below.
    const std::uint32_t length = text == nullptr ? 0 : imageLength;
    std::uint32_t pos = 0;
    // Skips up to two line-end bytes, enough for one CR LF; the same skip follows each record.
    for (int i = 0; i < 2 && pos < length && IsLineEnd(text[pos]); ++i) {
        ++pos;
    }
    // Text without a single record (only line ends or zeros) downloads
    // nothing: that is no firmware sent, not a download done.
    if (OnlyPadding(text, pos, length)) {
        return false;
    }
    // Each pass sends one block; trailing padding after the last record ends the loop without a
    // send.
    while (pos < length && !OnlyPadding(text, pos, length)) {
        const std::uint32_t start = pos;
        // A block grows until it holds 0x2C00 bytes or more; the limit is checked before each
        // record, so a block can overshoot it by one record.
        while (pos < length && pos - start < 0x2C00 && !OnlyPadding(text, pos, length)) {
            // Each record needs 'S', a type character and two hex count digits; the type character
            // itself is not checked.
            if (text[pos] != 'S' || length - pos < 4) {
                return false;
            }
            const int high = HexDigit(text[pos + 2]);
            const int low = HexDigit(text[pos + 3]);
            if (high < 0 || low < 0) {
                return false;
            }
            // The count is the number of bytes after it, each written as two hex digits: count
            // 0x13 makes a record of 4 + 2 * 19 = 42 characters.
            const std::uint32_t record = 4 + 2 * static_cast<std::uint32_t>(high * 16 + low);
            // A record cut off by the end of the text fails the download, after earlier blocks
            // were already sent.
            if (record > length - pos) {
                return false;
            }
            pos += record;
            for (int i = 0; i < 2 && pos < length && IsLineEnd(text[pos]); ++i) {
                ++pos;
            }
        }
        // Block offset and length must fit WRITE BUFFER's 24-bit fields.
        if (start > ScsiCdb::kMax24 || pos - start > ScsiCdb::kMax24) {
            return false;
        }
        if (!SendBlock(device, start, pos - start)) {
            return false;
        }
    }
    return true;
}

bool FlashSESFirmware::Send(SCSIDevice& device) {
    // Switches on the full 32-bit mode. 5 and 15 send the whole image; 1, 7 and 14 send chunks
    // under the download mutex; 0x107 and 0x10E send S-record text. Other values, 4 and 6 among
    // them, fail without sending.
    switch (mode) {
    case 5:
    case 15:
        if (imageLength > ScsiCdb::kMax24) {
            return false;
        }
        return SendBlock(device, 0, imageLength);
    case 1:
    case 7:
    case 14: {
        // The same checks as the base class's chunked path.
        if (chunkSize == 0 || !ChunksFit24(imageLength, chunkSize)) {
            return false;
        }
        std::uint32_t position = 0;
        std::uint32_t remaining = imageLength;
        while (remaining >= chunkSize) {
            {
                // Held across the piece's request: an enclosure whose
                // download the flash pool gave up on keeps it, and the
                // others then fail at once rather than wait for ever.
                const platform::RequestMutexLock lock(GetDownloadMutex());
                // A lock that was not obtained fails the download without sending this piece.
                if (!lock.held() || !SendBlock(device, position, chunkSize)) {
                    return false;
                }
            }
            position += chunkSize;
            remaining -= chunkSize;
            // Lets the other enclosures' downloads in.
            Common::Sleep(50);
        }
        if (remaining != 0) {
            // The last, shorter piece is sent under the mutex as well.
            const platform::RequestMutexLock lock(GetDownloadMutex());
            return lock.held() && SendBlock(device, position, remaining);
        }
        return true;
    }
    case 0x107:
    case 0x10E:
        return SendSRecords(device);
    default:
        return false;
    }
}

SCSIATADownloadMicrocode::SCSIATADownloadMicrocode(std::uint8_t sub, const std::uint8_t* i,
                                                   std::uint32_t length)
    : subCommand(sub), image(i), imageLength(length) {}

// Blocks and offset each travel in 16 bits: low byte at 6 (or 10), high byte at 8 (or 12). 0x0123
// blocks put 0x23 in byte 6 and 0x01 in byte 8, and higher bits are dropped.
void SCSIATADownloadMicrocode::BuildCdb(std::uint8_t* cdb, std::uint8_t sub, std::uint32_t blocks,
                                        std::uint32_t offset) {
    const std::uint8_t bytes[16] = {0x85,
                                    0x0A,
                                    0x06,
                                    0x00,
                                    sub,
                                    0x00,
                                    static_cast<std::uint8_t>(blocks),
                                    0x00,
                                    static_cast<std::uint8_t>(blocks >> 8),
                                    0x00,
                                    static_cast<std::uint8_t>(offset),
                                    0x00,
                                    static_cast<std::uint8_t>(offset >> 8),
                                    0x00,
                                    0x92,
                                    0x00};
    std::memcpy(cdb, bytes, 16);
}

bool SCSIATADownloadMicrocode::Send(SCSIDevice& device) {
    // The block count travels in 16 bits and whole blocks only.
    if (imageLength % 512 != 0 || imageLength / 512 > 0xFFFF) {
        return false;
    }
    std::uint8_t cdb[16];
    // A 1 MiB image is 2048 blocks at offset 0 in one request; an empty image sends 0 blocks with
    // a zero-length data-out.
    BuildCdb(cdb, subCommand, imageLength / 512, 0);
    return SendCdb(device, ScsiCdb::kDataOut, cdb, 16, const_cast<std::uint8_t*>(image),
                   imageLength);
}

FlashATAPhysicalDriveFirmware::FlashATAPhysicalDriveFirmware(std::uint8_t sub,
                                                             const std::uint8_t* i,
                                                             std::uint32_t length,
                                                             std::uint32_t chunk)
    : SCSIATADownloadMicrocode(sub, i, length), chunkSize(chunk) {}

bool FlashATAPhysicalDriveFirmware::Send(SCSIDevice& device) {
    // Subcommands 7 and 15 send the whole image through the base class; 3 and 14 send chunks;
    // others fail without sending.
    switch (subCommand) {
    case 7:
    case 15:
        return SCSIATADownloadMicrocode::Send(device);
    case 3:
    case 14: {
        // Chunks must be whole blocks with a 16-bit count, and the image's last block index must
        // fit the 16-bit offset.
        if (chunkSize == 0 || chunkSize % 512 != 0 || imageLength % 512 != 0 ||
            chunkSize / 512 > 0xFFFF || (imageLength != 0 && (imageLength - 1) / 512 > 0xFFFF)) {
            return false;
        }
        std::uint32_t position = 0;
        std::uint32_t remaining = imageLength;
        std::uint8_t cdb[16];
        // 204800 bytes in 65536-byte chunks go as 128 blocks at block offsets 0, 128 and 256, then
        // 16 blocks at 384. An empty image sends nothing and returns true.
        while (remaining != 0) {
            const std::uint32_t n = remaining < chunkSize ? remaining : chunkSize;
            BuildCdb(cdb, subCommand, n / 512, position / 512);
            if (!SendCdb(device, ScsiCdb::kDataOut, cdb, 16,
                         const_cast<std::uint8_t*>(image + position), n)) {
                return false;
            }
            position += n;
            remaining -= n;
        }
        return true;
    }
    default:
        return false;
    }
}

// ---- reads --------------------------------------------------------------------

ScsiReadCommand::ScsiReadCommand(std::initializer_list<std::uint8_t> bytes, void* b,
                                 std::uint32_t l)
    : cdb(), cdbLength(static_cast<std::uint8_t>(bytes.size())),
      buffer(static_cast<std::uint8_t*>(b)), length(l) {
    // cdb() zeroes all 16 bytes first, so bytes past the list stay zero; the lists in this file
    // hold 6 to 16 bytes.
    std::copy(bytes.begin(), bytes.end(), cdb);
}

bool ScsiReadCommand::Send(SCSIDevice& device) {
    std::uint8_t local[16];
    // The request points at this stack copy, which SendCdb unhooks before returning; all 16 bytes
    // are copied whatever cdbLength is.
    std::memcpy(local, cdb, sizeof local);
    if (!SendCdb(device, ScsiCdb::kDataIn, local, cdbLength, buffer, length)) {
        return false;
    }
    // Conversion runs only after a good answer and with a real buffer, rewriting the caller's
    // buffer in place.
    if (buffer != nullptr) {
        Convert();
    }
    return true;
}

// The caller's page buffer must hold kPageSize (1032) bytes.
ReadEnclosureConfigurationDiagnosticPage::ReadEnclosureConfigurationDiagnosticPage(void* page)
    : ScsiReadCommand({0x1C, 0x01, 0x01, 0x04, 0x0C, 0x00}, page, kPageSize) {}

// Swaps the 2-byte field at 2 and the 4-byte field at 4; the revision bytes stay as sent.
void ReadEnclosureConfigurationDiagnosticPage::Convert() {
    ToHostOrder(buffer + 2, 2);
    ToHostOrder(buffer + 4, 4);
}

std::string ReadEnclosureConfigurationDiagnosticPage::GetProductRevision() const {
    // Empty when no buffer was given; otherwise bytes 44-47 go through BytesToDottedString.
    return buffer == nullptr ? std::string() : Common::BytesToDottedString(buffer + 44, 4);
}

// Differs from the configuration read in byte 2 (0x07) and its allocation 0x0408 = 1032, equal to
// kPageSize.
ReadEnclosureSubcomponentVersions2::ReadEnclosureSubcomponentVersions2(void* page)
    : ScsiReadCommand({0x1C, 0x01, 0x07, 0x04, 0x08, 0x00}, page, kPageSize) {}

void ReadEnclosureSubcomponentVersions2::Convert() {
    ToHostOrder(buffer + 2, 2);
    ToHostOrder(buffer + 4, 4);
}

// Allocation 0x0000A4 = 164 in bytes 6-8 matches kPageSize.
ReadEnclosureSubcomponentVersions::ReadEnclosureSubcomponentVersions(void* page)
    : ScsiReadCommand({0x3C, 0x01, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA4, 0x00}, page,
                      kPageSize) {}

void ReadEnclosureSubcomponentVersions::Convert() {
    ToHostOrder(buffer + 2, 2);
}

// Page byte 0, allocation 0x0100 = 256, and a 260-byte answer: four header bytes plus room for 256
// codes.
ReadSupportedLogPages::ReadSupportedLogPages(std::uint8_t* pageBitmap)
    : ReadSupportedLogPages(pageBitmap, 0x00, 0x0100, 260) {}

ReadSupportedLogPages::ReadSupportedLogPages(std::uint8_t* pageBitmap, std::uint8_t page,
                                             std::uint16_t alloc, std::uint32_t size)
    : bitmap(pageBitmap), pageByte(page), allocation(alloc), answerSize(size) {}

// The bitmap is only ORed into, never cleared, and needs 32 bytes to cover codes up to 255.
bool ReadSupportedLogPages::Send(SCSIDevice& device) {
    std::uint8_t cdb[10] = {0x4D, 0x00, pageByte, 0, 0, 0, 0};
    cdb[7] = static_cast<std::uint8_t>(allocation >> 8);
    cdb[8] = static_cast<std::uint8_t>(allocation);
    const std::uint32_t size = answerSize;
    std::uint8_t* answer = new std::uint8_t[size]();
    const bool ok = SendCdb(device, ScsiCdb::kDataIn, cdb, 10, answer, size);
    if (ok && bitmap != nullptr) {
        // answer[3] is taken as the number of code bytes after the 4-byte header, capped so the
        // loop stays inside the answer.
        const std::uint32_t count = std::min<std::uint32_t>(answer[3], size - 4);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t code = answer[4 + i];
            // Code 0x2F = 47 sets bit 7 of bitmap[5].
            bitmap[code / 8] |= static_cast<std::uint8_t>(1u << (code % 8));
        }
    }
    // Freed whether or not the send succeeded; the answer never outlives the call.
    delete[] answer;
    return ok;
}

// 0x40 in the page byte, with a 0x0200 = 512-byte allocation and answer.
ReadNVMESupportedLogPages::ReadNVMESupportedLogPages(std::uint8_t* pageBitmap)
    : ReadSupportedLogPages(pageBitmap, 0x40, 0x0200, 512) {}

// Allocation 0x0014 = 20 matches the 20-byte buffer.
ReadPDLogPage::ReadPDLogPage(void* b)
    : ScsiReadCommand({0x4D, 0x00, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00}, b, 20) {}

// Swaps a 4-byte field at 8 and 2-byte fields at 14, 16 and 18; bytes 12-13 stay as sent.
void ReadPDLogPage::Convert() {
    ToHostOrder(buffer + 8, 4);
    ToHostOrder(buffer + 14, 2);
    ToHostOrder(buffer + 16, 2);
    ToHostOrder(buffer + 18, 2);
}

ReadSSMLogPage::ReadSSMLogPage(void* b)
    : ScsiReadCommand({0x4D, 0x00, 0x51, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, b, 12) {}

ReadWLLPage::ReadWLLPage(void* b)
    : ScsiReadCommand({0x4D, 0x00, 0x76, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00}, b, 260) {}

// Swaps a 2-byte field at 21 and 8-byte fields at 36 and 44.
void ReadWLLPage::Convert() {
    ToHostOrder(buffer + 21, 2);
    ToHostOrder(buffer + 36, 8);
    ToHostOrder(buffer + 44, 8);
}

ReadWLLSmartPageParam0::ReadWLLSmartPageParam0(void* b)
    : ScsiReadCommand({0x4D, 0x00, 0x6F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00}, b, 16) {}

// Differs from Param0 by 0x04 in byte 6, within LOG SENSE's parameter pointer, and by its 12-byte
// buffer.
ReadWLLSmartPageParam4::ReadWLLSmartPageParam4(void* b)
    : ScsiReadCommand({0x4D, 0x00, 0x6F, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00}, b, 12) {}

// Allocation 0x5F = 95 matches the 95-byte buffer.
ReportStandardInquiry::ReportStandardInquiry(void* b)
    : ScsiReadCommand({0x12, 0x00, 0x00, 0x00, 0x5F, 0x00}, b, 95) {}

// Only l's low byte reaches the allocation byte: an l of 96 puts 0x60 there.
SCSIIdentify::SCSIIdentify(void* b, std::uint32_t l)
    : ScsiReadCommand({0x12, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(l), 0x00}, b, l) {}

// Byte 1 = 0x01 asks for the VPD page named in byte 2; the allocation is l's low byte, as in
// SCSIIdentify.
SCSIReadVPDPage::SCSIReadVPDPage(void* b, std::uint32_t l, std::uint8_t page)
    : ScsiReadCommand({0x12, 0x01, page, 0x00, static_cast<std::uint8_t>(l), 0x00}, b, l) {}

// Each fixed VPD read's allocation byte equals its buffer size: 0xFF = 255 here, then 0x40 = 64
// and 0x3C = 60.
VPDPage80::VPDPage80(void* b) : ScsiReadCommand({0x12, 0x01, 0x80, 0x00, 0xFF, 0x00}, b, 255) {}

VPDPage86::VPDPage86(void* b) : ScsiReadCommand({0x12, 0x01, 0x86, 0x00, 0x40, 0x00}, b, 64) {}

VPDPageD0::VPDPageD0(void* b) : ScsiReadCommand({0x12, 0x01, 0xD0, 0x00, 0x3C, 0x00}, b, 60) {}

// Page in byte 2, subpage in byte 3, l big-endian in bytes 7-8: an l of 0x0200 gives 02 00.
SCSIModeSense::SCSIModeSense(void* b, std::uint16_t l, std::uint8_t page, std::uint8_t sub)
    : ScsiReadCommand({0x5A, 0x08, page, sub, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(l >> 8),
                       static_cast<std::uint8_t>(l), 0x00},
                      b, l) {}

SCSIRead10::SCSIRead10(std::uint32_t a, void* b, std::uint32_t l, std::uint32_t s)
    : lba(a), buffer(b), length(l), blockSize(s) {}

bool SCSIRead10::Send(SCSIDevice& device) {
    // READ(10) counts blocks in 16 bits; a zero block size would divide by zero.
    if (blockSize == 0 || length / blockSize > 0xFFFF) {
        return false;
    }
    // Rounded down: 4096 bytes at 512 per block is 8 blocks, while the data length stays the full
    // byte count.
    const std::uint32_t blocks = length / blockSize;
    std::uint8_t cdb[10] = {0x28};
    PutBig(cdb + 2, lba, 4);
    PutBig(cdb + 7, blocks, 2);
    return SendCdb(device, ScsiCdb::kDataIn, cdb, 10, buffer, length);
}

SCSIRead16::SCSIRead16(std::uint64_t a, void* b, std::uint32_t l, std::uint32_t s)
    : lba(a), buffer(b), length(l), blockSize(s) {}

bool SCSIRead16::Send(SCSIDevice& device) {
    if (blockSize == 0) {
        return false;
    }
    std::uint8_t cdb[16] = {0x88};
    // A 64-bit LBA in bytes 2-9 and a 32-bit count in 10-13; a 32-bit length over a nonzero size
    // always fits, so no range check is needed.
    PutBig(cdb + 2, lba, 8);
    PutBig(cdb + 10, length / blockSize, 4);
    return SendCdb(device, ScsiCdb::kDataIn, cdb, 16, buffer, length);
}

SCSIReadCapacity10::SCSIReadCapacity10(std::uint32_t lba, void* b)
    : ScsiReadCommand({0x25, 0x00, static_cast<std::uint8_t>(lba >> 24),
                       static_cast<std::uint8_t>(lba >> 16), static_cast<std::uint8_t>(lba >> 8),
                       static_cast<std::uint8_t>(lba), 0x00, 0x00, 0x00, 0x00},
                      b, 8) {}

// Swaps the two 4-byte answer fields, the returned LBA and the block length.
void SCSIReadCapacity10::Convert() {
    ToHostOrder(buffer, 4);
    ToHostOrder(buffer + 4, 4);
}

SCSIReadCapacity16::SCSIReadCapacity16(std::uint64_t lba, void* b)
    : ScsiReadCommand({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00}, b,
                      32) {
    // Written after the base constructor copied the template, over bytes 2-9; allocation 0x20 = 32
    // in bytes 10-13 matches the buffer.
    PutBig(cdb + 2, lba, 8);
}

// Swaps the 8-byte field at 0 and the 4-byte field at 8.
void SCSIReadCapacity16::Convert() {
    ToHostOrder(buffer, 8);
    ToHostOrder(buffer + 8, 4);
}

SCSIReportSupportedOpCodes::SCSIReportSupportedOpCodes(void* b, std::uint32_t l,
                                                       std::uint8_t opcode,
                                                       std::uint16_t serviceAction,
                                                       std::uint8_t options)
    : ScsiReadCommand({0xA3, 0x0C, static_cast<std::uint8_t>(options & 0x07), opcode, 0x00,
                       static_cast<std::uint8_t>(serviceAction), 0, 0, 0, 0, 0x00, 0x00},
                      b, l) {
    // Allocation l big-endian in bytes 6-9; byte 2 keeps only the low three option bits, and only
    // serviceAction's low byte is placed, at 5.
    PutBig(cdb + 6, l, 4);
    SetNoCacheStore(true);
    SetBypassCache(true);
}

SCSIRequestSense::SCSIRequestSense(void* b, std::uint32_t l)
    : ScsiReadCommand({0x03, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(l), 0x00}, b, l) {
    SetNoCacheStore(true);
    SetBypassCache(true);
}

SCSISanitize::SCSISanitize(void* buffer, std::uint32_t length, std::uint8_t action, bool a)
    : serviceAction(action), ause(a), parameters{0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00} {
    (void)buffer;
    (void)length;
}

bool SCSISanitize::Send(SCSIDevice& device) {
    // These three service actions carry no parameter list; every other one sends the 8 bytes of
    // `parameters` as data-out.
    const bool noData = serviceAction == 2 || serviceAction == 3 || serviceAction == 0x1F;
    std::uint8_t cdb[10] = {0x48};
    // 0x80 is always set, 0x20 with ause, and the service action fills the low five bits: action 1
    // with ause gives 0xA1.
    cdb[1] = static_cast<std::uint8_t>(0x80 | (ause ? 0x20 : 0x00) | (serviceAction & 0x1F));
    const std::uint32_t length = noData ? 0 : sizeof parameters;
    // Parameter list length in bytes 7-8: 8, or 0 for the no-data actions.
    cdb[7] = static_cast<std::uint8_t>(length >> 8);
    cdb[8] = static_cast<std::uint8_t>(length);
    return SendCdb(device, noData ? ScsiCdb::kNoData : ScsiCdb::kDataOut, cdb, 10,
                   noData ? nullptr : parameters, length);
}
