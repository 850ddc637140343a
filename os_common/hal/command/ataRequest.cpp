/*
 * Turns an ATA command into the task-file record of the system module's ATARequest; the command
 * comes either as loose registers or decoded from an ATA PASS-THROUGH (16) CDB. Both constructors
 * go through fill(). fill() looks up the command's data direction and width in formOf() and
 * refuses any mismatch between count, buffer and direction, or any value the width cannot hold. It
 * then writes the task file, the transfer kind and the result area.
 */
#include "os_common/hal/command/ataRequest.h"

#include <cstring>

namespace hal {

namespace {

constexpr char kAtaRequestSource[] = "os_common/hal/command/ataRequest";

enum class Direction { None, In, Out };

struct CommandForm {
    Direction direction;
    bool extended; // 48-bit
};

// Only the listed commands are accepted, and their direction and width come from the command byte
// and features, never from the CDB's protocol bits. DOWNLOAD MICROCODE with features 0Fh moves no
// data, and SMART is accepted only with features D5h.
bool formOf(std::uint8_t command, std::uint16_t features, CommandForm& form) {
    switch (command) {
    case 0x00: // NOP
    case 0x08: // DEVICE RESET
        form = {Direction::None, false};
        return true;
    case 0x0B:
    case 0x2F: // READ LOG EXT
        form = {Direction::In, true};
        return true;
    case 0x92: // DOWNLOAD MICROCODE
    case 0x93: // DOWNLOAD MICROCODE DMA
        form = {features == 0x0F ? Direction::None : Direction::Out, false};
        return true;
    case 0xB0: // SMART: only READ LOG
        if (features != 0xD5) {
            return false;
        }
        form = {Direction::In, false};
        return true;
    case 0xEC: // IDENTIFY DEVICE
        form = {Direction::In, false};
        return true;
    default:
        return false;
    }
}

} // namespace

AtaRequest::AtaRequest(std::uint8_t command, std::uint16_t features, std::uint64_t lba,
                       std::uint16_t count, void* buffer, std::uint32_t size)
    : Interface::SysMod::Command::ATARequest(), resultArea() {
    fill(command, features, lba, count, buffer, size);
}

AtaRequest::AtaRequest(const Interface::SysMod::Command::ScsiRequest& request)
    : Interface::SysMod::Command::ATARequest(), resultArea() {
    const std::uint8_t* c = request.cdb;
    // Of the CDB's control bytes, only the opcode and the EXTEND bit of byte 1 are read. The
    // protocol and direction bits play no part.
    if (c == nullptr || request.cdbLength != 16 || c[0] != 0x85) {
        throw UnsupportedCommandFeatureException(kAtaRequestSource, __LINE__)
            << "not an ATA PASS-THROUGH (16) CDB";
    }
    const std::uint16_t features = static_cast<std::uint16_t>(c[3] << 8 | c[4]);
    const std::uint16_t count = static_cast<std::uint16_t>(c[5] << 8 | c[6]);
    std::uint64_t lba = std::uint64_t{c[8]} | std::uint64_t{c[10]} << 8 |
                        std::uint64_t{c[12]} << 16 | std::uint64_t{c[7]} << 24 |
                        std::uint64_t{c[9]} << 32 | std::uint64_t{c[11]} << 40;
    // A 28-bit command carries LBA bits 27-24 in the DEVICE field. Read them
    // too, so that an address the record cannot hold is refused rather than
    // cut down to another block.
    if ((c[1] & 0x01) == 0) {
        lba |= std::uint64_t{c[13] & 0x0Fu} << 24;
    }
    fill(c[14], features, lba, count, request.data, request.dataLength);
}

void AtaRequest::fill(std::uint8_t command, std::uint16_t features, std::uint64_t lba,
                      std::uint16_t count, void* buffer, std::uint32_t size) {
    CommandForm form{};
    if (!formOf(command, features, form)) {
        throw UnsupportedCommandFeatureException(kAtaRequestSource, __LINE__);
    }
    // The checks run in this order, so a count of 1 without a buffer reports the buffer mismatch
    // before any direction mismatch. IDENTIFY DEVICE with a count of 1 needs at least 512 bytes; a
    // size of 256 raises CountExceedsSizeException.
    if (count != 0) {
        if (buffer == nullptr || size == 0) {
            throw InconsistentCountBufferSizeException(kAtaRequestSource, __LINE__);
        }
        if (form.direction == Direction::None) {
            throw InconsistentSizeDirectionException(kAtaRequestSource, __LINE__);
        }
        if (size < std::uint64_t{count} * 512) {
            throw CountExceedsSizeException(kAtaRequestSource, __LINE__);
        }
    } else {
        // Without a count no buffer may be given, and a command that reads or writes data needs a
        // non-zero count.
        if (buffer != nullptr || size != 0) {
            throw InconsistentCountBufferSizeException(kAtaRequestSource, __LINE__);
        }
        if (form.direction != Direction::None) {
            throw InconsistentSizeDirectionException(kAtaRequestSource, __LINE__);
        }
    }
    // Example: a 28-bit CDB with DEVICE bits 0x0A and LBA bits 23-0 all zero decodes to
    // 0x0A000000. That is above 2^24, so it is refused rather than sent to block 0.
    if (form.extended) {
        if (lba >= (1ull << 48)) {
            throw ParameterValueTooLargeException(kAtaRequestSource, __LINE__);
        }
    } else if (features > 0xFF || count > 0xFF || lba >= (1ull << 24)) {
        // The record has room for LBA bits 23-0 of a 28-bit command only.
        throw ParameterValueTooLargeException(kAtaRequestSource, __LINE__);
    }
    switch (form.direction) {
    case Direction::In:
        transferKind = 0;
        break;
    case Direction::Out:
        transferKind = 2;
        break;
    case Direction::None:
        transferKind = 5;
        break;
    default:
        throw UndefinedDataDirection(kAtaRequestSource, __LINE__);
    }
    timeout = 30;
    // The current task file holds features, count, LBA 7-0, 15-8 and 23-16, then device (always
    // 0), command and a final 0.
    currentTaskFile[0] = static_cast<std::uint8_t>(features);
    currentTaskFile[1] = static_cast<std::uint8_t>(count);
    currentTaskFile[2] = static_cast<std::uint8_t>(lba);
    currentTaskFile[3] = static_cast<std::uint8_t>(lba >> 8);
    currentTaskFile[4] = static_cast<std::uint8_t>(lba >> 16);
    currentTaskFile[5] = 0; // device
    currentTaskFile[6] = command;
    currentTaskFile[7] = 0;
    // previousTaskFile receives the high bytes only for 48-bit commands and is not written
    // otherwise.
    if (form.extended) {
        previousTaskFile[0] = static_cast<std::uint8_t>(features >> 8);
        previousTaskFile[1] = static_cast<std::uint8_t>(count >> 8);
        previousTaskFile[2] = static_cast<std::uint8_t>(lba >> 24);
        previousTaskFile[3] = static_cast<std::uint8_t>(lba >> 32);
        previousTaskFile[4] = static_cast<std::uint8_t>(lba >> 40);
    }
    // With no data, the record's data and dataLength are left as the base constructor made them.
    if (size != 0) {
        data = buffer;
        dataLength = size;
    }
    // The result buffer is this object's own resultArea, which both constructors zero.
    result = resultArea;
    resultLength = kResultSize;
}

} // namespace hal
