#pragma once

// SCSI commands: each class builds one CDB and its data phase, hands the
// request to a SCSIDevice and converts a good answer to host order. The
// firmware downloads cut an image into WRITE BUFFER or ATA DOWNLOAD
// MICROCODE transfers.

#include <cstdint>
#include <string>

#include "platform/RequestMutex.h"
#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/list.h"
#include "projects/COMMON/synchronization.h"

namespace ScsiCdb {
constexpr std::uint32_t kDataIn = 0;
constexpr std::uint32_t kDataOut = 2;
constexpr std::uint32_t kControllerScan = 3;
constexpr std::uint32_t kNoData = 5;
// WRITE BUFFER carries offsets and lengths in 24 bits.
constexpr std::uint64_t kMax24 = 0xFFFFFF;
} // namespace ScsiCdb

// Shared by the commands below: fills the request, sends it, and clears the
// CDB pointer again (the CDB lives only during the send).
class ScsiCommandBase : public ScsiCommand {
public:
    ScsiCommandBase();

protected:
    bool SendCdb(SCSIDevice& device, std::uint32_t direction, const std::uint8_t* cdb,
                 std::uint8_t cdbLength, void* data, std::uint32_t length);
};

class CISSScan : public ScsiCommandBase {
public:
    CISSScan() = default;
    bool Send(SCSIDevice& device) override;
};

// No installer road: tests only (docs/roads.md#which-write-buffer-builder-runs-when).
class SCSIWriteBuffer : public ScsiCommandBase {
public:
    SCSIWriteBuffer(std::uint8_t mode, const std::uint8_t* image, std::uint32_t imageLength,
                    std::uint8_t bufferId);
    bool Send(SCSIDevice& device) override;

private:
    std::uint8_t mode;
    const std::uint8_t* image;
    std::uint32_t imageLength;
    std::uint8_t bufferId;
};

// WRITE BUFFER download of a drive image: whole (modes 4, 5, 15) or in chunks
// (1, 6, 7, 14). FlashSESFirmware below, which the SEP road runs, takes its
// fields but sends on its own.
// No installer road: tests and a benchmark (docs/roads.md#which-write-buffer-builder-runs-when).
class FlashPhysicalDriveFirmware : public ScsiCommandBase {
public:
    FlashPhysicalDriveFirmware(std::uint8_t mode, const std::uint8_t* image,
                               std::uint32_t imageLength, std::uint32_t chunkSize,
                               std::uint8_t bufferId);
    bool Send(SCSIDevice& device) override;

protected:
    bool SendWriteBuffer(SCSIDevice& device, const std::uint8_t* chunk, std::uint32_t position,
                         std::uint32_t length);

    std::uint32_t mode;
    const std::uint8_t* image;
    std::uint32_t imageLength;
    std::uint32_t chunkSize;
    std::uint8_t bufferId;
};

// WRITE BUFFER download of an enclosure image, with retries of UNIT
// ATTENTION and TASK SET FULL. Chunk transfers are serialised process-wide so
// that several enclosures can be flashed at once. Mode 0x107 and 0x10E send an
// image in S-record text in blocks of whole records.
class FlashSESFirmware : public FlashPhysicalDriveFirmware {
public:
    FlashSESFirmware(std::uint32_t mode, const std::uint8_t* image, std::uint32_t imageLength,
                     std::uint32_t chunkSize, std::uint8_t bufferId);
    // False when a transfer failed, the mode sends nothing or the S-record
    // text ends early.
    bool Send(SCSIDevice& device) override;
    bool SendWithRetry(SCSIDevice& device);
    std::uint32_t GetSenseInformation() const { return senseInformation; }

    static platform::RequestMutex& GetDownloadMutex();

    static constexpr std::uint32_t kMaxUnitAttentionRetries = 10;
    static constexpr std::uint32_t kMaxQueueFullRetries = 12000;

private:
    bool SendBlock(SCSIDevice& device, std::uint32_t position, std::uint32_t length);
    bool SendSRecords(SCSIDevice& device);

    std::uint32_t senseInformation;
};

class SCSIATADownloadMicrocode : public ScsiCommandBase {
public:
    SCSIATADownloadMicrocode(std::uint8_t subCommand, const std::uint8_t* image,
                             std::uint32_t imageLength);
    bool Send(SCSIDevice& device) override;

protected:
    // The 16-byte ATA PASS-THROUGH CDB of a transfer of `blocks` 512-byte
    // blocks at block `offset`.
    static void BuildCdb(std::uint8_t* cdb, std::uint8_t subCommand, std::uint32_t blocks,
                         std::uint32_t offset);

