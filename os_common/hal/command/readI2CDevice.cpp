/*
 * Builds the diagnostic-firmware command that reads the I2C area.
 */
#include "os_common/hal/command/readI2CDevice.h"

namespace hal {

namespace {
constexpr char kReadI2CDeviceSource[] = "os_common/hal/command/readI2CDevice";
}

void ReadI2CDevice::setup(std::uint16_t length) {
    if (length == 0 || length > 2048) {
        throw InvalidCDBParametersException(kReadI2CDeviceSource, __LINE__)
            << "Size must be between 1 to 2048\n";
    }
    // Fixed values for bytes 8 and 9, with a and b both 0.
    RNDiagnosticFWBase::setup(0, 0, 0xD4, 0x01);
    // Set after the base setup, which leaves the data length as it is.
    dataLength = length;
    bufferOffset = 0;
}

} // namespace hal
