/*
 * Wraps a CDB in a CISS pass-through request, sends it with its data through the miniport control
 * call, and unpacks status, sense and data-in from the same buffer. The request header is laid at
 * the front of one buffer with the data right after it. ExchangeMiniportBuffer sends that buffer
 * and the reply overwrites it, so the header is copied back out before anything is read. The early
 * refusals set context.lowLevelStatus here.
 */
#include "projects/SYSMOD/core/cisscommandhandler.h"

#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/commandtrace.h"

#include <cstring>
#include <limits>
#include <vector>

namespace Interface {
namespace SysMod {

namespace {

// Room for the pass-through and the per-drive records a discovery reads
// (identify, status, logical drive status).
constexpr std::size_t kLocalBufferSize = 4096;

// Data-in and data-out kinds map to their CISS directions, in-out counts as out, and any other
// kind gets direction 0.
std::uint32_t CissDirection(std::uint8_t transferKind) {
    switch (transferKind) {
    case kTransferIn:
        return kCissDirectionIn;
    case kTransferOut:
    case kTransferInOut:
        return kCissDirectionOut;
    case kTransferNone:
        return kCissDirectionNone;
    default:
        return 0;
    }
}

} // namespace

bool SendCISSPassThrough(MiniportContext& context, DeviceNode& node, const std::uint8_t* lunAddress,
                         std::uint8_t transferKind, const std::uint8_t* cdb, std::uint8_t cdbLength,
                         std::uint8_t* data, std::uint32_t dataLength, std::uint8_t* sense,
                         std::uint32_t senseCapacity, std::uint8_t& scsiStatus,
                         std::uint16_t& commandStatus) {
    if (!node.IsOpen()) {
        context.lowLevelStatus = node.GetLastError();
        return false;
    }
    // A request that does not fit the pass-through is refused before any call.
    const bool movesData = CarriesDataIn(transferKind) || CarriesDataOut(transferKind);
    // The last test keeps header plus data from wrapping the 32-bit size computed below.
    if (cdbLength > sizeof(CISS_PASS_THROUGH::Cdb) || (cdbLength > 0 && !cdb) || !lunAddress ||
        (movesData && dataLength > 0 && !data) ||
        dataLength > std::numeric_limits<std::uint32_t>::max() - sizeof(CISS_PASS_THROUGH)) {
        context.lowLevelStatus = platform::kDeviceErrorInvalidParameter;
        return false;
    }

    const bool trace = TraceEnabled();
    const std::string cdbText = trace ? TraceHex(cdb, cdbLength) : std::string();
    if (trace)
        TraceLine(kLogScsiTrace, "SCSIPT(" + cdbText + ") Dir:" + TraceDirection(transferKind) +
                                     ",DBS:" + Common::ToString(dataLength) +
                                     ",SBS:" + Common::ToString(senseCapacity));

    // A non-data command with no buffer still gets 8 zeroed bytes after the header, and both the
    // header's length and the trace count them.
    std::uint32_t n = dataLength;
    if (transferKind == kTransferNone && n == 0)
        n = 8;
    const std::uint32_t size = static_cast<std::uint32_t>(sizeof(CISS_PASS_THROUGH)) + n;
    // The reads of a discovery fit on the stack: a heap block of this size
    // for every command makes the allocator sweep its freed small blocks
    // each time. Larger transfers (firmware images) take the heap.
    std::uint8_t local[kLocalBufferSize];
    std::vector<std::uint8_t> heap;
    std::uint8_t* buffer = local;
    if (size <= sizeof local) {
        // Only the bytes in use are zeroed, not the whole local buffer.
        std::memset(local, 0, size);
    } else {
        heap.assign(size, 0);
        buffer = heap.data();
    }

    CISS_PASS_THROUGH request{};
    request.Header = MakeMiniportHeader(kCissSignature, kCissTimeout, kCissPassThroughCode,
                                        size - static_cast<std::uint32_t>(sizeof(SRB_IO_CONTROL)));
    std::memcpy(request.LunAddress, lunAddress, sizeof request.LunAddress);
    request.Timeout = static_cast<std::uint16_t>(kCissTimeout);
    request.CdbLength = cdbLength;
    if (cdbLength)
        std::memcpy(request.Cdb, cdb, cdbLength);
    request.Direction = CissDirection(transferKind);
    // The request is built in a local struct and copied to the front; data-out follows it, bounded
    // by n.
    std::memcpy(buffer, &request, sizeof request);
    if (CarriesDataOut(transferKind) && dataLength)
        Common::SafeMemcpy(buffer + sizeof request, n, data, dataLength);

    bool ok = ExchangeMiniportBuffer(context, node, buffer, size);
    // The reply overwrites the buffer, so the request is read back to get ReturnCode, the statuses
    // and the sense.
    std::memcpy(&request, buffer, sizeof request);
    ok = ok && request.Header.ReturnCode == 0;
    // Data-in, statuses and sense are written only on success; on failure the caller's outputs
    // keep what they held.
    if (ok) {
        if (CarriesDataIn(transferKind) && dataLength)
            Common::SafeMemcpy(data, dataLength, buffer + sizeof request, dataLength);
        scsiStatus = request.ScsiStatus;
        commandStatus = request.CommandStatus;
        if (sense && senseCapacity) {
            // At most kCissSenseSize bytes are copied, or the buffer's capacity when that is
            // smaller.
            std::uint32_t count = senseCapacity < kCissSenseSize ? senseCapacity : kCissSenseSize;
            Common::SafeMemcpy(sense, senseCapacity, request.SenseData, count);
        }
    }

    if (trace) {
        std::string line = "SCSIPT(" + cdbText + ") Status:" + (ok ? "OK" : "Failed");
        if (!ok)
            line += ",LLCode:0x" + Common::ToHexString(context.lowLevelStatus);
        line += ",DBS:" + Common::ToString(n);
        TraceLine(kLogScsiTrace, line);
    }
    return ok;
}

} // namespace SysMod
} // namespace Interface
