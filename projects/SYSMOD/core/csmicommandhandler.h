#pragma once

#include "projects/SYSMOD/core/miniportcontext.h"

#include <cstdint>

namespace Interface {
namespace SysMod {

// Sends a CSMI buffer (at least the 28-byte header) with the "CSMISAS"
// signature: fills the header, hands back the CSMI return code and returns
// the success of the control call; the caller judges the return code.
bool SendCSMIRequest(MiniportContext& context, DeviceNode& node, std::uint32_t controlCode,
                     std::uint8_t* buffer, std::uint32_t bufferSize, std::uint32_t& returnCode);

// SSP pass-through to a phy and SAS address. dataLength becomes the bytes
// transferred. True when the control call succeeded and the return code is 0.
bool SendCSMISSPPassThrough(MiniportContext& context, DeviceNode& node, std::uint8_t transferKind,
                            std::uint8_t phy, const std::uint8_t* sasAddress,
                            const std::uint8_t* cdb, std::uint8_t cdbLength, std::uint8_t* data,
                            std::uint32_t& dataLength, std::uint8_t* sense,
                            std::uint32_t senseCapacity, std::uint8_t& csmiStatus);

// SMP pass-through; frameType and function come back from the response.
bool SendCSMISMPPassThrough(MiniportContext& context, DeviceNode& node, std::uint8_t phy,
                            std::uint8_t port, const std::uint8_t* sasAddress,
                            std::uint8_t& frameType, std::uint8_t& function,
                            const std::uint8_t* request, std::uint32_t requestLength,
                            std::uint8_t* response, std::uint32_t responseCapacity,
                            std::uint8_t& functionResult, std::uint8_t& responseByte3,
                            std::uint8_t& connectionStatus);

// The vendor's drive-activity request: control code 37 when activity is not
// 0, else 38. True when the control call succeeded, whatever the return code.
bool SendCSMIActivityRequest(MiniportContext& context, DeviceNode& node,
                             const std::uint8_t* sasAddress, std::uint8_t activity);

// The probes of adapter discovery. Each builds its request in the context's
// buffer area, leaves the answer there and returns the success of the control
// call.
bool GetCSMIControllerStatus(MiniportContext& context, DeviceNode& node);
bool GetCSMIDriverInfo(MiniportContext& context, DeviceNode& node);
bool GetCSMIControllerConfig(MiniportContext& context, DeviceNode& node);
bool GetCSMIControllerConfigVendor(MiniportContext& context, DeviceNode& node);

} // namespace SysMod
} // namespace Interface