    std::uint8_t subCommand;
    const std::uint8_t* image;
    std::uint32_t imageLength;
};

// DOWNLOAD MICROCODE of a SATA drive image: whole (7, 15) or in chunks (3, 14).
class FlashATAPhysicalDriveFirmware : public SCSIATADownloadMicrocode {
public:
    FlashATAPhysicalDriveFirmware(std::uint8_t subCommand, const std::uint8_t* image,
                                  std::uint32_t imageLength, std::uint32_t chunkSize);
    bool Send(SCSIDevice& device) override;

private:
    std::uint32_t chunkSize;
};

// A command that reads `length` bytes into a caller's buffer with a fixed CDB.
class ScsiReadCommand : public ScsiCommandBase {
public:
    bool Send(SCSIDevice& device) override;

protected:
    ScsiReadCommand(std::initializer_list<std::uint8_t> cdbBytes, void* buffer,
                    std::uint32_t length);
    // Converts a good answer; nothing by default.
    virtual void Convert() {}

    std::uint8_t cdb[16];
    std::uint8_t cdbLength;
    std::uint8_t* buffer;
    std::uint32_t length;
};

class ReadEnclosureConfigurationDiagnosticPage : public ScsiReadCommand {
public:
    static constexpr std::uint32_t kPageSize = 1032;
    explicit ReadEnclosureConfigurationDiagnosticPage(void* page);
    // Product revision level of the enclosure descriptor (bytes 44-47).
    std::string GetProductRevision() const;

protected:
    void Convert() override;
};

class ReadEnclosureSubcomponentVersions2 : public ScsiReadCommand {
public:
    static constexpr std::uint32_t kPageSize = 1032;
    static constexpr std::size_t kTextCount = 22;
    explicit ReadEnclosureSubcomponentVersions2(void* page);
    // Walks the element descriptor page by the configuration page's type
    // headers.
    bool ParseVersions(const std::uint8_t* configurationPage);
    const std::string& GetVersionText(std::size_t index) const;

protected:
    void Convert() override;

private:
    std::string texts[kTextCount];
};

class ReadEnclosureSubcomponentVersions : public ScsiReadCommand {
public:
    static constexpr std::uint32_t kPageSize = 164;
    static constexpr std::size_t kTextCount = 7;
    explicit ReadEnclosureSubcomponentVersions(void* page);
    bool ParseVersions();
    const std::string& GetVersionText(std::size_t index) const;

protected:
    void Convert() override;

private:
    std::string texts[kTextCount];
};

// LOG SENSE of the supported pages into a 256-bit map.
class ReadSupportedLogPages : public ScsiCommandBase {
public:
    explicit ReadSupportedLogPages(std::uint8_t* pageBitmap);
    bool Send(SCSIDevice& device) override;

protected:
    ReadSupportedLogPages(std::uint8_t* pageBitmap, std::uint8_t pageByte, std::uint16_t allocation,
                          std::uint32_t answerSize);
    std::uint8_t* bitmap;
    std::uint8_t pageByte;
    std::uint16_t allocation; // CDB bytes 7-8, apart from the transfer length
    std::uint32_t answerSize;
};

class ReadNVMESupportedLogPages : public ReadSupportedLogPages {
public:
    explicit ReadNVMESupportedLogPages(std::uint8_t* pageBitmap);
};

class ReadPDLogPage : public ScsiReadCommand {
public:
    explicit ReadPDLogPage(void* buffer);

protected:
    void Convert() override;
};

class ReadSSMLogPage : public ScsiReadCommand {
public:
    explicit ReadSSMLogPage(void* buffer);
};

class ReadWLLPage : public ScsiReadCommand {
public:
    explicit ReadWLLPage(void* buffer);

protected:
    void Convert() override;
};

class ReadWLLSmartPageParam0 : public ScsiReadCommand {
public:
    explicit ReadWLLSmartPageParam0(void* buffer);
};

class ReadWLLSmartPageParam4 : public ScsiReadCommand {
public:
    explicit ReadWLLSmartPageParam4(void* buffer);
};

class ReportStandardInquiry : public ScsiReadCommand {
public:
    explicit ReportStandardInquiry(void* buffer);
};

