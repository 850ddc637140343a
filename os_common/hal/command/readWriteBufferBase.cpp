/*
 * Holds the segment encoding shared by READ BUFFER and WRITE BUFFER. The constructor fixes the
 * opcode and the segment size. Each segment call writes the 10-byte CDB and moves the caller's
 * offset and remaining count on by the segment length.
 */
#include "os_common/hal/command/readWriteBufferBase.h"

#include <cstring>
#include <string>

namespace hal {

namespace {
constexpr char kReadWriteBufferBaseSource[] = "os_common/hal/command/readWriteBufferBase";
constexpr std::uint64_t kReadWriteBufferBase24Bits = 1ull << 24;
} // namespace

ReadWriteBufferBase::ReadWriteBufferBase(std::uint8_t op, std::uint64_t size)
    : opcode(op), cdb(), segmentSize(size) {
    if (segmentSize == 0) {
        throw InvalidCDBParametersException(kReadWriteBufferBaseSource, __LINE__)
            << "Read/Write Buffer segment size must be non-zero";
    }
    // Example: 4096 passes the check; 1000 throws.
    if (segmentSize % 512 != 0) {
        throw InvalidCDBParametersException(kReadWriteBufferBaseSource, __LINE__)
            << "Read/Write Buffer segment size must be an integral number of 512-byte blocks";
    }
}

std::uint64_t ReadWriteBufferBase::setupSegment(std::uint32_t mode, std::uint64_t& offset,
                                                std::uint64_t& remaining) {
    // Re-encodes the length and offset from the last encoding. Only the local copy of the offset
    // is advanced inside, and the caller's offset then grows by the returned length.
    const std::uint64_t length = dataLength;
    const std::uint64_t start = bufferOffset;
    std::uint64_t next = start;
    const std::uint64_t result =
        encodeSegment(kReadWriteBufferBaseSource, __LINE__, mode, 0, length, next, remaining);
    offset += result;
    return result;
}

std::uint64_t ReadWriteBufferBase::encodeSegment(const char* source, int line, std::uint32_t mode,
                                                 std::uint8_t modeSpecific, std::uint64_t length,
                                                 std::uint64_t& offset, std::uint64_t& remaining) {
    // Both checks come before any write, so a refused segment leaves the CDB, the lengths and the
    // caller's counters unchanged.
    if (length >= kReadWriteBufferBase24Bits || offset >= kReadWriteBufferBase24Bits) {
        const std::string m = std::to_string(mode);
        throw InvalidCDBParametersException(source, line)
            << "Size for mode " << m << " must fit in 24 bits\n"
            << "Offset for mode " << m << " must fit in 24 bits\n";
    }
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = opcode;
    // The mode takes bits 4-0 and the mode-specific value bits 7-5. Mode 2 with mode-specific 0
    // gives 0x02.
    cdb[1] = static_cast<std::uint8_t>((mode & 0x1F) | (modeSpecific << 5));
    cdb[2] = 0; // buffer ID
    // The offset goes into bytes 3-5 and the length into bytes 6-8, both big-endian: an offset of
    // 0x012345 gives 01 23 45.
    putBigEndian(cdb + 3, offset, 3);
    putBigEndian(cdb + 6, length, 3);
    dataLength = length;
    bufferOffset = offset;
    remaining -= length;
    offset += length;
    return length;
}

} // namespace hal
