/*
 * Builds the diagnostic-firmware CDB. The opcode is fixed when the object is built, and setup
 * rewrites the other bytes from zero each time it is called.
 */
#include "os_common/hal/command/rnDiagnosticFWBase.h"

#include <cstring>

namespace hal {

RNDiagnosticFWBase::RNDiagnosticFWBase(std::uint8_t op) : opcode(op), cdb() {}

void RNDiagnosticFWBase::setup(std::uint16_t a, std::uint16_t b, std::uint8_t c, std::uint8_t d) {
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = opcode;
    // The values go in little-endian: a = 0x1234 gives byte 2 = 0x34 and byte 3 = 0x12.
    cdb[2] = static_cast<std::uint8_t>(a);
    cdb[3] = static_cast<std::uint8_t>(a >> 8);
    cdb[4] = static_cast<std::uint8_t>(b);
    cdb[5] = static_cast<std::uint8_t>(b >> 8);
    cdb[6] = 0x42;
    cdb[8] = c;
    cdb[9] = d;
}

} // namespace hal
