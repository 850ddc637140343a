/*
 * Sends one NVMe command through the miniport pass-through. The request header, the submission
 * entry and any outgoing data are laid into one buffer, which goes out and comes back through the
 * same control call. The completion status and any incoming data are then read from that buffer.
 */
#include "projects/SYSMOD/core/nvmecommandhandler.h"

#include "projects/SYSMOD/core/miniportcontext.h"

#include <cstring>
#include <limits>
#include <vector>

namespace Interface {
namespace SysMod {

namespace {

// A transfer kind outside the three known ones maps to no data.
std::uint32_t Direction(std::uint8_t transferKind) {
    switch (transferKind) {
    case kTransferIn:
        return kNvmeFromDevice;
    case kTransferOut:
        return kNvmeToDevice;
    case kTransferInOut:
        return kNvmeBothWays;
    default:
        return kNvmeNoData;
    }
}

} // namespace

bool SendNVMECommandEx(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint8_t transferKind,
                       const std::uint8_t* submissionEntry, std::uint32_t queueId,
                       std::uint8_t* data, std::uint32_t dataLength, std::uint32_t timeout,
                       std::uint16_t& nvmeStatus) {
    if (!node.IsOpen()) {
        lowLevelStatus = node.GetLastError();
        return false;
    }
    const std::uint32_t fixed = sizeof(NVME_PASS_THROUGH);
    const bool movesData = CarriesDataIn(transferKind) || CarriesDataOut(transferKind);
    // The length check keeps fixed + dataLength from wrapping: with the 152-byte fixed part, any
    // dataLength above 4294967143 is refused.
    if (!submissionEntry || dataLength > std::numeric_limits<std::uint32_t>::max() - fixed ||
        (movesData && dataLength && !data)) {
        lowLevelStatus = platform::kDeviceErrorInvalidParameter;
        return false;
    }
    const std::uint32_t size = fixed + dataLength;
    std::vector<std::uint8_t> buffer(size, 0);
    NVME_PASS_THROUGH request{};
    // A timeout of 0 becomes 1. Length counts everything after the header: for 4096 bytes of data,
    // size is 4248 and Length is 4220.
    request.Header = MakeMiniportHeader(kNvmeSignature, timeout ? timeout : 1, kNvmePassThroughCode,
                                        size - static_cast<std::uint32_t>(sizeof(SRB_IO_CONTROL)));
    std::memcpy(request.Command, submissionEntry, sizeof request.Command);
    request.Direction = Direction(transferKind);
    request.QueueId = queueId;
    request.DataBufferLength = CarriesDataOut(transferKind) ? dataLength : 0;
    request.MetaDataLength = 0;
    // For an incoming transfer the driver may write back the whole buffer, data included;
    // otherwise it may write back only the fixed part.
    request.ReturnBufferLength = CarriesDataIn(transferKind) ? size : fixed;
    std::memcpy(buffer.data(), &request, sizeof request);
    if (CarriesDataOut(transferKind) && dataLength)
        std::memcpy(buffer.data() + fixed, data, dataLength);

    std::uint32_t returned = 0, error = 0;
    const bool ok = DeviceIoControlRetry(node.GetHandle(), kIoctlScsiMiniport, buffer.data(), size,
                                         buffer.data(), size, returned, error, kDeviceIoAttempts);
    // The control call's error is stored even on success. nvmeStatus is written only when the
    // completion reports a failure, and data is copied back only after a zero status.
    lowLevelStatus = error;
    if (!ok)
        return false;
    std::memcpy(&request, buffer.data(), sizeof request);
    // Status code type and status code together: a type that is not 0 fails
    // the command even with status code 0.
    const std::uint16_t status = NvmeCompletionStatus(request.Completion[3]);
    if (status != 0) {
        nvmeStatus = status;
        return false;
    }
    if (CarriesDataIn(transferKind) && dataLength)
        std::memcpy(data, buffer.data() + fixed, dataLength);
    return true;
}

} // namespace SysMod
} // namespace Interface
