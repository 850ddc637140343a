#pragma once

#include "os_common/hal/command/cdbInterface.h"

namespace hal {

// The RAID controllers' diagnostic-firmware command (16-byte CDB); the values
// of bytes 6, 8 and 9 are the controller's own.
class RNDiagnosticFWBase : public CDBInterface {
public:
    explicit RNDiagnosticFWBase(std::uint8_t opcode);

    const std::uint8_t* getCdb() const override { return isBuilt() ? cdb : nullptr; }
    std::uint8_t getOpcode() const override { return opcode; }
    std::uint32_t getCdbLength() const override { return isBuilt() ? sizeof cdb : 0; }

    // Bytes 2-3 = a and 4-5 = b, both little-endian; byte 8 = c, byte 9 = d.
    // The data length is left as it is.
    void setup(std::uint16_t a, std::uint16_t b, std::uint8_t c, std::uint8_t d);

private:
    bool isBuilt() const { return cdb[0] == opcode && opcode != 0; }

    std::uint8_t opcode;
    std::uint8_t cdb[16];
};

} // namespace hal
