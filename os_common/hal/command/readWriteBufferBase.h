#pragma once

#include "os_common/hal/command/cdbInterface.h"

namespace hal {

// READ BUFFER and WRITE BUFFER (10-byte CDB). A long transfer is cut into
// segments of at most the segment size; each setupSegment call builds the
// next segment's CDB and advances the caller's offset and remaining count.
class ReadWriteBufferBase : public CDBInterface {
public:
    // The segment size must be a non-zero multiple of 512 bytes.
    ReadWriteBufferBase(std::uint8_t opcode, std::uint64_t segmentSize);

    const std::uint8_t* getCdb() const override { return isBuilt() ? cdb : nullptr; }
    std::uint8_t getOpcode() const override { return opcode; }
    std::uint32_t getCdbLength() const override { return isBuilt() ? sizeof cdb : 0; }

    // Encodes the current data length and buffer offset with the given mode,
    // then advances offset and remaining by the data length. Returns it.
    virtual std::uint64_t setupSegment(std::uint32_t mode, std::uint64_t& offset,
                                       std::uint64_t& remaining);
    std::uint8_t getMode() const { return cdb[1] & 0x1F; }
    std::uint64_t getSegmentSize() const { return segmentSize; }

protected:
    // The shared segment encoding. The offset and the data length travel in
    // 24-bit CDB fields: a segment that does not fit them is refused before
    // anything changes, so the CDB never announces less than it moves.
    std::uint64_t encodeSegment(const char* source, int line, std::uint32_t mode,
                                std::uint8_t modeSpecific, std::uint64_t length,
                                std::uint64_t& offset, std::uint64_t& remaining);

private:
    bool isBuilt() const { return cdb[0] == opcode && opcode != 0; }

    std::uint8_t opcode;
    std::uint8_t cdb[10];
    std::uint64_t segmentSize;
};

} // namespace hal
