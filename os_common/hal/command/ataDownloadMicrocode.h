#pragma once

#include "os_common/hal/command/ataPassThrough16.h"

namespace hal {

// DOWNLOAD MICROCODE (92h) by PIO data-out, offsets and counts in 512-byte
// blocks. Subcommands 03h and 0Eh go in segments of the default segment
// size, 07h in one piece, 0Fh (activate) without data.
class ATADownloadMicrocode : public ATAPassThrough16 {
public:
    ATADownloadMicrocode() : defaultSegmentBlocks(0) { clear(); }

    void setDefaultSegmentBlocks(std::uint64_t blocks);
    std::uint64_t getDefaultSegmentBlocks() const { return defaultSegmentBlocks; }

    // Builds the next segment and advances offset and remaining (blocks) by
    // it. Returns the segment's length in bytes.
    std::uint64_t setupSegment(std::uint32_t mode, std::uint64_t& blockOffset,
                               std::uint64_t& blocksRemaining);

private:
    std::uint64_t defaultSegmentBlocks;
};

} // namespace hal
