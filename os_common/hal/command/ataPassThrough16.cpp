/*
 * Encodes one ATA command into the 16-byte ATA PASS-THROUGH CDB. validate() rejects register
 * values that the 28-bit or 48-bit form, or the chosen protocol, cannot carry, and build() then
 * rewrites the whole CDB. The opcode byte doubles as the built flag, so a cleared CDB reports no
 * bytes until a build succeeds. Derived commands call the register-level build() and then set
 * dataLength and bufferOffset themselves.
 */
#include "os_common/hal/command/ataPassThrough16.h"

#include <cstring>

namespace hal {

namespace {
constexpr char kAtaPassThrough16Source[] = "os_common/hal/command/ataPassThrough16";
}

// This leaves a complete DEVICE RESET CDB, so a plain ATAPassThrough16 or an ATADeviceReset is
// usable at once.
ATAPassThrough16::ATAPassThrough16() : cdb() {
    build(0, 0, 0, 0x08, false, NonData, false, 0);
}

void ATAPassThrough16::clear() {
    // Zeroing byte 0 removes the opcode, so getCdb() returns null and getCdbLength() returns 0
    // until the next build().
    std::memset(cdb, 0, sizeof cdb);
    dataLength = 0;
    bufferOffset = 0;
}

// Any command byte passes. Only the protocol, the transfer size and the register widths are
// checked.
void ATAPassThrough16::validate(std::uint16_t features, std::uint16_t count, std::uint64_t lba,
                                std::uint8_t, bool extend, std::uint8_t protocol, bool byteBlock,
                                std::uint32_t byteCount) const {
    switch (protocol) {
    case NonData:
    case PioDataIn:
    case PioDataOut:
    case UdmaDataIn:
    case UdmaDataOut:
        break;
    default:
        throw InvalidCDBParametersException(kAtaPassThrough16Source, __LINE__)
            << "Unrecognized eProtocol value";
    }
    // A protocol may move data exactly when byteCount is non-zero.
    if (protocol == NonData && byteCount != 0) {
        throw InvalidCDBParametersException(kAtaPassThrough16Source, __LINE__)
            << "Non-zero byte count with protocol that does not transfer data";
    }
    if (protocol != NonData && byteCount == 0) {
        throw InvalidCDBParametersException(kAtaPassThrough16Source, __LINE__)
            << "Zero byte count with protocol that transfers data";
    }
    if (extend) {
        if (lba >= (1ull << 48)) {
            throw InvalidCDBParametersException(kAtaPassThrough16Source, __LINE__)
                << "LBA value out of range for a 48b ATA command";
        }
    } else {
        if (features > 0xFF) {
            throw InvalidCDBParametersException(kAtaPassThrough16Source, __LINE__)
                << "Feature value out of range for a 28b ATA command";
        }
        if (count > 0xFF) {
            throw InvalidCDBParametersException(kAtaPassThrough16Source, __LINE__)
                << "Count value out of range for a 28b ATA command";
        }
        if (lba >= 0x10000000) {
            throw InvalidCDBParametersException(kAtaPassThrough16Source, __LINE__)
                << "LBA value out of range for a 28b ATA command";
        }
    }
    // With byteBlock set, the count is in 512-byte blocks. For example, a count of 1 needs a
    // byteCount that is a multiple of 512 and no smaller than 512.
    if (byteBlock) {
        if (byteCount % 512 != 0) {
            throw InvalidCDBParametersException(kAtaPassThrough16Source, __LINE__)
                << "Block-oriented command byte count not an integral number of 512-byte blocks";
        }
        if (byteCount < std::uint64_t{count} * 512) {
            throw InvalidCDBParametersException(kAtaPassThrough16Source, __LINE__)
                << "Block-oriented command byte count less than value calculated from block count";
        }
    }
    if (byteCount < count) {
        throw InvalidCDBParametersException(kAtaPassThrough16Source, __LINE__)
            << "Byte count parameter must be greater than or equal to count parameter";
    }
}

void ATAPassThrough16::build(std::uint16_t features, std::uint16_t count, std::uint64_t lba,
                             std::uint8_t command, bool extend, std::uint8_t protocol,
                             bool byteBlock, std::uint32_t byteCount) {
    // Validating before the memset keeps the previous CDB intact when the new registers are
    // refused.
    validate(features, count, lba, command, extend, protocol, byteBlock, byteCount);
    std::memset(cdb, 0, sizeof cdb);
    // Only the data-in protocols move data from the device (T_DIR).
    const bool toHost = protocol == PioDataIn || protocol == UdmaDataIn;
    // T_LENGTH 2: the transfer length is in the COUNT field.
    const std::uint8_t transferLength = byteCount != 0 ? 2 : 0;
    cdb[0] = kOpcode;
    // The protocol goes in bits 4-1 and EXTEND in bit 0. PIO data-out gives 0x0A in the 28-bit
    // form and 0x0B in the 48-bit form.
    cdb[1] = static_cast<std::uint8_t>(protocol << 1 | (extend ? 1 : 0));
    // For IDENTIFY DEVICE this byte is 0x0E: data in, byte-block, and the length in COUNT.
    cdb[2] = static_cast<std::uint8_t>((toHost ? 1 : 0) << 3 | (byteBlock ? 1 : 0) << 2 |
                                       transferLength);
    // The 48-bit form puts the high bytes of features, count and LBA 47-24 in the odd bytes ahead
    // of their low bytes. In the 28-bit form they stay 0 from the memset.
    if (extend) {
        cdb[3] = static_cast<std::uint8_t>(features >> 8);
        cdb[5] = static_cast<std::uint8_t>(count >> 8);
        cdb[7] = static_cast<std::uint8_t>(lba >> 24);
        cdb[9] = static_cast<std::uint8_t>(lba >> 32);
        cdb[11] = static_cast<std::uint8_t>(lba >> 40);
    }
    cdb[4] = static_cast<std::uint8_t>(features);
    cdb[6] = static_cast<std::uint8_t>(count);
    cdb[8] = static_cast<std::uint8_t>(lba);
    cdb[10] = static_cast<std::uint8_t>(lba >> 8);
    cdb[12] = static_cast<std::uint8_t>(lba >> 16);
    // A 28-bit command keeps LBA bits 27-24 in bits 3-0 of the DEVICE field;
    // dropping them would address another block. Zero for every LBA below 2^24.
    cdb[13] = extend ? 0 : static_cast<std::uint8_t>((lba >> 24) & 0x0F);
    cdb[14] = command;
    cdb[15] = 0; // control
}

// The base build() leaves dataLength and bufferOffset alone, so they are set here to one 512-byte
// block at offset 0.
void ATAIdentifyDevice::build() {
    build(0, 1, 0, 0xEC, false, PioDataIn, true, 512);
    dataLength = 512;
    bufferOffset = 0;
}

} // namespace hal
