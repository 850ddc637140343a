/*
 * Builds and sends storage device commands: ATA commands described by task-file registers, NVMe
 * admin commands described by a raw submission entry, NVMe firmware download and commit through
 * the operating system's storage firmware interface, and CSMI and SMP requests. Execute clears
 * status, calls Send, and runs PostProcess only when Send succeeds. Constructors fill the request
 * record that the device's Send consumes. The WindowsSDK10 classes ignore the device object and
 * open the device path themselves.
 */
#include "projects/COMMANDMOD/core/atacmds.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/DeviceIo.h"

// ---- ATA ----------------------------------------------------------------------

bool ATACommand::Execute(ATADevice& device) {
    // The registers are zeroed and then copied from the request even when Send fails, so they
    // always show the request as this execution left it.
    std::memset(returnedRegisters, 0, sizeof returnedRegisters);
    ataRequest.timeout = timeout;
    const bool result = Send(device);
    if (result) {
        PostProcess();
    }
    std::memcpy(returnedRegisters, ataRequest.returnedTaskFile, sizeof returnedRegisters);
    return result;
}

bool ATACommand::Send(ATADevice& device) {
    return device.Send(*this);
}

// Each register becomes two uppercase hex digits, separated by single spaces; for example, bytes
// 0x50 and 0x00 give "50 00".
std::string ATACommand::GetReturnedRegistersText() const {
    std::string text;
    char cell[4];
    for (std::size_t i = 0; i < sizeof returnedRegisters; ++i) {
        std::snprintf(cell, sizeof cell, "%02X", returnedRegisters[i]);
        if (i != 0) {
            text += ' ';
        }
        text += cell;
    }
    return text;
}

ATAIdentify::ATAIdentify() : data() {
    ataRequest.transferKind = 0;
    ataRequest.currentTaskFile[AtaTaskFile::kCommand] = 0xEC;
    // The request points at this object's own data array, so the response lands in data.
    ataRequest.data = data;
    ataRequest.dataLength = sizeof data;
}

void ATAIdentify::PostProcess() {
    // Swaps the two bytes of each word in these inclusive word ranges, so word 10 swaps bytes 20
    // and 21; all other bytes keep the device's order.
    static const int kRanges[][2] = {{10, 19}, {23, 26}, {27, 46}, {108, 111}};
    for (const auto& range : kRanges) {
        for (int word = range[0]; word <= range[1]; ++word) {
            std::swap(data[2 * word], data[2 * word + 1]);
        }
    }
}

ATAReadLogExt::ATAReadLogExt(std::uint8_t logAddress, std::uint16_t pageNumber,
                             std::uint16_t pageCount, void* buffer, std::uint16_t length) {
    ataRequest.transferKind = 0;
    std::uint8_t* current = ataRequest.currentTaskFile;
    std::uint8_t* previous = ataRequest.previousTaskFile;
    // Each 16-bit value is split across the two task files, low byte in the current one and high
    // byte in the previous one. Example: pageCount 0x0102 puts 0x02 in the current count and 0x01
    // in the previous count.
    current[AtaTaskFile::kCount] = static_cast<std::uint8_t>(pageCount);
    previous[AtaTaskFile::kCount] = static_cast<std::uint8_t>(pageCount >> 8);
    current[AtaTaskFile::kLbaLow] = logAddress;
    current[AtaTaskFile::kLbaMid] = static_cast<std::uint8_t>(pageNumber);
    previous[AtaTaskFile::kLbaMid] = static_cast<std::uint8_t>(pageNumber >> 8);
    current[AtaTaskFile::kCommand] = 0x2F;
    ataRequest.data = buffer;
    ataRequest.dataLength = length;
}

ATAGetSanitizeStatus::ATAGetSanitizeStatus() {
    ataRequest.transferKind = 5;
    ataRequest.currentTaskFile[AtaTaskFile::kFeatures] = 0x00;
    ataRequest.currentTaskFile[AtaTaskFile::kCommand] = 0xB4;
}

std::uint16_t ATAGetSanitizeStatus::GetSanitizeFlags() const {
    // Two returned bytes are combined high byte first: kCountHigh 0x12 and kCountLow 0x34 give
    // 0x1234. The progress value is built the same way from the two lowest LBA bytes.
    return static_cast<std::uint16_t>((returnedRegisters[AtaReturned::kCountHigh] << 8) |
                                      returnedRegisters[AtaReturned::kCountLow]);
}

std::uint16_t ATAGetSanitizeStatus::GetSanitizeProgress() const {
    return static_cast<std::uint16_t>((returnedRegisters[AtaReturned::kLba15_8] << 8) |
                                      returnedRegisters[AtaReturned::kLba7_0]);
}

