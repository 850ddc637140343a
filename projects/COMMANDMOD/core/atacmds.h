/*
 * Declares ATA, NVMe and CSMI command classes on top of the request-record bases, plus the packed
 * buffer layouts for the operating system's storage firmware interface. ATA commands fill task
 * file registers and read results back by the returned-register positions. NVMe commands build
 * their submission entry through NVMECommandBase::SetEntry. The WindowsSDK10 firmware commands
 * keep a device path and go through the miniport buffers defined here.
 */
#pragma once

// ATA, NVMe, CSMI and SMP commands. Each family's base (commandrecords.h)
// owns its request record and sends through its device access part; two NVMe
// firmware commands talk to the operating system's storage firmware
// interface directly.

#include <cstddef>
#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/copyptr.h"

namespace AtaTaskFile {
// Indices into the outgoing task file, ending with the command register at 6.
constexpr int kFeatures = 0, kCount = 1, kLbaLow = 2, kLbaMid = 3, kLbaHigh = 4, kDevice = 5,
              kCommand = 6;
}

// Returned register positions.
namespace AtaReturned {
// The returned order pairs each high LBA byte with a low one, so kLba31_24 (3) comes just before
// kLba7_0 (4); do not assume the bytes ascend.
constexpr int kError = 0, kCountHigh = 1, kCountLow = 2, kLba31_24 = 3, kLba7_0 = 4, kLba39_32 = 5,
              kLba15_8 = 6, kLba47_40 = 7, kLba23_16 = 8, kDevice = 9, kStatus = 10;
}

class ATAIdentify : public ATACommand {
public:
    ATAIdentify();
    // Serial number, firmware revision, model and world wide name come as
    // byte-swapped words.
    void PostProcess() override;
    // The pointer refers to the object's own array, so it is valid only while the command lives.
    std::uint8_t* GetData() { return data; }

private:
    // Receives the 512-byte identify block that PostProcess rearranges in place.
    std::uint8_t data[512];
};

class ATAReadLogExt : public ATACommand {
public:
    ATAReadLogExt(std::uint8_t logAddress, std::uint16_t pageNumber, std::uint16_t pageCount,
                  void* buffer, std::uint16_t length);
};

class ATAGetSanitizeStatus : public ATACommand {
public:
    ATAGetSanitizeStatus();
    // Bit 15: completed without error; bit 14: in progress.
    std::uint16_t GetSanitizeFlags() const;
    std::uint16_t GetSanitizeProgress() const;
    bool HasCountUpper() const;
    bool IsAborted() const;
    bool IsFixedFormatReturn() const;
};

class ATAClearFailedSanitize : public ATACommand {
public:
    ATAClearFailedSanitize();
};

namespace NvmeEntry {
// Byte offsets into the submission entry; each of cdw10 and cdw11 is four bytes, so cdw11 starts
// right after cdw10.
constexpr int kOpcode = 0, kNamespace = 4, kDataPointer = 24, kDataLength = 36, kCdw10 = 40,
              kCdw11 = 44;
}

// Helpers for the submission entry of the NVMe request.
class NVMECommandBase : public NVMECommand {
protected:
    void SetEntry(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10, std::uint32_t cdw11,
                  std::uint32_t kind, void* data, std::uint32_t length);
    // Resets the outcome of the last send, then sends.
    bool SendOnce(NVMEDevice& device);
};

class NVMEIdentifyController : public NVMECommandBase {
public:
    NVMEIdentifyController();
    std::uint8_t* GetData() { return data; }

private:
    // Sized for a 4096-byte identify structure, eight times the ATA identify block.
    std::uint8_t data[4096];
};

class NVMEIdentifyNamespace : public NVMECommandBase {
public:
    NVMEIdentifyNamespace();
    std::uint8_t* GetData() { return data; }

private:
    std::uint8_t data[4096];
};

// FIRMWARE IMAGE DOWNLOAD in chunks of dwords.
class NVMEFirmwareDownload : public NVMECommandBase {
public:
    NVMEFirmwareDownload(const std::uint8_t* image, std::uint32_t lengthDwords,
                         std::uint32_t chunkDwords);
    bool Send(NVMEDevice& device) override;

private:
    const std::uint8_t* image;
    // Total image length, counted in dwords rather than bytes.
    std::uint32_t lengthDwords;
    std::uint32_t chunkDwords;
};

class NVMEFirmwareCommit : public NVMECommandBase {
public:
    NVMEFirmwareCommit(std::uint8_t commitAction, std::uint8_t slot, std::uint32_t timeout);
    bool Send(NVMEDevice& device) override;

private:
    std::uint8_t commitAction;
    std::uint8_t slot;
    std::uint32_t commitTimeout;
};

// The SMART / health information log entry.
struct _NVM_GET_LOG_PAGE_SMART_HEALTH_INFORMATION_LOG_ENTRY {
    std::uint8_t bytes[512];
};

