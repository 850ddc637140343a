/*
 * Builds the six-byte START STOP UNIT CDB, zeroed first, from two flags.
 */
#include "os_common/hal/command/startStopUnit.h"

namespace hal {

StartStopUnit::StartStopUnit(bool immediate, bool start) : cdb() {
    cdb[0] = 0x1B;
    cdb[1] = immediate ? 0x01 : 0x00;
    cdb[4] = start ? 0x01 : 0x00;
}

} // namespace hal
