/*
 * Checks an offset and length against the 2048-byte area, then fills the diagnostic CDB through
 * the base class. It records the transfer as length bytes taken from the start of the caller's
 * buffer.
 */
#include "os_common/hal/command/writeI2CDevice.h"

namespace hal {

namespace {
constexpr char kWriteI2CDeviceSource[] = "os_common/hal/command/writeI2CDevice";
constexpr std::uint32_t kAreaSize = 2048;
} // namespace

void WriteI2CDevice::setup(std::uint16_t offset, std::uint16_t length) {
    if (length == 0 || length > kAreaSize) {
        throw InvalidCDBParametersException(kWriteI2CDeviceSource, __LINE__)
            << "Size must be between 1 to 2048\n";
    }
    if (offset > kAreaSize - 1) {
        throw InvalidCDBParametersException(kWriteI2CDeviceSource, __LINE__)
            << "Offset must be between 0 to 2047\n";
    }
    // A write past the end of the area would land in whatever follows it.
    if (std::uint32_t{offset} + length > kAreaSize) {
        // Offset 2000 with length 48 ends exactly at 2048 and passes; length 49 ends here.
        throw InvalidCDBParametersException(kWriteI2CDeviceSource, __LINE__)
            << "Offset plus size must not exceed 2048\n";
    }
    RNDiagnosticFWBase::setup(offset, length, 0xD4, 0x01);
    dataLength = length;
    bufferOffset = 0;
}

} // namespace hal
