/*
 * Checks one WRITE BUFFER segment request against the rules of its mode and picks the segment
 * length. It passes that length, with the offset and remaining counters, to the base class's
 * encodeSegment. Modes 7, 13 and 14 cap each length at getSegmentSize(); modes 5 and 10 take all
 * remaining bytes; mode 15 carries none.
 */
#include "os_common/hal/command/writeBuffer.h"

#include <algorithm>
#include <string>

namespace hal {

namespace {
constexpr char kWriteBufferSource[] = "os_common/hal/command/writeBuffer";
// The fields are 24 bits wide, so values must stay below 16777216: 0xFFFFFF passes and 0x1000000
// throws.
constexpr std::uint64_t kWriteBuffer24Bits = 1ull << 24;
} // namespace

std::uint64_t WriteBuffer::setupSegment(std::uint32_t mode, std::uint64_t& offset,
                                        std::uint64_t& remaining, int modeSpecific) {
    const std::string m = std::to_string(mode);
    const std::string size24 = "Size for mode " + m + " must fit in 24 bits\n";
    const std::string offset24 = "Offset for mode " + m + " must fit in 24 bits\n";
    const std::string bitsZero = "Mode specific bits for mode " + m + " should be zero";
    std::uint64_t length = 0;
    switch (mode) {
    case 5:
        // Mode 5 sends all remaining bytes in one segment, so the whole size, not a share of it,
        // must fit.
        if (remaining >= kWriteBuffer24Bits || offset >= kWriteBuffer24Bits || modeSpecific != 0) {
            throw InvalidCDBParametersException(kWriteBufferSource, __LINE__)
                << size24 << offset24 << bitsZero;
        }
        length = remaining;
        break;
    case 7:
    case 14:
        if (offset >= kWriteBuffer24Bits || modeSpecific != 0) {
            throw InvalidCDBParametersException(kWriteBufferSource, __LINE__)
                << offset24 << bitsZero;
        }
        // With a 65536-byte segment size and 100000 bytes remaining the length is 65536; with
        // 34464 remaining it is 34464.
        length = std::min(getSegmentSize(), remaining);
        break;
    case 10:
        if (remaining >= kWriteBuffer24Bits || modeSpecific != 0 || offset != 0) {
            throw InvalidCDBParametersException(kWriteBufferSource, __LINE__)
                << size24 << "Offset for mode " << m << " must be 0\n"
                << "Mode specific bits for mode " << m << " must be zero";
        }
        length = remaining;
        break;
    case 13:
        // Negative bits are as out of range as 8 and above: they would spill
        // into the mode field.
        if (offset >= kWriteBuffer24Bits || modeSpecific < 0 || modeSpecific >= 8) {
            throw InvalidCDBParametersException(kWriteBufferSource, __LINE__)
                << offset24 << "Mode specific bits for mode " << m << " must fit in 3 bits";
        }
        length = std::min(getSegmentSize(), remaining);
        break;
    case 15:
        // This matches SCSIRequestSupport, which requires no buffer and zero length and offset for
        // mode 0Fh.
        if (remaining != 0 || offset != 0 || modeSpecific != 0) {
            throw InvalidCDBParametersException(kWriteBufferSource, __LINE__)
                << "Size for mode " << m << " should be zero\n"
                << "Offset for mode " << m << " should be zero\n"
                << bitsZero;
        }
        length = 0;
        break;
    default:
        throw InvalidCDBParametersException(kWriteBufferSource, __LINE__)
            << "Unknown WriteBuffer mode " << m;
    }
    // The checks above hold modeSpecific to 0 through 7, so the byte cast keeps its value.
    return encodeSegment(kWriteBufferSource, __LINE__, mode,
                         static_cast<std::uint8_t>(modeSpecific), length, offset, remaining);
}

} // namespace hal
