#pragma once

#include "os_common/hal/command/cdbInterface.h"

namespace hal {

// START STOP UNIT: IMMED in bit 0 of byte 1, START in bit 0 of byte 4; no data.
class StartStopUnit : public CDBInterface {
public:
    StartStopUnit(bool immediate, bool start);
    const std::uint8_t* getCdb() const override { return cdb; }
    std::uint8_t getOpcode() const override { return cdb[0]; }
    std::uint32_t getCdbLength() const override { return sizeof cdb; }

private:
    std::uint8_t cdb[6];
};

} // namespace hal