bool ATAGetSanitizeStatus::HasCountUpper() const {
    return (returnedRegisters[AtaReturned::kLba47_40] & 0x40) != 0;
}

bool ATAGetSanitizeStatus::IsAborted() const {
    return (returnedRegisters[AtaReturned::kError] & 0x04) != 0;
}

// Reads the sense response code that the device left in the request, not in the returned
// registers.
bool ATAGetSanitizeStatus::IsFixedFormatReturn() const {
    return ataRequest.senseResponseCode == 0x70 || ataRequest.senseResponseCode == 0x71;
}

ATAClearFailedSanitize::ATAClearFailedSanitize() {
    ataRequest.transferKind = 5;
    ataRequest.currentTaskFile[AtaTaskFile::kFeatures] = 0x00;
    // This differs from ATAGetSanitizeStatus only in the count register, which is set to 1.
    ataRequest.currentTaskFile[AtaTaskFile::kCount] = 0x01;
    ataRequest.currentTaskFile[AtaTaskFile::kCommand] = 0xB4;
}

// ---- NVMe ---------------------------------------------------------------------

namespace {

void Put32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

} // namespace

bool NVMECommand::Execute(NVMEDevice& device) {
    // A result of an earlier execution must never be read as this one's.
    nvmeRequest.lowLevelStatus = 0;
    nvmeRequest.nvmeStatus = 0;
    nvmeRequest.timeout = timeout;
    const bool result = Send(device);
    if (result) {
        PostProcess();
    }
    return result;
}

bool NVMECommand::Send(NVMEDevice& device) {
    // Success needs both the device call and zero in both status fields, so an error status also
    // keeps Execute from running PostProcess.
    return device.Send(*this) && nvmeRequest.lowLevelStatus == 0 && nvmeRequest.nvmeStatus == 0;
}

void NVMECommandBase::SetEntry(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                               std::uint32_t cdw11, std::uint32_t kind, void* data,
                               std::uint32_t length) {
    // Writes the opcode, namespace, data address, length and two command dwords into the raw
    // entry, and copies the buffer, length and transfer kind into the request; queue 0 is always
    // used.
    std::uint8_t* entry = nvmeRequest.submissionEntry;
    entry[NvmeEntry::kOpcode] = opcode;
    Put32(entry + NvmeEntry::kNamespace, nsid);
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(data);
    std::memcpy(entry + NvmeEntry::kDataPointer, &address, 8);
    Put32(entry + NvmeEntry::kDataLength, length);
    Put32(entry + NvmeEntry::kCdw10, cdw10);
    Put32(entry + NvmeEntry::kCdw11, cdw11);
    nvmeRequest.transferKind = kind;
    nvmeRequest.queueId = 0;
    nvmeRequest.data = data;
    nvmeRequest.dataLength = length;
}

// Clears status before every send, because one Execute may send several times. The qualified call
// reaches the base Send and does not re-enter a subclass override.
bool NVMECommandBase::SendOnce(NVMEDevice& device) {
    nvmeRequest.lowLevelStatus = 0;
    nvmeRequest.nvmeStatus = 0;
    return NVMECommand::Send(device);
}

NVMEIdentifyController::NVMEIdentifyController() {
    // The buffer is filled with 0x55 before the entry points at it. The two identify commands
    // differ only in namespace id and cdw10.
    std::memset(data, 0x55, sizeof data);
    SetEntry(0x06, 0, 1, 0, 0, data, sizeof data);
}

NVMEIdentifyNamespace::NVMEIdentifyNamespace() {
    std::memset(data, 0x55, sizeof data);
    SetEntry(0x06, 1, 0, 0, 0, data, sizeof data);
}

NVMEFirmwareDownload::NVMEFirmwareDownload(const std::uint8_t* i, std::uint32_t length,
                                           std::uint32_t chunk)
    : image(i), lengthDwords(length), chunkDwords(chunk) {}

bool NVMEFirmwareDownload::Send(NVMEDevice& device) {
    if (lengthDwords != 0 && (chunkDwords == 0 || image == nullptr)) {
        return false; // a chunk of no dwords would never advance
    }
    bool result = true;
    std::uint32_t offset = 0;
    // An empty image sends nothing and succeeds. Example: 10 dwords in chunks of 4 send 4, 4 and 2
    // dwords at offsets 0, 4 and 8, with cdw10 set to 3, 3 and 1. The first failed chunk stops the
    // loop.
    while (offset < lengthDwords) {
        const std::uint32_t left = lengthDwords - offset;
        const std::uint32_t n = left < chunkDwords ? left : chunkDwords;
        SetEntry(0x11, 0, n - 1, offset, 2, const_cast<std::uint8_t*>(image) + 4ull * offset,
                 4 * n);
        result = SendOnce(device);
        if (!result) {
            break;
        }
        offset += n;
    }
    return result;
}