template <class Entry, std::uint8_t LogId> class NVMEGetLogPage : public NVMECommandBase {
public:
    // The entry's template type is allocated as 512 raw bytes, matching the length passed to
    // SetEntry below.
    NVMEGetLogPage() : buffer(Common::copy_ptr<Entry>::MakeRaw(512)) {
        unsigned char* bytes = buffer.Bytes();
        for (int i = 0; i < 512; ++i) {
            // Every byte starts as 0x55, so any byte the device does not write still holds 0x55
            // afterwards.
            bytes[i] = 0x55;
        }
        std::uint32_t cdw10 = LogId;
        // Clears bits 16 to 27 before setting the dword count, so only LogId stays in the low
        // bits.
        cdw10 &= ~0x0FFF0000u;
        // 0x7F is 127, one less than the 128 dwords in 512 bytes, because the NVMe count is
        // zero-based. For LogId 2, cdw10 becomes 0x007F0002.
        cdw10 |= 0x7Fu << 16;
        // Opcode 0x02 is Get Log Page; namespace 0xFFFFFFFF asks for the log across all
        // namespaces.
        SetEntry(0x02, 0xFFFFFFFFu, cdw10, 0, 0, bytes, 512);
    }
    virtual Common::copy_ptr<Entry>& GetBuffer() { return buffer; }

private:
    Common::copy_ptr<Entry> buffer;
};

using NVMEGetSmartHealthLog =
    NVMEGetLogPage<_NVM_GET_LOG_PAGE_SMART_HEALTH_INFORMATION_LOG_ENTRY, 2>;

// The operating system's storage firmware interface (through the SCSI
// miniport control code): request buffer layouts.
namespace StorageFirmware {
constexpr std::uint32_t kMiniportControlCode = 0x4D008;
constexpr std::uint32_t kFirmwareControlCode = 0x1B0780;
constexpr std::uint32_t kFunctionDownload = 2;
constexpr std::uint32_t kFunctionActivate = 3;
// The flag values are distinct bits, so the first and last segment flags can be combined on a
// single request.
constexpr std::uint32_t kFlagController = 1;
constexpr std::uint32_t kFlagLastSegment = 2;
constexpr std::uint32_t kFlagFirstSegment = 4;
constexpr std::uint32_t kReturnPowerCycleRequired = 32;

#pragma pack(push, 1)
struct MiniportHeader {
    std::uint32_t headerLength;
    char signature[8];
    std::uint32_t timeout;
    std::uint32_t controlCode;
    std::uint32_t returnCode;
    std::uint32_t length;
};
struct RequestBlock {
    std::uint32_t version;
    std::uint32_t size;
    std::uint32_t function;
    std::uint32_t flags;
    std::uint32_t dataBufferOffset;
    std::uint32_t dataBufferLength;
};
struct DownloadBlock {
    std::uint32_t version;
    std::uint32_t size;
    std::uint64_t offset;
    std::uint64_t bufferSize;
};
struct DownloadHead {
    MiniportHeader header;
    RequestBlock request;
    // Moves the download block from 52 (28 + 24) to 56, so its 64-bit fields start on an 8-byte
    // boundary.
    std::uint8_t pad[4];
    DownloadBlock download;
};
struct ActivateBlock {
    std::uint32_t version;
    std::uint32_t size;
    std::uint8_t slotToActivate;
    // Pads the activate block to 12 bytes: 28 + 24 + 4 + 12 gives the 68 checked below.
    std::uint8_t reserved[3];
};
struct ActivateBuffer {
    MiniportHeader header;
    RequestBlock request;
    std::uint8_t pad[4];
    ActivateBlock activate;
};
#pragma pack(pop)
static_assert(sizeof(MiniportHeader) == 28, "miniport header");
static_assert(offsetof(DownloadHead, request) == 28, "request block offset");
static_assert(offsetof(DownloadHead, download) == 56, "download block offset");
// The image bytes are placed directly after the head, starting at byte 80 of the request buffer.
static_assert(sizeof(DownloadHead) == 80, "image offset");
static_assert(sizeof(ActivateBuffer) == 68, "activate buffer");
} // namespace StorageFirmware

class WindowsSDK10NVMEFirmwareDownload : public NVMECommand {
public:
    WindowsSDK10NVMEFirmwareDownload(const std::string& devicePath, const std::uint8_t* image,
                                     std::uint32_t lengthDwords, std::uint32_t chunkDwords);
    bool Send(NVMEDevice& device) override;

private:
    bool Download(bool segmentFlags);

    // Unlike the NVMECommandBase firmware classes, these keep their own device path for the
    // storage firmware interface.
    std::string devicePath;
    const std::uint8_t* image;
    std::uint32_t lengthDwords;
    std::uint32_t chunkDwords;
};

class WindowsSDK10NVMEFirmwareCommit : public NVMECommand {
public:
    WindowsSDK10NVMEFirmwareCommit(const std::string& devicePath, std::uint8_t slot,
                                   std::uint32_t unused);
    bool Send(NVMEDevice& device) override;

private:
    std::string devicePath;
    std::uint8_t slot;
};

class CSMIPauseResumeActivity : public CSMICommand {
public:
    explicit CSMIPauseResumeActivity(bool pause);
    bool Send(CSMIDevice& device, Interface::SysMod::Command::CsmiRequest& request) override;

private:
    // Chooses between pausing and resuming when the command is sent.
    bool pause;
};
