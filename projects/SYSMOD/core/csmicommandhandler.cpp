/*
 * Builds CSMI requests for a miniport device node and sends them along one path. Each pass-through
 * or activity call lays out its request in a local byte vector and hands it to SendCSMIRequest,
 * which checks the node and the size, fills the header and exchanges the buffer; the caller then
 * copies the driver's answer back out of the same bytes. The discovery probes go through Probe
 * instead, which works in the context's shared buffer area so that callers read the answer there.
 * A closed node or a failed argument check is recorded in context.lowLevelStatus, while each
 * caller judges the CSMI return code itself.
 */
#include "projects/SYSMOD/core/csmicommandhandler.h"

#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/commandtrace.h"

#include <cstring>
#include <limits>
#include <vector>

namespace Interface {
namespace SysMod {

namespace {

// Maps a transfer kind to the SSP flags. In-and-out transfers are flagged as writes, and any kind
// not listed gives 0, with no flag bits set.
std::uint32_t SspFlags(std::uint8_t transferKind) {
    switch (transferKind) {
    case kTransferIn:
        return kCsmiSspRead;
    case kTransferOut:
    case kTransferInOut:
        return kCsmiSspWrite;
    case kTransferNone:
        return kCsmiSspUnspecified;
    default:
        return 0;
    }
}

// Adapters of these protocols address a device by its SAS address also in the
// LUN field.
bool LunCarriesSasAddress(const std::string& protocol) {
    // An empty protocol line counts as none of these protocols and is not parsed.
    if (protocol.empty())
        return false;
    std::uint16_t number = Common::StringToInt16(protocol);
    return number == PROTOCOL_CISS_PQI || number == PROTOCOL_CSMI_PQI || number == PROTOCOL_ESX_PQI;
}

// The largest response count an SMP answer can hold: the four response
// header bytes and the response bytes.
constexpr std::uint32_t kSmpResponseFrameSize = 4 + kCsmiSmpBytesSize;

// Shared by the discovery probes. It clears the first size bytes of context.buffer, writes the
// header with the given signature, control code and header length, and exchanges that buffer in
// place. A closed node copies its last error into lowLevelStatus and returns false before the
// buffer is touched.
bool Probe(MiniportContext& context, DeviceNode& node, const char* signature,
           std::uint32_t controlCode, std::uint32_t length, std::uint32_t size) {
    if (!node.IsOpen()) {
        context.lowLevelStatus = node.GetLastError();
        return false;
    }
    std::memset(context.buffer, 0, size);
    FillMiniportHeader(context.buffer, signature, kCsmiTimeout, controlCode, length);
    return ExchangeMiniportBuffer(context, node, context.buffer, size);
}

} // namespace

bool SendCSMIRequest(MiniportContext& context, DeviceNode& node, std::uint32_t controlCode,
                     std::uint8_t* buffer, std::uint32_t bufferSize, std::uint32_t& returnCode) {
    Common::DebugLog::Printf(kLogCsmi, "CSMI(Opcode: 0x%08X) BS:%d", controlCode,
                             static_cast<int>(bufferSize));
    if (!node.IsOpen()) {
        context.lowLevelStatus = node.GetLastError();
        Common::DebugLog::Printf(kLogCsmi, "CSMI(Opcode: 0x%08X) Failed. LLError: 0x%08X",
                                 controlCode, context.lowLevelStatus);
        return false;
    }
    // Rejecting a buffer shorter than the header keeps the length subtraction below from wrapping.
    // A buffer of exactly the header's size gives a length of 0.
    if (!buffer || bufferSize < sizeof(SRB_IO_CONTROL)) {
        context.lowLevelStatus = platform::kDeviceErrorInvalidParameter;
        Common::DebugLog::Printf(kLogCsmi, "CSMI(Opcode: 0x%08X) Failed. LLError: 0x%08X",
                                 controlCode, context.lowLevelStatus);
        return false;
    }
    FillMiniportHeader(buffer, kCsmiSasSignature, kCsmiTimeout, controlCode,
                       bufferSize - static_cast<std::uint32_t>(sizeof(SRB_IO_CONTROL)));
    bool ok = ExchangeMiniportBuffer(context, node, buffer, bufferSize);
    // The return code is read from the header even when the exchange failed, so on failure it is
    // whatever the header holds at that point.
    returnCode = ReadMiniportHeader(buffer).ReturnCode;
    Common::DebugLog::Printf(kLogCsmi,
                             "CSMI(Opcode: 0x%08X) Status: %s, ReturnCode: 0x%08X, LLError: 0x%08X",
                             controlCode, ok ? "OK" : "Failed", returnCode, context.lowLevelStatus);
    return ok;
}

bool SendCSMISSPPassThrough(MiniportContext& context, DeviceNode& node, std::uint8_t transferKind,
                            std::uint8_t phy, const std::uint8_t* sasAddress,
                            const std::uint8_t* cdb, std::uint8_t cdbLength, std::uint8_t* data,
                            std::uint32_t& dataLength, std::uint8_t* sense,
                            std::uint32_t senseCapacity, std::uint8_t& csmiStatus) {
    const std::uint32_t fixed = sizeof(CSMI_SAS_SSP_PASSTHRU_BUFFER);
    const bool movesData = CarriesDataIn(transferKind) || CarriesDataOut(transferKind);
    // Every argument check comes before any tracing or allocation. The last test keeps fixed +
    // dataLength from wrapping: with a fixed part of F bytes, any dataLength above 0xFFFFFFFF - F
    // is refused. A null data pointer is accepted when the transfer moves no data or dataLength is
    // 0.
    if (cdbLength > sizeof(CSMI_SAS_SSP_PASSTHRU_BUFFER::Cdb) || (cdbLength > 0 && !cdb) ||
        !sasAddress || (movesData && dataLength > 0 && !data) ||
        dataLength > std::numeric_limits<std::uint32_t>::max() - fixed) {
        context.lowLevelStatus = platform::kDeviceErrorInvalidParameter;
        return false;
    }

    // The CDB hex text is built only when tracing is on, and it is built once so the closing trace
    // line can reuse it.
    const bool trace = TraceEnabled();
    const std::string cdbText = trace ? TraceHex(cdb, cdbLength) : std::string();
    if (trace)
        TraceLine(kLogCsmi,
                  "CSMIPT(" + cdbText + ") Address:" + Common::ByteToHexString(phy) + "," +
                      TraceHex(sasAddress, 8) + ",Dir:" + TraceDirection(transferKind) + ",DBS:" +
                      Common::ToString(dataLength) + ",SBS:" + Common::ToString(senseCapacity));

    // The data area follows the fixed request in one buffer, at offset fixed. It starts zeroed, so
    // an in-transfer begins from zeros.
    const std::uint32_t size = fixed + dataLength;
    std::vector<std::uint8_t> buffer(size, 0);
    CSMI_SAS_SSP_PASSTHRU_BUFFER request{};
    request.PhyIdentifier = phy;
    request.PortIdentifier = 0xFF;
    request.ConnectionRate = 0;
    std::memcpy(request.DestinationSasAddress, sasAddress, 8);
    // For the PQI protocols the SAS address is also copied into the LUN field.
    if (LunCarriesSasAddress(node.GetProtocol()))
        std::memcpy(request.Lun, sasAddress, 8);
    request.CdbLength = cdbLength;
    if (cdbLength)
        std::memcpy(request.Cdb, cdb, cdbLength);
    request.Flags = SspFlags(transferKind);
    request.DataLength = dataLength;
    std::memcpy(buffer.data(), &request, sizeof request);
    // Only out and in-out transfers copy the caller's data into the buffer.
    if (CarriesDataOut(transferKind) && dataLength)
        Common::SafeMemcpy(buffer.data() + fixed, dataLength, data, dataLength);

    std::uint32_t returnCode = 0;
    const bool called =
        SendCSMIRequest(context, node, kCsmiSspPassThrough, buffer.data(), size, returnCode);
    // The driver answers in the same bytes, so the request struct is refreshed from the buffer
    // before any of its fields are read.
    std::memcpy(&request, buffer.data(), sizeof request);
    bool ok = called && returnCode == kCsmiStatusSuccess;
    std::uint8_t status = 0;
    // csmiStatus is written only when the control call went through. After an argument error or a
    // failed call it keeps the caller's value.
    if (called) {
        status = request.Status;
        csmiStatus = status;
    }
    if (called && !ok)
        Common::DebugLog::Printf(kLogCsmi, "CSMIPT Failed. Code 0x%08X", returnCode);

    if (ok) {
        // The response length is stored as two bytes, high byte first: bytes 0x00 and 0x12 give
        // 18.
        const std::uint32_t responseLength =
            (static_cast<std::uint32_t>(request.ResponseLength[0]) << 8) |
            request.ResponseLength[1];
        const bool senseWanted =
            request.DataPresent == kCsmiSspSenseDataPresent && sense && senseCapacity != 0;
        // Counts from the driver are trusted only when they fit the areas they
        // describe.
        if (request.DataBytes > dataLength ||
            (senseWanted && responseLength > kCsmiSspResponseSize)) {
            context.lowLevelStatus = platform::kDeviceErrorInvalidData;
            ok = false;
        } else {
            // Data is copied back only for in and in-out transfers. dataLength becomes the
            // driver's byte count only on this path; on any failure it keeps its input value.
            if (CarriesDataIn(transferKind) && request.DataBytes)
                Common::SafeMemcpy(data, dataLength, buffer.data() + fixed, request.DataBytes);
            dataLength = request.DataBytes;
            Common::DebugLog::Printf(kLogCsmi, "BSSPStatus = 0x%02X", request.SspStatus);
            if (senseWanted) {
                // Sense bytes are cut to the smaller of the caller's capacity and the response
                // length. For example, a capacity of 32 with a response of 18 copies 18 bytes.
                std::uint32_t count =
                    senseCapacity < responseLength ? senseCapacity : responseLength;
                Common::SafeMemcpy(sense, senseCapacity, request.Response, count);
            }
        }
    }

    if (trace)
        TraceLine(kLogCsmi, "CSMIPT(" + cdbText + "),Status:" + (ok ? "OK" : "Failed") +
                                ",DBS:" + Common::ToString(dataLength) +
                                ",bStatus:" + Common::ToString(static_cast<unsigned>(status)) +
                                ",LLCode:" + Common::ToHexString(context.lowLevelStatus));
    return ok;
}

bool SendCSMISMPPassThrough(MiniportContext& context, DeviceNode& node, std::uint8_t phy,
                            std::uint8_t port, const std::uint8_t* sasAddress,
                            std::uint8_t& frameType, std::uint8_t& function,
                            const std::uint8_t* request, std::uint32_t requestLength,
                            std::uint8_t* response, std::uint32_t responseCapacity,
                            std::uint8_t& functionResult, std::uint8_t& responseByte3,
                            std::uint8_t& connectionStatus) {
    // Bounding requestLength by the SMP request-byte area keeps the memcpy into RequestBytes
    // inside that field.
    if (!sasAddress || requestLength > kCsmiSmpBytesSize || (requestLength > 0 && !request) ||
        (responseCapacity > 0 && !response)) {
        context.lowLevelStatus = platform::kDeviceErrorInvalidParameter;
        return false;
    }
    std::vector<std::uint8_t> buffer(sizeof(CSMI_SAS_SMP_PASSTHRU_BUFFER), 0);
    CSMI_SAS_SMP_PASSTHRU_BUFFER smp{};
    smp.PhyIdentifier = phy;
    smp.PortIdentifier = port;
    smp.ConnectionRate = 0;
    std::memcpy(smp.DestinationSasAddress, sasAddress, 8);
    smp.RequestLength = requestLength;
    // frameType and function go out with the request. On success they are replaced by the
    // response's values; otherwise they keep their input.
    smp.RequestFrameType = frameType;
    smp.RequestFunction = function;
    if (requestLength)
        std::memcpy(smp.RequestBytes, request, requestLength);
    std::memcpy(buffer.data(), &smp, sizeof smp);

    std::uint32_t returnCode = 0;
    const bool called = SendCSMIRequest(context, node, kCsmiSmpPassThrough, buffer.data(),
                                        static_cast<std::uint32_t>(buffer.size()), returnCode);
    std::memcpy(&smp, buffer.data(), sizeof smp);
    bool ok = called && returnCode == kCsmiStatusSuccess;
    if (called)
        connectionStatus = smp.ConnectionStatus;
    if (called && !ok)
        Common::DebugLog::Printf(kLogCsmi, "CSMIPT Failed. Code 0x%08X", returnCode);
    if (ok) {
        // A response count larger than the four header bytes plus the response area is treated as
        // bad data. The call then fails with frameType, function and the response buffer
        // untouched, although connectionStatus has already been written.
        if (smp.ResponseBytes > kSmpResponseFrameSize) {
            context.lowLevelStatus = platform::kDeviceErrorInvalidData;
            return false;
        }
        frameType = smp.ResponseFrameType;
        function = smp.ResponseFunction;
        functionResult = smp.FunctionResult;
        responseByte3 = smp.ResponseByte3;
        // The copy takes the smaller of the driver's count and the caller's capacity, and then at
        // most the size of the Response array. This clamp matters because a count up to the full
        // frame size can exceed that array.
        std::uint32_t count =
            smp.ResponseBytes < responseCapacity ? smp.ResponseBytes : responseCapacity;
        if (count > kCsmiSmpBytesSize)
            count = kCsmiSmpBytesSize;
        if (count)
            Common::SafeMemcpy(response, responseCapacity, smp.Response, count);
    }
    return ok;
}

bool SendCSMIActivityRequest(MiniportContext& context, DeviceNode& node,
                             const std::uint8_t* sasAddress, std::uint8_t activity) {
    if (!sasAddress) {
        context.lowLevelStatus = platform::kDeviceErrorInvalidParameter;
        return false;
    }
    // Only the SAS address is filled in. On or off is chosen by the control code, and the CSMI
    // return code is discarded.
    CSMI_ACTIVITY_BUFFER request{};
    std::memcpy(request.SasAddress, sasAddress, 8);
    std::vector<std::uint8_t> buffer(sizeof request, 0);
    std::memcpy(buffer.data(), &request, sizeof request);
    std::uint32_t returnCode = 0;
    return SendCSMIRequest(context, node, activity ? kCsmiActivityOn : kCsmiActivityOff,
                           buffer.data(), static_cast<std::uint32_t>(buffer.size()), returnCode);
}

bool GetCSMIControllerStatus(MiniportContext& context, DeviceNode& node) {
    // The signature follows context.signatureFlag, while the header length and buffer size stay
    // fixed for this probe.
    return Probe(context, node, context.signatureFlag ? kCsmiVendorSignature : kCsmiAllSignature,
                 kCsmiGetControllerStatus, 36, sizeof(CSMI_SAS_CNTLR_STATUS_BUFFER));
}

// Driver info uses a different header length for each signature over the same buffer size.
bool GetCSMIDriverInfo(MiniportContext& context, DeviceNode& node) {
    if (context.signatureFlag)
        return Probe(context, node, kCsmiVendorSignature, kCsmiGetDriverInfo, 172,
                     sizeof(CSMI_SAS_DRIVER_INFO_BUFFER));
    return Probe(context, node, kCsmiAllSignature, kCsmiGetDriverInfo, 176,
                 sizeof(CSMI_SAS_DRIVER_INFO_BUFFER));
}

bool GetCSMIControllerConfig(MiniportContext& context, DeviceNode& node) {
    return Probe(context, node, kCsmiAllSignature, kCsmiGetControllerConfig, 180,
                 sizeof(CSMI_SAS_CNTLR_CONFIG_BUFFER));
}

// The config probes take their signature from which function is called rather than from
// signatureFlag, and the vendor form uses its own buffer type.
bool GetCSMIControllerConfigVendor(MiniportContext& context, DeviceNode& node) {
    return Probe(context, node, kCsmiVendorSignature, kCsmiGetControllerConfig, 168,
                 sizeof(CSMI_VENDOR_CNTLR_CONFIG_BUFFER));
}

} // namespace SysMod
} // namespace Interface