NVMEFirmwareCommit::NVMEFirmwareCommit(std::uint8_t action, std::uint8_t s, std::uint32_t t)
    : commitAction(action), slot(s), commitTimeout(t) {}

bool NVMEFirmwareCommit::Send(NVMEDevice& device) {
    // cdw10 holds the slot in bits 0 to 2 and the action in bits 3 and 4, so slot 2 with action 1
    // gives 0x0A. commitTimeout overrides the timeout that Execute set earlier.
    SetEntry(0x10, 0, static_cast<std::uint32_t>((slot & 0x07) | ((commitAction & 0x03) << 3)), 0,
             5, nullptr, 0);
    nvmeRequest.timeout = commitTimeout;
    return SendOnce(device);
}

// ---- the operating system's storage firmware interface ---------------------------

namespace {

using namespace StorageFirmware;

void FillHeader(MiniportHeader& header, std::uint32_t bufferSize) {
    header.headerLength = sizeof(MiniportHeader);
    std::memcpy(header.signature, "FIRMWARE", 8);
    header.timeout = 30;
    header.controlCode = kFirmwareControlCode;
    header.returnCode = 0;
    // bufferSize counts the whole buffer, so length is the part after this header.
    header.length = bufferSize - sizeof(MiniportHeader);
}

platform::DeviceHandle OpenDevice(const std::string& path) {
    std::uint32_t error = 0;
    // Opens an existing device for reading and writing, with read and write sharing. The error
    // code is dropped, and callers test for kInvalidDeviceHandle.
    return platform::createFileA(path, platform::kGenericRead | platform::kGenericWrite,
                                 platform::kFileShareRead | platform::kFileShareWrite,
                                 platform::kOpenExisting, 0, error);
}

// Sends the buffer; the driver writes the return code back into its header.
bool SendMiniport(platform::DeviceHandle handle, std::uint8_t* buffer, std::uint32_t size,
                  std::uint32_t& returnCode) {
    std::uint32_t returned = 0;
    std::uint32_t error = 0;
    const bool ok = platform::deviceIo().deviceIoControl(handle, kMiniportControlCode, buffer, size,
                                                         buffer, size, returned, error);
    MiniportHeader header;
    // The header is copied out with memcpy because the byte buffer need not be aligned for
    // MiniportHeader. The return code is read whether or not the control call succeeded.
    std::memcpy(&header, buffer, sizeof header);
    returnCode = header.returnCode;
    return ok;
}

} // namespace

WindowsSDK10NVMEFirmwareDownload::WindowsSDK10NVMEFirmwareDownload(const std::string& path,
                                                                   const std::uint8_t* i,
                                                                   std::uint32_t length,
                                                                   std::uint32_t chunk)
    : devicePath(path), image(i), lengthDwords(length), chunkDwords(chunk) {}

bool WindowsSDK10NVMEFirmwareDownload::Send(NVMEDevice& device) {
    (void)device;
    // The whole download runs first with segment flags; if that fails, it is repeated from the
    // start without them.
    if (Download(true)) {
        return true;
    }
    return Download(false);
}

