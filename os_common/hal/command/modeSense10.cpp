/*
 * Builds MODE SENSE (10) CDBs. The length and both codes are checked against their field widths
 * before any byte is written, and the builder counts as built only while byte 0 holds the opcode.
 */
#include "os_common/hal/command/modeSense10.h"

#include <cstring>

namespace hal {

namespace {
constexpr char kModeSense10Source[] = "os_common/hal/command/modeSense10";
}

ModeSense10::ModeSense10(std::uint64_t allocationLength, std::uint32_t pageCode,
                         std::uint32_t subpageCode)
    : cdb() {
    build(allocationLength, pageCode, subpageCode);
}

void ModeSense10::build(std::uint64_t allocationLength, std::uint32_t pageCode,
                        std::uint32_t subpageCode) {
    if (allocationLength == 0) {
        throw InvalidCDBParametersException(kModeSense10Source, __LINE__)
            << "Mode Sense 10 data size must be non-0\n";
    }
    if (allocationLength > 0xFFFF) {
        throw InvalidCDBParametersException(kModeSense10Source, __LINE__)
            << "Mode Sense 10 data size must fit in 16 bits\n";
    }
    // The page code shares byte 2 with the page-control bits 7-6. Keeping it within 6 bits leaves
    // those bits 0, which selects the current values.
    if (pageCode > 63) {
        throw InvalidCDBParametersException(kModeSense10Source, __LINE__)
            << "Mode Sense 10 page code must fit in 6 bits\n";
    }
    if (subpageCode > 255) {
        throw InvalidCDBParametersException(kModeSense10Source, __LINE__)
            << "Mode Sense 10 subpage code must fit in 8 bits\n";
    }
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = kOpcode;
    cdb[1] = 0x08; // DBD: no block descriptors
    cdb[2] = static_cast<std::uint8_t>(pageCode);
    cdb[3] = static_cast<std::uint8_t>(subpageCode);
    // The allocation length goes big-endian into bytes 7-8: 256 gives 01 00.
    putBigEndian(cdb + 7, allocationLength, 2);
    // The device returns at most the allocation length, so that length is also the data length.
    dataLength = allocationLength;
    bufferOffset = 0;
}

} // namespace hal
