#pragma once

#include "os_common/hal/command/cdbInterface.h"

namespace hal {

// REQUEST SENSE with the descriptor-format flag in byte 1 and the allocation
// length in byte 4. The builder itself announces no data segment.
class RequestSense : public CDBInterface {
public:
    RequestSense(bool descriptorFormat, std::uint8_t allocationLength);
    const std::uint8_t* getCdb() const override { return cdb; }
    std::uint8_t getOpcode() const override { return cdb[0]; }
    std::uint32_t getCdbLength() const override { return sizeof cdb; }

private:
    std::uint8_t cdb[6];
};

} // namespace hal
