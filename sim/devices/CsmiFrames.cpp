/*
 * Unpacks CSMI pass-through requests held in a raw buffer and runs them against simulated devices.
 * An SSP request goes to the SCSI device its LUN names, and an SMP request goes to the target of
 * its SAS address. Each path copies the fixed part of the buffer into a local record, checks its
 * lengths against the buffer size, runs the inner request and writes the record back. Only after
 * that does it set the ReturnCode in the SRB_IO_CONTROL header, so the record copy cannot
 * overwrite the code. runBmicPayload reaches both paths through the data of a BMIC write that
 * isBmicPayload recognises.
 */
#include "sim/devices/CsmiFrames.h"

#include "projects/SYSMOD/core/miniportbuffers.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace devices {

using namespace Interface::SysMod;

namespace {

constexpr std::uint8_t kConnectionAccepted = 0;
constexpr std::uint8_t kConnectionNoDestination = 3;
constexpr std::uint8_t kSspStatusCompleted = 1;
constexpr std::uint8_t kCsmiFramesBmicWrite = 0x27;
constexpr std::uint8_t kBmicCsmiPayload = 0x68;

// Writes the 32-bit code into the ReturnCode field of the header at the start of the buffer; the
// buffer must hold at least that header.
void setReturnCode(std::uint8_t* buffer, std::uint32_t code) {
    std::memcpy(buffer + offsetof(SRB_IO_CONTROL, ReturnCode), &code, sizeof code);
}

// The SSP request of a payload, to the device its LUN field names.
void runSspPayload(std::uint8_t* buffer, std::uint32_t size, const DeviceByLun& byLun) {
    const std::uint32_t fixed = sizeof(CSMI_SAS_SSP_PASSTHRU_BUFFER);
    if (size < fixed)
        return;
    CSMI_SAS_SSP_PASSTHRU_BUFFER pt;
    std::memcpy(&pt, buffer, fixed);
    // size - fixed cannot wrap here because size was checked first. DataLength must fit in the
    // bytes after the fixed part, and CdbLength must fit within the Cdb array, or execute would
    // read past either.
    if (pt.DataLength > size - fixed || pt.CdbLength > sizeof pt.Cdb) {
        setReturnCode(buffer, kCsmiStatusInvalidParameter);
        return;
    }
    ScsiDevice* device = byLun(pt.Lun);
    if (!device) {
        // A missing device still gets its record back, with connection status 3, before the
        // InvalidParameter code is set.
        pt.ConnectionStatus = kConnectionNoDestination;
        std::memcpy(buffer, &pt, fixed);
        setReturnCode(buffer, kCsmiStatusInvalidParameter);
        return;
    }
    // Flags of the payload: 1 read, 2 write, 3 both, 4 none.
    ScsiCommand c;
    c.cdb = pt.Cdb;
    c.cdbLength = pt.CdbLength;
    c.dataIn = pt.Flags == 1 || pt.Flags == 3;
    c.dataOut = pt.Flags == 2 || pt.Flags == 3;
    // The data phase uses the payload bytes that follow the fixed part in place, so a read fills
    // the caller's buffer directly.
    c.data = buffer + fixed;
    c.dataLength = pt.DataLength;
    const ScsiOutcome o = device->execute(c);
    pt.ConnectionStatus = kConnectionAccepted;
    pt.SspStatus = kSspStatusCompleted;
    pt.Status = o.status;
    const std::uint32_t responseLength =
        static_cast<std::uint32_t>(std::min<std::size_t>(o.sense.size(), sizeof pt.Response));
    std::memset(pt.Response, 0, sizeof pt.Response);
    if (responseLength)
        std::memcpy(pt.Response, o.sense.data(), responseLength);
    pt.DataPresent = responseLength ? kCsmiSspSenseDataPresent : 0;
    // ResponseLength is big-endian in two bytes: 18 sense bytes give 0x00 and 0x12.
    pt.ResponseLength[0] = static_cast<std::uint8_t>(responseLength >> 8);
    pt.ResponseLength[1] = static_cast<std::uint8_t>(responseLength);
    pt.DataBytes = o.transferred;
    std::memcpy(buffer, &pt, fixed);
    setReturnCode(buffer, kCsmiStatusSuccess);
}

} // namespace

