#pragma once

#include "sim/devices/ScsiDevice.h"
#include "sim/devices/SmpAnswers.h"

#include <cstdint>
#include <functional>

namespace sim {
namespace devices {

// The devices a request can reach: by the 8-byte LUN address of an SSP
// payload, by the SAS address of an SMP frame. Null when there is none.
using DeviceByLun = std::function<ScsiDevice*(const std::uint8_t* lun)>;
using SmpTargetBySas = std::function<const SmpTarget*(const std::uint8_t* sasAddress)>;

// Runs a CSMI SMP pass-through (control code 23) held in the buffer: the
// request frame to the target with that SAS address, its response frame back
// at 1072 and the ReturnCode in the header (3 and connection status 3 when
// no target answers that address, or the buffer is too short).
void runCsmiSmpFrame(std::uint8_t* buffer, std::uint32_t size, const SmpTargetBySas& bySas);

// A controller's BMIC write 0x68: a CSMI request carried in the data of CDB
// 27 .. with byte 5 the CSMI control code (0x18 SSP, 0x17 SMP) and byte 6
// 0x68.
bool isBmicPayload(const ScsiCommand& command);

// Unpacks the payload: SSP goes to the device whose LUN address the payload
// names, SMP to the target of its SAS address. The controller completes the
// write itself with GOOD status; the outcome of the inner request is in the
// payload.
ScsiOutcome runBmicPayload(const ScsiCommand& command, const DeviceByLun& byLun,
                           const SmpTargetBySas& bySas);

} // namespace devices
} // namespace sim
