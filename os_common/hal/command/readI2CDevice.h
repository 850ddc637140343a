#pragma once

#include "os_common/hal/command/rnDiagnosticFWBase.h"

namespace hal {

// Reads the first bytes (1 to 2048) of the controller's I2C boot-strap area.
class ReadI2CDevice : public RNDiagnosticFWBase {
public:
    ReadI2CDevice() : RNDiagnosticFWBase(kOpcode) {}

    using RNDiagnosticFWBase::setup;
    void setup(std::uint16_t length);

    static constexpr std::uint8_t kOpcode = 0x26;
};

} // namespace hal
