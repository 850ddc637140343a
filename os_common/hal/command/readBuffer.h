#pragma once

#include "os_common/hal/command/readWriteBufferBase.h"

namespace hal {

// READ BUFFER in modes 02h (data), 03h (descriptor) and 0Ah (echo buffer).
class ReadBuffer : public ReadWriteBufferBase {
public:
    explicit ReadBuffer(std::uint64_t segmentSize) : ReadWriteBufferBase(kOpcode, segmentSize) {}

    std::uint64_t setupSegment(std::uint32_t mode, std::uint64_t& offset,
                               std::uint64_t& remaining) override;

    static constexpr std::uint8_t kOpcode = 0x3C;
};

} // namespace hal
