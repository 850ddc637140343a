/*
 * Builds miniport control requests for a SIS adapter and sends each through one shared in-and-out
 * buffer over the device node's handle, then reads the answer back out of that same buffer. A SCSI
 * request lays out the SRB, an optional sense area and the data area back to back. A FIB sits
 * right after the control header. The open sequence and the control request use fixed layouts.
 * ProbeSISAddress chains the pieces: it opens the adapter, sends two address FIBs and writes the
 * address only after both replies are long enough.
 */
#include "projects/SYSMOD/core/windows_sis.h"

#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "projects/SYSMOD/core/miniportcontext.h"

#include <cstring>
#include <limits>
#include <vector>

namespace Interface {
namespace SysMod {

namespace {

// The SRB statuses that mean the device executed the command: success, a
// short transfer, or a SCSI status other than GOOD for the caller to judge.
// Every other status (pending, no device, time-outs, aborts, bus resets)
// means the command did not complete on the device.
bool DeviceExecuted(std::uint8_t srbStatus, std::uint8_t scsiStatus) {
    // Masking with 0x3F drops the two flag bits above the status code, so a status with a flag set
    // compares by its code alone.
    const std::uint8_t status = srbStatus & 0x3F;
    return status == kSrbStatusSuccess || status == kSrbStatusDataOverrun ||
           (status == kSrbStatusError && scsiStatus != 0);
}

// memcpy reads or writes the field at any alignment, in host byte order; the other three helpers
// work the same way.
std::uint16_t Read16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint32_t Read32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Write16(std::uint8_t* p, std::uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}
void Write32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}

// Input and output share one buffer, so the driver's answer overwrites the request;
// kDeviceIoAttempts is passed as the attempt count.
bool Exchange(DeviceNode& node, std::uint8_t* buffer, std::uint32_t inLength,
              std::uint32_t outLength, std::uint32_t& bytesReturned, std::uint32_t& lastError) {
    return DeviceIoControlRetry(node.GetHandle(), kIoctlScsiMiniport, buffer, inLength, buffer,
                                outLength, bytesReturned, lastError, kDeviceIoAttempts);
}

// For callers that need neither the byte count nor the error: the same length goes both ways.
bool Exchange(DeviceNode& node, std::uint8_t* buffer, std::uint32_t length) {
    std::uint32_t returned = 0, error = 0;
    return Exchange(node, buffer, length, length, returned, error);
}

// The FIB request of the address probe.
void BuildAddressFib(std::uint8_t (&fib)[512], std::uint16_t command) {
    std::memset(fib, 0, sizeof fib);
    // On a little-endian host the 0x2000004 written at byte 8 leaves 512 in the 16-bit field at
    // byte 10, which SendSISFib reads as the FIB size, matching this array.
    Write32(fib + 0, 1);
    Write16(fib + 4, command);
    fib[6] = 4;
    Write32(fib + 8, 0x2000004);
    Write32(fib + 32, 0);
}

void SetLastError(std::uint32_t* lastError, std::uint32_t value) {
    if (lastError)
        *lastError = value;
}

} // namespace

bool SendSISSCSIRequest(DeviceNode& node, std::uint8_t bus, std::uint8_t target, std::uint8_t lun,
                        std::uint8_t cdbLength, const std::uint8_t* cdb,
                        std::uint32_t& bytesTransferred, std::uint8_t* data,
                        std::uint32_t dataLength, std::uint8_t transferKind,
                        std::uint32_t& senseLength, std::uint8_t* sense,
                        std::uint32_t senseCapacity, std::uint8_t& scsiStatus,
                        std::uint8_t& srbStatus, std::uint32_t* lastError) {
    // Cleared first so that a false return caused only by the SRB status leaves 0 here.
    SetLastError(lastError, 0);
    // Rejects a CDB longer than the SRB's Cdb array, a CDB length without bytes, and a transfer
    // with no data buffer or zero length; a data length given with kTransferNone is ignored.
    if (cdbLength > sizeof(SIS_SCSI_REQUEST_BLOCK::Cdb) || (cdbLength > 0 && !cdb) ||
        (transferKind != kTransferNone && (dataLength == 0 || !data))) {
        SetLastError(lastError, platform::kDeviceErrorInvalidParameter);
        return false;
    }
    if (!node.IsOpen()) {
        SetLastError(lastError, node.GetLastError());
        return false;
    }
    // The sense length travels in one byte, so a larger buffer offers 255.
    const bool senseGiven = sense && senseCapacity;
    // A 300-byte sense buffer gives a 255-byte area; no buffer or zero capacity gives none, and
    // autosense is then disabled below.
    const std::uint32_t senseArea = senseGiven ? (senseCapacity < 255 ? senseCapacity : 255) : 0;
    const std::uint32_t dataOffset = SisDataOffset(senseArea);
    const std::uint32_t length = transferKind == kTransferNone ? 0 : dataLength;
    // Keeps the addition below from wrapping when the data length is near the 32-bit top.
    if (length > std::numeric_limits<std::uint32_t>::max() - dataOffset) {
        SetLastError(lastError, platform::kDeviceErrorInvalidParameter);
        return false;
    }
    const std::uint32_t size = dataOffset + length;
    std::vector<std::uint8_t> buffer(size, 0);

    SIS_SCSI_REQUEST request{};
    // The header's length counts everything after the header: SRB, sense area and data.
    request.Header = MakeMiniportHeader(kSisSignature, kSisTimeout, kSisScsiRequestCode,
                                        size - static_cast<std::uint32_t>(sizeof(SRB_IO_CONTROL)));
    request.Srb.Length = sizeof(SIS_SCSI_REQUEST_BLOCK);
    request.Srb.Function = 0;
    request.Srb.PathId = bus;
    request.Srb.TargetId = target;
    request.Srb.Lun = lun;
    request.Srb.CdbLength = cdbLength;
    request.Srb.SenseInfoBufferLength = static_cast<std::uint8_t>(senseArea);
    std::uint32_t flags = senseGiven ? 0 : kSrbFlagsDisableAutosense;
    if (CarriesDataIn(transferKind))
        flags |= kSrbFlagsDataIn;
    if (CarriesDataOut(transferKind))
        flags |= kSrbFlagsDataOut;
    request.Srb.SrbFlags = flags;
    request.Srb.DataTransferLength = length;
    request.Srb.TimeOutValue = 60;
    if (cdbLength)
        std::memcpy(request.Srb.Cdb, cdb, cdbLength);
    std::memcpy(buffer.data(), &request, sizeof request);
    if (CarriesDataOut(transferKind))
        Common::SafeMemcpy(buffer.data() + dataOffset, length, data, length);

    std::uint32_t returned = 0, error = 0;
    if (!Exchange(node, buffer.data(), size, size, returned, error)) {
        SetLastError(lastError, error);
        return false;
    }
    std::memcpy(&request, buffer.data(), sizeof request);
    // The statuses are handed out before the checks below, so the caller sees them even when the
    // call then fails.
    scsiStatus = request.Srb.ScsiStatus;
    srbStatus = request.Srb.SrbStatus;
    // A transfer count beyond the data area cannot be true.
    if (request.Srb.DataTransferLength > length) {
        SetLastError(lastError, platform::kDeviceErrorInvalidData);
        return false;
    }
    bytesTransferred = request.Srb.DataTransferLength;
    // The whole data area is copied, not only bytesTransferred bytes; length equals dataLength
    // here because a data-in kind required it.
    if (CarriesDataIn(transferKind))
        Common::SafeMemcpy(data, dataLength, buffer.data() + dataOffset, length);
    if (senseGiven) {
        // The sense area follows the request directly; senseLength is the smaller of the reported
        // and offered lengths, and stays untouched without a sense buffer.
        const std::uint32_t reported = request.Srb.SenseInfoBufferLength;
        senseLength = reported < senseArea ? reported : senseArea;
        Common::SafeMemcpy(sense, senseCapacity, buffer.data() + sizeof request, senseLength);
    }
    // A status saying the command never reached the device returns false with lastError still 0.
    return DeviceExecuted(srbStatus, scsiStatus);
}

bool OpenSISAdapter(DeviceNode& node, std::uint32_t& value1, std::uint32_t& value2) {
    if (!node.IsOpen())
        return false;
    std::vector<std::uint8_t> buffer(kSisOpenBufferSize, 0);
    FillMiniportHeader(buffer.data(), kSisSignature, kSisTimeout, kSisOpenCode, 1);
    buffer[28] = 1;
    // Only this first exchange decides the result; the adapter-info steps below are best effort.
    if (!Exchange(node, buffer.data(), 32))
        return false;

    // The answer has overwritten the request, so the buffer is zeroed before the next header.
    std::fill(buffer.begin(), buffer.end(), 0);
    FillMiniportHeader(buffer.data(), kSisSignature, kSisTimeout, kSisAdapterInfoCode, 512);
    // The repeat with argument 2 runs only when the first answer has bit 0x2 of byte 284 set.
    if (Exchange(node, buffer.data(), 540) && (buffer[284] & 0x2)) {
        std::fill(buffer.begin(), buffer.end(), 0);
        FillMiniportHeader(buffer.data(), kSisSignature, kSisTimeout, kSisAdapterInfoCode, 512);
        buffer[28] = 2;
        if (Exchange(node, buffer.data(), 540)) {
            // value1 and value2 change only when all three exchanges succeed.
            value1 = Read32(buffer.data() + 288);
            value2 = Read32(buffer.data() + 292);
        }
    }
    return true;
}

bool SendSISFib(DeviceNode& node, const std::uint8_t* fib, std::uint32_t extraInputLength,
                std::uint8_t* reply, std::uint32_t replyLength, std::uint32_t& bytesReturned,
                std::uint32_t& lastError) {
    bytesReturned = 0;
    lastError = 0;
    const std::uint32_t room = kSisFibMaxSize;
    const std::uint32_t fibSize = fib ? Read16(fib + 10) : 0;
    // The FIB and both exchange lengths must lie inside the request buffer.
    if (!fib || fibSize > room || extraInputLength > room - 32 || replyLength > room - 32 ||
        (replyLength > 0 && !reply)) {
        lastError = platform::kDeviceErrorInvalidParameter;
        return false;
    }
    if (!node.IsOpen()) {
        lastError = node.GetLastError();
        return false;
    }
    std::vector<std::uint8_t> buffer(kSisFibBufferSize, 0);
    std::memcpy(buffer.data() + sizeof(SRB_IO_CONTROL), fib, fibSize);
    // With extraInputLength 4 and replyLength 480, as ProbeSISAddress sends, the header's Length
    // is 512, 64 bytes go in and up to 540 come back.
    const std::uint32_t length =
        extraInputLength > replyLength ? extraInputLength + 32 : replyLength + 32;
    FillMiniportHeader(buffer.data(), kSisSignature, kSisTimeout, kSisFibCode, length);

    std::uint32_t returned = 0;
    if (!Exchange(node, buffer.data(), extraInputLength + 60, replyLength + 60, returned,
                  lastError))
        return false;
    // The reply must at least hold the header it came back with.
    if (returned < sizeof(SRB_IO_CONTROL) || returned > replyLength + 60) {
        lastError = platform::kDeviceErrorInvalidData;
        return false;
    }
    // bytesReturned excludes the header, so callers compare it with offsets inside the FIB.
    bytesReturned = returned - static_cast<std::uint32_t>(sizeof(SRB_IO_CONTROL));
    // At most fibSize bytes are copied; fib and reply may be one array because the FIB was copied
    // into the buffer first.
    const std::uint32_t count = fibSize < replyLength ? fibSize : replyLength;
    if (count)
        Common::SafeMemcpy(reply, replyLength, buffer.data() + sizeof(SRB_IO_CONTROL), count);
    return true;
}

bool ProbeSISAddress(DeviceAddressLines& lines) {
    DeviceNode node(lines, false);
    if (!node.IsOpen())
        return false;
    std::uint32_t value1 = 0, value2 = 0;
    // Its result and the two values are not used; the probe goes on either way.
    OpenSISAdapter(node, value1, value2);

    std::uint8_t fib[512];
    std::uint32_t returned = 0, error = 0;
    // A reply field counts only when the firmware handed back the bytes that
    // hold it; past them the buffer still holds the request.
    BuildAddressFib(fib, 703);
    // 116 bytes reach the end of the 32-bit field at 112 read next.
    if (!SendSISFib(node, fib, 4, fib, 480, returned, error) || returned < 116)
        return false;
    if (!(Read32(fib + 112) & 0x10000))
        return false;
    BuildAddressFib(fib, 706);
    // 238 bytes cover the three 16-bit fields at 232, 234 and 236.
    if (!SendSISFib(node, fib, 4, fib, 480, returned, error) || returned < 238)
        return false;
    const std::string text = "SCSI:" + Common::UShortToString(Read16(fib + 232)) + ":" +
                             Common::UShortToString(Read16(fib + 234)) + ":" +
                             Common::UShortToString(Read16(fib + 236));
    lines[kLineProtocolAddress] = text;
    lines[kLineParentProtocolAddress] = text;
    return true;
}

bool SendSISControl(const DeviceAddress& address, std::uint8_t argument) {
    DeviceAddressLines lines;
    SplitAddress(address, lines);
    DeviceNode node(lines, false);
    if (!node.IsOpen())
        return false;
    std::vector<std::uint8_t> buffer(sizeof(SIS_CONTROL_REQUEST), 0);
    SIS_CONTROL_REQUEST request{};
    request.Header = MakeMiniportHeader(kSisSignature, kSisTimeout, kSisControlCode, 2);
    request.Argument = argument;
    request.BlockLength = 88;
    request.Kind = 2;
    request.Value = 30;
    // The request carries the address of the very buffer it is copied into, widened to 64 bits;
    // the vector is not resized afterwards.
    request.BufferAddress =
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(buffer.data()));
    std::memcpy(buffer.data(), &request, sizeof request);
    if (!Exchange(node, buffer.data(), static_cast<std::uint32_t>(buffer.size())))
        return false;
    // Any other return code, like a failed exchange, gives false.
    return ReadMiniportHeader(buffer.data()).ReturnCode == 1;
}

} // namespace SysMod
} // namespace Interface
