/*
 * Builds a 48-bit READ LOG EXT CDB after checking that the log address, page and block count fit
 * their registers, then sets the transfer to blockCount blocks of 512 bytes.
 */
#include "os_common/hal/command/ataReadLogExt.h"

namespace hal {

namespace {
constexpr char kAtaReadLogExtSource[] = "os_common/hal/command/ataReadLogExt";
}

void ATAReadLogExt::build(std::uint32_t logAddress, std::uint32_t pageNumber,
                          std::uint32_t blockCount) {
    if (logAddress > 0xFF) {
        throw InvalidCDBParametersException(kAtaReadLogExtSource, __LINE__)
            << "Bad logAddress value (0x" << cdbHex(logAddress) << ") - must fit into 8 bits";
    }
    if (pageNumber > 0xFFFF) {
        throw InvalidCDBParametersException(kAtaReadLogExtSource, __LINE__)
            << "Bad pageNum value (0x" << cdbHex(pageNumber) << ") - must fit into 16 bits";
    }
    if (blockCount == 0) {
        throw InvalidCDBParametersException(kAtaReadLogExtSource, __LINE__)
            << "Block count must be non-0";
    }
    if (blockCount > 0xFF) {
        throw InvalidCDBParametersException(kAtaReadLogExtSource, __LINE__)
            << "Bad block count value (0x" << cdbHex(blockCount) << ") - must fit into 8 bits";
    }
    // LBA 7-0: log address; 15-8 and 39-32: the page number's low and high byte.
    const std::uint64_t lba = std::uint64_t{logAddress} | std::uint64_t{pageNumber & 0xFF} << 8 |
                              std::uint64_t{pageNumber >> 8} << 32;
    // Example: log 0x04 with page 0x0102 gives LBA 0x0100000204. With at most 255 blocks the byte
    // count stays within 130560, and the page's high byte lands below bit 40, so the base checks
    // always pass.
    build(0, static_cast<std::uint16_t>(blockCount), lba, 0x2F, true, PioDataIn, true,
          blockCount * 512);
    // These are set here because the base build() does not set them.
    dataLength = std::uint64_t{blockCount} * 512;
    bufferOffset = 0;
}

} // namespace hal