class SCSIIdentify : public ScsiReadCommand {
public:
    SCSIIdentify(void* buffer, std::uint32_t length);
};

class SCSIReadVPDPage : public ScsiReadCommand {
public:
    SCSIReadVPDPage(void* buffer, std::uint32_t length, std::uint8_t page);
};

class VPDPage80 : public ScsiReadCommand {
public:
    explicit VPDPage80(void* buffer);
};

class VPDPage86 : public ScsiReadCommand {
public:
    explicit VPDPage86(void* buffer);
};

class VPDPageD0 : public ScsiReadCommand {
public:
    explicit VPDPageD0(void* buffer);
};

// One identification descriptor of the device identification page.
struct IdentificationDescriptor {
    std::uint8_t codeSet;
    std::uint8_t protocolIdentifier;
    std::uint8_t identifierType;
    std::uint8_t association;
    std::uint8_t piv;
    std::uint8_t identifierLength;
    std::string identifier; // raw bytes
    std::string identifierText;
};

class VPDPage83 : public ScsiCommandBase {
public:
    static constexpr std::uint32_t kAnswerSize = 157;
    using DescriptorList = Common::list<IdentificationDescriptor>;
    VPDPage83() = default;
    bool Send(SCSIDevice& device) override;

    DescriptorList::iterator Begin() { return descriptors.Begin(); }
    DescriptorList::iterator End() { return descriptors.End(); }
    void ClearDescriptors() { descriptors.clear(); }

    // The descriptors of a page of `length` bytes.
    static void Parse(const std::uint8_t* page, std::uint32_t length, DescriptorList& out);

private:
    DescriptorList descriptors;
};

// The volume's NAA identifier (16 bytes) and vendor identifier (8 bytes).
struct VolumeIdentifierRecord {
    std::uint8_t naa[16];
    std::uint8_t vendor[8];
};
static_assert(sizeof(VolumeIdentifierRecord) == 24, "volume identifier record");

class VolumeIdentification : public ScsiCommandBase {
public:
    explicit VolumeIdentification(VolumeIdentifierRecord* record);
    // True when the record's NAA identifier is not all zero afterwards.
    bool Send(SCSIDevice& device) override;

    static void Parse(const std::uint8_t* page, std::uint32_t length,
                      VolumeIdentifierRecord& record);

private:
    VolumeIdentifierRecord* record;
};

class SCSIModeSense : public ScsiReadCommand {
public:
    SCSIModeSense(void* buffer, std::uint16_t length, std::uint8_t pageByte, std::uint8_t subPage);
};

class SCSIRead10 : public ScsiCommandBase {
public:
    SCSIRead10(std::uint32_t lba, void* buffer, std::uint32_t length, std::uint32_t blockSize);
    bool Send(SCSIDevice& device) override;

private:
    std::uint32_t lba;
    void* buffer;
    std::uint32_t length;
    std::uint32_t blockSize;
};

class SCSIRead16 : public ScsiCommandBase {
public:
    SCSIRead16(std::uint64_t lba, void* buffer, std::uint32_t length, std::uint32_t blockSize);
    bool Send(SCSIDevice& device) override;

private:
    std::uint64_t lba;
    void* buffer;
    std::uint32_t length;
    std::uint32_t blockSize;
};

class SCSIReadCapacity10 : public ScsiReadCommand {
public:
    SCSIReadCapacity10(std::uint32_t lba, void* buffer);

protected:
    void Convert() override;
};

class SCSIReadCapacity16 : public ScsiReadCommand {
public:
    SCSIReadCapacity16(std::uint64_t lba, void* buffer);

protected:
    void Convert() override;
};

class SCSIReportSupportedOpCodes : public ScsiReadCommand {
public:
    SCSIReportSupportedOpCodes(void* buffer, std::uint32_t length, std::uint8_t operationCode,
                               std::uint16_t serviceAction, std::uint8_t reportingOptions);
};

class SCSIRequestSense : public ScsiReadCommand {
public:
    SCSIRequestSense(void* buffer, std::uint32_t length);
};

class SCSISanitize : public ScsiCommandBase {
public:
    SCSISanitize(void* buffer, std::uint32_t length, std::uint8_t serviceAction, bool ause);
    bool Send(SCSIDevice& device) override;

private:
    std::uint8_t serviceAction;
    bool ause;
    std::uint8_t parameters[8];
};
