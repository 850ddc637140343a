#pragma once

#include "os_common/hal/command/ataPassThrough16.h"

namespace hal {

// READ LOG EXT: 1 to 255 blocks of one log from a page on, by PIO data-in.
class ATAReadLogExt : public ATAPassThrough16 {
public:
    ATAReadLogExt() { clear(); }

    using ATAPassThrough16::build;
    void build(std::uint32_t logAddress, std::uint32_t pageNumber, std::uint32_t blockCount);
};

} // namespace hal
