#pragma once

#include "os_common/hal/command/ataPassThrough16.h"

namespace hal {

// SMART READ LOG: 1 to 255 blocks of one log, by PIO data-in.
class ATASMARTReadLog : public ATAPassThrough16 {
public:
    ATASMARTReadLog() { clear(); }

    using ATAPassThrough16::build;
    void build(std::uint32_t logAddress, std::uint32_t pageNumber, std::uint32_t blockCount);
};

} // namespace hal
