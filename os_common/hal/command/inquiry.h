#pragma once

#include "os_common/hal/command/cdbInterface.h"

namespace hal {

// INQUIRY (6-byte CDB): the standard data, or a vital product data page when
// EVPD is set. Not built until build() succeeds.
class Inquiry : public CDBInterface {
public:
    Inquiry() : cdb() {}
    Inquiry(std::uint64_t allocationLength, bool evpd, std::uint32_t pageCode);

    void build(std::uint64_t allocationLength, bool evpd, std::uint32_t pageCode);

    const std::uint8_t* getCdb() const override { return cdb[0] == kOpcode ? cdb : nullptr; }
    std::uint8_t getOpcode() const override { return kOpcode; }
    std::uint32_t getCdbLength() const override { return cdb[0] == kOpcode ? sizeof cdb : 0; }

    static constexpr std::uint8_t kOpcode = 0x12;

private:
    std::uint8_t cdb[6];
};

} // namespace hal
