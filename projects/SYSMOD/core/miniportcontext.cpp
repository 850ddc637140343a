/*
 * Builds and reads the SRB_IO_CONTROL header at the start of every miniport request buffer. It
 * also sends such a buffer through the SCSI miniport control code, using one memory block for both
 * request and answer. The control call's error goes to the caller's MiniportContext, whose buffer
 * and status start zeroed.
 */
#include "projects/SYSMOD/core/miniportcontext.h"

#include <cstring>

namespace Interface {
namespace SysMod {

MiniportContext::MiniportContext(std::uint8_t flag)
    : buffer{}, signatureFlag(flag), lowLevelStatus(0) {}

SRB_IO_CONTROL MakeMiniportHeader(const char* signature, std::uint32_t timeout,
                                  std::uint32_t controlCode, std::uint32_t length) {
    SRB_IO_CONTROL header{};
    header.HeaderLength = sizeof(SRB_IO_CONTROL);
    std::size_t n = std::strlen(signature);
    // A signature as long as the field or longer is cut to the field with no terminating zero. A
    // shorter one keeps the zeroes from header{} after it.
    std::memcpy(header.Signature, signature,
                n < sizeof header.Signature ? n : sizeof header.Signature);
    header.Timeout = timeout;
    header.ControlCode = controlCode;
    header.ReturnCode = 0;
    header.Length = length;
    return header;
}

void FillMiniportHeader(std::uint8_t* buffer, const char* signature, std::uint32_t timeout,
                        std::uint32_t controlCode, std::uint32_t length) {
    SRB_IO_CONTROL header = MakeMiniportHeader(signature, timeout, controlCode, length);
    std::memcpy(buffer, &header, sizeof header);
}

SRB_IO_CONTROL ReadMiniportHeader(const std::uint8_t* buffer) {
    SRB_IO_CONTROL header;
    std::memcpy(&header, buffer, sizeof header);
    return header;
}

bool ExchangeMiniportBuffer(MiniportContext& context, DeviceNode& node, std::uint8_t* buffer,
                            std::uint32_t size) {
    std::uint32_t returned = 0;
    std::uint32_t error = 0;
    bool ok = DeviceIoControlRetry(node.GetHandle(), kIoctlScsiMiniport, buffer, size, buffer, size,
                                   returned, error, kDeviceIoAttempts);
    context.lowLevelStatus = error;
    return ok;
}

} // namespace SysMod
} // namespace Interface