bool WindowsSDK10NVMEFirmwareDownload::Download(bool segmentFlags) {
    // Segments are the chunk size rounded down to a multiple of 8 bytes, while the buffer holds a
    // full chunk. Example: 5 dwords give a chunk of 20 bytes and a segment of 16 bytes, so a
    // 40-byte image is sent as 16, 16 and 8 bytes.
    const std::uint64_t segmentSize = (4ull * chunkDwords) & ~7ull;
    const std::uint64_t total = 4ull * lengthDwords;
    const std::uint64_t bufferSize = sizeof(DownloadHead) + 4ull * chunkDwords;
    // A segment of 0 bytes never finishes; a buffer beyond 32 bits cannot be sent.
    if (segmentSize == 0 || bufferSize > 0xFFFFFFFFull || (total != 0 && image == nullptr)) {
        return false;
    }
    const platform::DeviceHandle handle = OpenDevice(devicePath);
    if (handle == platform::kInvalidDeviceHandle) {
        return false;
    }
    std::vector<std::uint8_t> buffer;
    bool result = true;
    std::uint64_t sent = 0;
    bool first = true;
    while (sent < total) {
        const std::uint64_t left = total - sent;
        const bool last = left <= segmentSize;
        const std::uint64_t size = last ? left : segmentSize;
        buffer.assign(static_cast<std::size_t>(bufferSize), 0);
        DownloadHead head{};
        FillHeader(head.header, static_cast<std::uint32_t>(bufferSize));
        head.request.version = 1;
        head.request.size = sizeof(RequestBlock);
        head.request.function = kFunctionDownload;
        std::uint32_t flags = kFlagController;
        if (segmentFlags) {
            // The last segment wins, so an image that fits in one segment carries only the
            // last-segment flag.
            if (last) {
                flags |= kFlagLastSegment;
            } else if (first) {
                flags |= kFlagFirstSegment;
            }
        }
        head.request.flags = flags;
        head.request.dataBufferOffset = offsetof(DownloadHead, download);
        // This length covers a full chunk even for a shorter final segment; bufferSize carries the
        // real byte count.
        head.request.dataBufferLength = 4 * chunkDwords + sizeof(DownloadBlock);
        head.download.version = 1;
        head.download.size = sizeof(DownloadBlock);
        head.download.offset = sent;
        head.download.bufferSize = size;
        std::memcpy(buffer.data(), &head, sizeof head);
        std::memcpy(buffer.data() + sizeof head, image + sent, static_cast<std::size_t>(size));
        std::uint32_t returnCode = 0;
        if (!SendMiniport(handle, buffer.data(), static_cast<std::uint32_t>(bufferSize),
                          returnCode) ||
            returnCode != 0) {
            result = false;
            break;
        }
        sent += size;
        first = false;
    }
    // Reached after every segment loop, failed or finished, so the handle opened above is always
    // closed.
    platform::deviceIo().closeHandle(handle);
    return result;
}

WindowsSDK10NVMEFirmwareCommit::WindowsSDK10NVMEFirmwareCommit(const std::string& path,
                                                               std::uint8_t s, std::uint32_t)
    : devicePath(path), slot(s) {}

bool WindowsSDK10NVMEFirmwareCommit::Send(NVMEDevice& device) {
    (void)device;
    const platform::DeviceHandle handle = OpenDevice(devicePath);
    if (handle == platform::kInvalidDeviceHandle) {
        return false;
    }
    ActivateBuffer buffer{};
    FillHeader(buffer.header, sizeof buffer);
    buffer.request.version = 1;
    buffer.request.size = sizeof(RequestBlock);
    buffer.request.function = kFunctionActivate;
    buffer.request.flags = kFlagController;
    buffer.request.dataBufferOffset = offsetof(ActivateBuffer, activate);
    buffer.request.dataBufferLength = sizeof(ActivateBlock);
    buffer.activate.version = 1;
    buffer.activate.size = sizeof(ActivateBlock);
    buffer.activate.slotToActivate = slot;
    std::uint8_t bytes[sizeof buffer];
    // The control call reads and writes raw bytes, so the structure is passed as a byte copy. The
    // driver's return code comes back in that copy's header.
    std::memcpy(bytes, &buffer, sizeof buffer);
    std::uint32_t returnCode = 0;
    const bool ok = SendMiniport(handle, bytes, sizeof bytes, returnCode);
    platform::deviceIo().closeHandle(handle);
    if (!ok) {
        return false;
    }
    // Any other nonzero return code fails without setting a status.
    if (returnCode == kReturnPowerCycleRequired) {
        nvmeRequest.nvmeStatus = 0x111; // activation needs a subsystem reset
        return false;
    }
    return returnCode == 0;
}

// ---- CSMI and SMP -------------------------------------------------------------------

bool CSMICommand::Execute(CSMIDevice& device) {
    // Each execution starts from a zero-filled request, which the subclass's Send fills in.
    Interface::SysMod::Command::CsmiRequest request{};
    return Send(device, request);
}

CSMIPauseResumeActivity::CSMIPauseResumeActivity(bool p) : pause(p) {}

bool CSMIPauseResumeActivity::Send(CSMIDevice& device,
                                   Interface::SysMod::Command::CsmiRequest& request) {
    request.activity = pause ? 1 : 0;
    return device.Send(request);
}

bool SMPCommand::Execute(SCSIDevice& device) {
    smpRequest.lowLevelStatus = 0;
    const bool result = Send(device);
    // A nonzero low-level status always fails, even when Send returned true. It is cleared first,
    // so only this send's status counts.
    return smpRequest.lowLevelStatus != 0 ? false : result;
}

bool SMPCommand::Send(SCSIDevice& device) {
    return device.SendSMP(*this) && smpRequest.lowLevelStatus == 0;
}
