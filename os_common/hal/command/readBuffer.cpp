/*
 * Builds READ BUFFER segments. The mode decides which offsets and sizes are accepted, and the
 * segment is then encoded by the shared base with a length of at most one segment size.
 */
#include "os_common/hal/command/readBuffer.h"

#include <algorithm>
#include <string>

namespace hal {

namespace {
constexpr char kReadBufferSource[] = "os_common/hal/command/readBuffer";
constexpr std::uint64_t k24Bits = 1ull << 24;
} // namespace

std::uint64_t ReadBuffer::setupSegment(std::uint32_t mode, std::uint64_t& offset,
                                       std::uint64_t& remaining) {
    const std::string m = std::to_string(mode);
    switch (mode) {
    case 2:
    case 3:
        // For modes 2 and 3 the whole remaining count, not only this segment, must stay under 2^24
        // bytes.
        if (remaining >= k24Bits || offset >= k24Bits) {
            throw InvalidCDBParametersException(kReadBufferSource, __LINE__)
                << "Size for mode " << m << " must fit in 24 bits\n"
                << "Offset for mode " << m << " must fit in 24 bits\n";
        }
        break;
    case 10:
        // The echo buffer is read from its start only, so the offset must be 0.
        if (offset != 0 || remaining >= k24Bits) {
            throw InvalidCDBParametersException(kReadBufferSource, __LINE__)
                << "Offset for mode " << m << " must be 0\n"
                << "Size for mode " << m << " must fit in 24 bits\n";
        }
        break;
    default:
        throw InvalidCDBParametersException(kReadBufferSource, __LINE__)
            << "Unsupported ReadBuffer mode " << m << "\n";
    }
    // Example: segment size 65536 and 100000 bytes remaining give a segment of 65536. The encoding
    // then leaves 34464 remaining and moves the offset on by 65536.
    const std::uint64_t length = std::min(getSegmentSize(), remaining);
    return encodeSegment(kReadBufferSource, __LINE__, mode, 0, length, offset, remaining);
}

} // namespace hal
