/*
 * Holds the text and byte-order helpers that every CDB builder shares.
 */
#include "os_common/hal/command/cdbInterface.h"

#include <cstdio>

namespace hal {

std::string cdbHex(std::uint64_t value) {
    char text[24];
    // 24 bytes hold the 16 hex digits of any 64-bit value and the terminator.
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

void putBigEndian(std::uint8_t* to, std::uint64_t value, int width) {
    // Example: 0x1234 with width 2 gives to[0] = 0x12, to[1] = 0x34.
    for (int i = width - 1; i >= 0; --i) {
        to[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

} // namespace hal
