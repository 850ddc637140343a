#pragma once

#include "projects/SYSMOD/core/devicenode.h"
#include "projects/SYSMOD/core/miniportbuffers.h"

#include <cstdint>

namespace Interface {
namespace SysMod {

// The caller's record for one miniport request.
struct MiniportContext {
    static constexpr std::uint32_t kBufferSize = 208;

    // Not 0: the probes that offer the choice use the "ZLKCSMI" signature.
    explicit MiniportContext(std::uint8_t signatureFlag = 0);

    // The probes build their request here and leave the answer here.
    std::uint8_t buffer[kBufferSize];
    std::uint8_t signatureFlag;
    // 0, or the OS error of the node open or of the control call; 13
    // (ERROR_INVALID_DATA) when an answer does not fit its buffer, 87
    // (ERROR_INVALID_PARAMETER) for a request that cannot be built.
    std::uint32_t lowLevelStatus;
};

// An SRB_IO_CONTROL header: HeaderLength 28, the signature padded with zero
// bytes, ReturnCode 0.
SRB_IO_CONTROL MakeMiniportHeader(const char* signature, std::uint32_t timeout,
                                  std::uint32_t controlCode, std::uint32_t length);

// Writes an SRB_IO_CONTROL header (HeaderLength 28, the signature padded with
// zero bytes, ReturnCode 0) at the start of the buffer.
void FillMiniportHeader(std::uint8_t* buffer, const char* signature, std::uint32_t timeout,
                        std::uint32_t controlCode, std::uint32_t length);

// The header at the start of a buffer.
SRB_IO_CONTROL ReadMiniportHeader(const std::uint8_t* buffer);

// Sends the buffer through IOCTL_SCSI_MINIPORT, the same memory as input and
// output, with the busy retry. Stores the control call's error in the
// context's low-level status and returns the call's success.
bool ExchangeMiniportBuffer(MiniportContext& context, DeviceNode& node, std::uint8_t* buffer,
                            std::uint32_t size);

} // namespace SysMod
} // namespace Interface
