#pragma once

#include "os_common/hal/command/cdbInterface.h"

namespace hal {

// MODE SENSE (10) of the current values of one page and subpage, without
// block descriptors. Not built until build() succeeds.
class ModeSense10 : public CDBInterface {
public:
    ModeSense10() : cdb() {}
    ModeSense10(std::uint64_t allocationLength, std::uint32_t pageCode, std::uint32_t subpageCode);

    void build(std::uint64_t allocationLength, std::uint32_t pageCode, std::uint32_t subpageCode);

    const std::uint8_t* getCdb() const override { return cdb[0] == kOpcode ? cdb : nullptr; }
    std::uint8_t getOpcode() const override { return kOpcode; }
    std::uint32_t getCdbLength() const override { return cdb[0] == kOpcode ? sizeof cdb : 0; }

    static constexpr std::uint8_t kOpcode = 0x5A;

private:
    std::uint8_t cdb[10];
};

} // namespace hal
