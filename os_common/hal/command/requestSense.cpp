/*
 * Builds a fixed REQUEST SENSE CDB; its data length stays 0.
 */
#include "os_common/hal/command/requestSense.h"

namespace hal {

RequestSense::RequestSense(bool descriptorFormat, std::uint8_t allocationLength) : cdb() {
    cdb[0] = 0x03;
    cdb[1] = descriptorFormat ? 0x01 : 0x00;
    cdb[4] = allocationLength;
}

} // namespace hal