void runCsmiSmpFrame(std::uint8_t* buffer, std::uint32_t size, const SmpTargetBySas& bySas) {
    CSMI_SAS_SMP_PASSTHRU_BUFFER smp;
    // A buffer too short for the SMP record gets InvalidParameter only when it can at least hold
    // the header; if it is shorter than that, nothing is written.
    if (size < sizeof smp) {
        if (size >= sizeof(SRB_IO_CONTROL))
            setReturnCode(buffer, kCsmiStatusInvalidParameter);
        return;
    }
    std::memcpy(&smp, buffer, sizeof smp);
    const SmpTarget* target = bySas(smp.DestinationSasAddress);
    // A RequestLength above 4 + kCsmiSmpBytesSize is refused the same way as an unknown target,
    // with connection status 3.
    if (!target || smp.RequestLength > 4 + kCsmiSmpBytesSize) {
        smp.ConnectionStatus = kConnectionNoDestination;
        std::memcpy(buffer, &smp, sizeof smp);
        setReturnCode(buffer, kCsmiStatusInvalidParameter);
        return;
    }
    // The request frame starts at the frame type.
    const std::uint8_t* frame = buffer + offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, RequestFrameType);
    const std::vector<std::uint8_t> response =
        answerSmp(*target, frame, std::max<std::uint32_t>(smp.RequestLength, 2));
    // A response longer than the record's response area is truncated to fit it, and ResponseBytes
    // reports the truncated count.
    const std::size_t n = std::min<std::size_t>(response.size(), 4 + kCsmiSmpBytesSize);
    smp.ConnectionStatus = kConnectionAccepted;
    smp.ResponseBytes = static_cast<std::uint32_t>(n);
    std::memcpy(buffer, &smp, sizeof smp);
    std::memcpy(buffer + offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, ResponseFrameType), response.data(),
                n);
    setReturnCode(buffer, kCsmiStatusSuccess);
}

bool isBmicPayload(const ScsiCommand& c) {
    // A cdbLength of at least 10 guarantees that bytes 5 to 8 exist; runBmicPayload reads the
    // payload length from bytes 7 and 8.
    return c.cdbLength >= 10 && c.cdb[0] == kCsmiFramesBmicWrite && c.cdb[6] == kBmicCsmiPayload &&
           (c.cdb[5] == kCsmiSspPassThrough || c.cdb[5] == kCsmiSmpPassThrough);
}

ScsiOutcome runBmicPayload(const ScsiCommand& c, const DeviceByLun& byLun,
                           const SmpTargetBySas& bySas) {
    ScsiOutcome o;
    // The payload length is big-endian in CDB bytes 7 and 8: 0x04 and 0x30 give 1072.
    const std::uint32_t length = (std::uint32_t(c.cdb[7]) << 8) | c.cdb[8];
    // The payload must be write data, fit the data buffer and hold at least the header that
    // receives the ReturnCode. Otherwise the write itself fails with ILLEGAL REQUEST.
    if (!c.dataOut || !c.data || length > c.dataLength || length < sizeof(SRB_IO_CONTROL))
        return ScsiDevice::checkCondition(0x05, 0x24, 0); // invalid field in CDB
    if (c.cdb[5] == kCsmiSspPassThrough)
        runSspPayload(c.data, length, byLun);
    else
        runCsmiSmpFrame(c.data, length, bySas);
    // The inner result lives in the rewritten payload. The outcome counts the payload as
    // transferred only if the command also has a data-in phase.
    o.transferred = c.dataIn ? length : 0;
    return o;
}

} // namespace devices
} // namespace sim
