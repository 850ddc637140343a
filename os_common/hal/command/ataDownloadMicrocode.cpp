/*
 * Builds DOWNLOAD MICROCODE segments on top of the ATA PASS-THROUGH (16) base.
 * setDefaultSegmentBlocks fixes the segment size. Each setupSegment call then checks the mode, the
 * offset and the remaining count, passes the registers to the base build() and advances the
 * caller's counters. A caller repeats the call until the remaining count reaches 0; subcommands
 * 07h and 0Fh finish in a single call.
 */
#include "os_common/hal/command/ataDownloadMicrocode.h"

#include <algorithm>
#include <string>

namespace hal {

namespace {
constexpr char kSource[] = "os_common/hal/command/ataDownloadMicrocode";
}

// Only 1 to 65535 blocks are accepted. The constructor's 0 is not a usable size, so modes 03h and
// 0Eh refuse to run until this has been called.
void ATADownloadMicrocode::setDefaultSegmentBlocks(std::uint64_t blocks) {
    if (blocks == 0) {
        throw InvalidCDBParametersException(kSource, __LINE__)
            << "Default segment size in blocks must be non-zero";
    }
    if (blocks > 0xFFFF) {
        throw InvalidCDBParametersException(kSource, __LINE__)
            << "Default segment size in blocks must fit into 16 bits";
    }
    defaultSegmentBlocks = blocks;
}

std::uint64_t ATADownloadMicrocode::setupSegment(std::uint32_t mode, std::uint64_t& blockOffset,
                                                 std::uint64_t& blocksRemaining) {
    // The hex text of the mode is made before the switch so that the unsupported-mode message can
    // use it too.
    const std::string m = cdbHex(mode);
    switch (mode) {
    case 0x07:
        if (blockOffset != 0) {
            throw InvalidCDBParametersException(kSource, __LINE__)
                << "Block offset for mode 0x" << m << " must be zero";
        }
        [[fallthrough]];
    case 0x03:
    case 0x0E:
        if (blocksRemaining == 0) {
            throw InvalidCDBParametersException(kSource, __LINE__)
                << "Block count for mode 0x" << m << " must be non-zero";
        }
        if (blockOffset > 0xFFFF) {
            throw InvalidCDBParametersException(kSource, __LINE__)
                << "Block offset for mode 0x" << m << " must fit into 16 bits";
        }
        if (blocksRemaining > 0xFFFF) {
            throw InvalidCDBParametersException(kSource, __LINE__)
                << "Block count for mode 0x" << m << " must fit into 16 bits";
        }
        // Without a segment size the segments would be empty and a caller's
        // loop would never see the count go down.
        if (mode != 0x07 && defaultSegmentBlocks == 0) {
            throw InvalidCDBParametersException(kSource, __LINE__)
                << "Default segment size in blocks must be non-zero";
        }
        break;
    case 0x0F:
        if (blockOffset != 0) {
            throw InvalidCDBParametersException(kSource, __LINE__)
                << "Block offset for mode 0x" << m << " must be zero";
        }
        if (blocksRemaining != 0) {
            throw InvalidCDBParametersException(kSource, __LINE__)
                << "Block count for mode 0x" << m << " must be zero";
        }
        break;
    default:
        throw InvalidCDBParametersException(kSource, __LINE__)
            << "Unsupported DownloadMicrocode mode 0x" << m;
    }
    // Example for mode 03h, offset 0, remaining 300, default 128: three calls give segments of
    // 128, 128 and 44 blocks, with LBA 0, 0x8000 and 0x10000. Mode 07h with 300 blocks (0x12C)
    // gives COUNT 0x2C, LBA 0x01 and 153600 bytes.
    const std::uint64_t segment = (mode == 0x07 || mode == 0x0F)
                                      ? blocksRemaining
                                      : std::min(defaultSegmentBlocks, blocksRemaining);
    // COUNT holds the segment's blocks 7-0, LBA 7-0 its blocks 15-8 and
    // LBA 23-8 the block offset.
    const std::uint64_t lba = (segment >> 8 & 0xFF) | blockOffset << 8;
    build(static_cast<std::uint16_t>(mode), static_cast<std::uint16_t>(segment & 0xFF), lba, 0x92,
          false, mode == 0x0F ? NonData : PioDataOut, true,
          static_cast<std::uint32_t>(segment * 512));
    // The counters change only after build() has accepted the CDB, so a throw leaves the caller's
    // offset and remaining count as they were. bufferOffset is the byte position of this segment
    // within the caller's image.
    bufferOffset = blockOffset * 512;
    blockOffset += segment;
    blocksRemaining -= segment;
    dataLength = segment * 512;
    return dataLength;
}

} // namespace hal
