#pragma once

#include "os_common/hal/command/readWriteBufferBase.h"

namespace hal {

// WRITE BUFFER in the microcode download modes 05h, 07h, 0Dh, 0Eh, the
// activation mode 0Fh and the echo-buffer mode 0Ah.
class WriteBuffer : public ReadWriteBufferBase {
public:
    explicit WriteBuffer(std::uint64_t segmentSize) : ReadWriteBufferBase(kOpcode, segmentSize) {}

    using ReadWriteBufferBase::setupSegment;
    // Modes 05h and 0Ah carry everything in one segment; the others at most
    // the segment size per call. The mode-specific bits go to bits 7-5 of
    // CDB byte 1.
    std::uint64_t setupSegment(std::uint32_t mode, std::uint64_t& offset, std::uint64_t& remaining,
                               int modeSpecific);

    static constexpr std::uint8_t kOpcode = 0x3B;
};

} // namespace hal
