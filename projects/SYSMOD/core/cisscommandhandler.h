#pragma once

#include "projects/SYSMOD/core/miniportcontext.h"

#include <cstdint>

namespace Interface {
namespace SysMod {

// Carries a SCSI or BMIC CDB (at most 16 bytes) to the CISS LUN named by the
// 8-byte address. True when the control call succeeded and the miniport's
// ReturnCode is 0; then the data (transfer kinds 0 and 4), the SCSI status,
// the CISS command status and up to 40 sense bytes come back.
bool SendCISSPassThrough(MiniportContext& context, DeviceNode& node, const std::uint8_t* lunAddress,
                         std::uint8_t transferKind, const std::uint8_t* cdb, std::uint8_t cdbLength,
                         std::uint8_t* data, std::uint32_t dataLength, std::uint8_t* sense,
                         std::uint32_t senseCapacity, std::uint8_t& scsiStatus,
                         std::uint16_t& commandStatus);

} // namespace SysMod
} // namespace Interface
