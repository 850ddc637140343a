#pragma once

#include "os_common/hal/command/cdbInterface.h"

namespace hal {

// TEST UNIT READY: six zero bytes, no data.
class TestUnitReady : public CDBInterface {
public:
    TestUnitReady() : cdb() {}
    const std::uint8_t* getCdb() const override { return cdb; }
    std::uint8_t getOpcode() const override { return cdb[0]; }
    std::uint32_t getCdbLength() const override { return sizeof cdb; }

private:
    std::uint8_t cdb[6];
};

} // namespace hal
