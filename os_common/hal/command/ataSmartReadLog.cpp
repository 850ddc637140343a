/*
 * Builds the SMART READ LOG pass-through request: it checks the log address and the block count
 * against their 8-bit fields, then hands the fixed command values and the log address to the ATA
 * PASS-THROUGH (16) builder, and records the transfer length.
 */
#include "os_common/hal/command/ataSmartReadLog.h"

namespace hal {

namespace {
constexpr char kAtaSmartReadLogSource[] = "os_common/hal/command/ataSmartReadLog";
}

void ATASMARTReadLog::build(std::uint32_t logAddress, std::uint32_t pageNumber,
                            std::uint32_t blockCount) {
    if (logAddress > 0xFF) {
        throw InvalidCDBParametersException(kAtaSmartReadLogSource, __LINE__)
            << "Bad logAddress value (0x" << cdbHex(logAddress) << ") - must fit into 8 bits";
    }
    if (blockCount == 0) {
        throw InvalidCDBParametersException(kAtaSmartReadLogSource, __LINE__)
            << "Block count must be non-0";
    }
    if (blockCount > 0xFF) {
        throw InvalidCDBParametersException(kAtaSmartReadLogSource, __LINE__)
            << "Bad block count value (0x" << cdbHex(blockCount) << ") - must fit into 8 bits";
    }
    // The page must lie inside the blocks read: a block count of 4 allows pages 0 to 3.
    if (pageNumber >= blockCount) {
        throw InvalidCDBParametersException(kAtaSmartReadLogSource, __LINE__)
            << "Page number exceeds 0-based block count";
    }
    // LBA mid 4Fh and high C2h are the SMART signature.
    build(0xD5, static_cast<std::uint16_t>(blockCount), 0xC24F00u | logAddress, 0xB0, false,
          PioDataIn, true, blockCount * 512);
    // The length is worked out in 64 bits: 4 blocks give 2048 bytes, and 255 blocks, the most
    // allowed, give 130560.
    dataLength = std::uint64_t{blockCount} * 512;
    bufferOffset = 0;
}

} // namespace hal
