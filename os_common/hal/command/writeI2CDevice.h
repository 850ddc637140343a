#pragma once

#include "os_common/hal/command/rnDiagnosticFWBase.h"

namespace hal {

// Writes 1 to 2048 bytes into the controller's 2048-byte I2C boot-strap area.
class WriteI2CDevice : public RNDiagnosticFWBase {
public:
    WriteI2CDevice() : RNDiagnosticFWBase(kOpcode) {}

    using RNDiagnosticFWBase::setup;
    // The written range must lie inside the area: offset + length <= 2048.
    void setup(std::uint16_t offset, std::uint16_t length);

    static constexpr std::uint8_t kOpcode = 0x27;
};

} // namespace hal
