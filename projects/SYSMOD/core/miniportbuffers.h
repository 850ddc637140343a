/*
 * Declares the byte layouts that a caller fills in and hands to the storage miniports, together
 * with the transfer-kind helpers and the signatures, control codes and status values that go into
 * them. Each request record opens with the 28-byte SRB_IO_CONTROL header. Its Signature and
 * ControlCode pick the miniport interface and the operation, and its ReturnCode brings back the
 * outcome. Records that say a data area follows describe only their fixed part, so the buffer is
 * that fixed size plus the data. The static_asserts at the end pin every size and offset, so an
 * edit that moves any byte fails the build.
 */
#pragma once

// Wire layouts of the buffers that travel through IOCTL_SCSI_MINIPORT to the
// storage miniports: the SRB_IO_CONTROL header and the CISS, CSMI and SIS
// requests behind it. Little-endian, packed, every byte accounted for, so that
// a buffer can be built in one of these records and copied out byte for byte.
// The simulated miniports (sim/devices) read the same records.

#include <cstddef>
#include <cstdint>

namespace Interface {
namespace SysMod {

// Control codes of the Windows storage stack used with these buffers.
constexpr std::uint32_t kIoctlScsiMiniport = 0x4D008;

// Transfer kinds of every request record.
constexpr std::uint8_t kTransferIn = 0;
constexpr std::uint8_t kTransferOut = 2;
constexpr std::uint8_t kTransferInOut = 4;
constexpr std::uint8_t kTransferNone = 5;

// Kinds 2 and 4 send the caller's buffer to the device. Kind 4 also counts in CarriesDataIn, so
// its buffer travels both ways. Kind 5, and any value not listed here such as 1 or 3, is false in
// both helpers, and no data is moved.
constexpr bool CarriesDataOut(std::uint8_t kind) {
    return kind == kTransferOut || kind == kTransferInOut;
}
// True for kind 0 and kind 4. For example, CarriesDataIn(4) and CarriesDataOut(4) are both true,
// while CarriesDataIn(2) is false.
constexpr bool CarriesDataIn(std::uint8_t kind) {
    return kind == kTransferIn || kind == kTransferInOut;
}

#pragma pack(push, 1)

// In the Windows definition, HeaderLength holds this header's own size (28) and Length counts the
// bytes that follow the header. The windows build checks this layout against the SDK's struct
// offset by offset.
struct SRB_IO_CONTROL {
    std::uint32_t HeaderLength;
    // Eight bytes with no terminator of their own. The CISS and CSMI signatures are 7 characters,
    // so their sizeof, NUL included, fills all 8 bytes. "RORARA" is 7 bytes with its NUL, which
    // leaves one byte as the buffer already had it.
    std::uint8_t Signature[8];
    std::uint32_t Timeout;
    std::uint32_t ControlCode;
    std::uint32_t ReturnCode;
    std::uint32_t Length;
};

// ---- CISS RAID miniport ("ZLKCISS") -----------------------------------------

constexpr char kCissSignature[] = "ZLKCISS";
constexpr std::uint32_t kCissPassThroughCode = 2;
constexpr std::uint32_t kCissTimeout = 180;
constexpr std::uint32_t kCissSenseSize = 40;
// Values of CISS_PASS_THROUGH::Direction.
constexpr std::uint32_t kCissDirectionIn = 1;
// These numbers differ from the transfer kinds: "in" is 1 here but 0 there. A transfer kind
// therefore has to be translated into a Direction, not copied into it.
constexpr std::uint32_t kCissDirectionOut = 2;
constexpr std::uint32_t kCissDirectionNone = 4;

// The fixed part of a CISS pass-through; the data area follows it.
struct CISS_PASS_THROUGH {
    // LunAddress begins right after this header, at byte 28. The data area begins at byte 148, the
    // size pinned below.
    SRB_IO_CONTROL Header;
    std::uint8_t LunAddress[8];
    // Only 16 bits wide, unlike the header's 32-bit Timeout, so any value above 65535 cannot be
    // stored here. kCissTimeout (180) fits in both.
    std::uint16_t Timeout;
    std::uint8_t CdbLength;
    std::uint8_t Reserved1;
    // Holds up to 16 CDB bytes. CdbLength says how many of them are used, and the rest are
    // ignored.
    std::uint8_t Cdb[16];
    std::uint32_t Direction;
    std::uint8_t Reserved2[16];
    std::uint8_t ScsiStatus;
    std::uint8_t Reserved3;
    std::uint16_t CommandStatus;
    std::uint8_t Reserved4[12];
    // Forty bytes, sized by kCissSenseSize. A caller's sense buffer gets at most this much from
    // the reply.
    std::uint8_t SenseData[kCissSenseSize];
    std::uint8_t Reserved5[16];
};

// ---- CSMI ---------------------------------------------------------------------

constexpr char kCsmiSasSignature[] = "CSMISAS";
// Like the CISS signature, both are 7 characters plus NUL, which exactly fills the header's
// Signature.
constexpr char kCsmiAllSignature[] = "CSMIALL";
constexpr char kCsmiVendorSignature[] = "ZLKCSMI";
constexpr std::uint32_t kCsmiTimeout = 60;

constexpr std::uint32_t kCsmiGetDriverInfo = 1;
constexpr std::uint32_t kCsmiGetControllerConfig = 2;
constexpr std::uint32_t kCsmiGetControllerStatus = 3;
constexpr std::uint32_t kCsmiSmpPassThrough = 23;
constexpr std::uint32_t kCsmiSspPassThrough = 24;
// The "on" and "off" requests share one layout, CSMI_ACTIVITY_BUFFER. Only the ControlCode in the
// header tells the miniport which of the two is meant.
constexpr std::uint32_t kCsmiActivityOn = 37;
constexpr std::uint32_t kCsmiActivityOff = 38;

// CSMI return codes (SRB_IO_CONTROL::ReturnCode).
constexpr std::uint32_t kCsmiStatusSuccess = 0;
constexpr std::uint32_t kCsmiStatusFailed = 1;
constexpr std::uint32_t kCsmiStatusBadControlCode = 2;
constexpr std::uint32_t kCsmiStatusInvalidParameter = 3;

// Values of CSMI_SAS_SSP_PASSTHRU_BUFFER::Flags.
constexpr std::uint32_t kCsmiSspRead = 1;
// These share the numbers 1, 2 and 4 with the CISS Direction values, not with the transfer kinds.
// A transfer kind of 0 has to become kCsmiSspRead (1).
constexpr std::uint32_t kCsmiSspWrite = 2;
constexpr std::uint32_t kCsmiSspUnspecified = 4;
// CSMI_SAS_SSP_PASSTHRU_BUFFER::DataPresent when the response holds sense data.
constexpr std::uint8_t kCsmiSspSenseDataPresent = 2;

constexpr std::uint32_t kCsmiSspResponseSize = 256;
// Sizes both the request payload and the response payload of an SMP pass-through. It matches the
// command layer's kSmpMaxRequestLength, which is also 1016.
constexpr std::uint32_t kCsmiSmpBytesSize = 1016;

// Name sits at 28 and Description at 109, 81 bytes each. The six revisions run from 190 to 201,
// and Padding brings the total to 204.
struct CSMI_SAS_DRIVER_INFO_BUFFER {
    SRB_IO_CONTROL Header;
    char Name[81];
    char Description[81];
    std::uint16_t MajorRevision;
    std::uint16_t MinorRevision;
    std::uint16_t BuildRevision;
    std::uint16_t ReleaseRevision;
    std::uint16_t CsmiMajorRevision;
    std::uint16_t CsmiMinorRevision;
    std::uint8_t Padding[2];
};

// Slot, bus, device and function come first. The 81-byte SerialNumber runs from 80 to 160, and
// Reserved1 moves MajorRevision to byte 162.
struct CSMI_SAS_CNTLR_CONFIG_BUFFER {
    SRB_IO_CONTROL Header;
    std::uint32_t BaseIoAddress;
    std::uint32_t BaseMemoryAddressLow;
    std::uint32_t BaseMemoryAddressHigh;
    std::uint32_t BoardId;
    std::uint16_t SlotNumber;
    std::uint8_t ControllerClass;
    std::uint8_t IoBusType;
    std::uint8_t BusNumber;
    std::uint8_t DeviceNumber;
    std::uint8_t FunctionNumber;
    std::uint8_t BusReserved[29];
    char SerialNumber[81];
    std::uint8_t Reserved1;
    std::uint16_t MajorRevision;
    std::uint16_t MinorRevision;
    std::uint16_t BuildRevision;
    std::uint16_t ReleaseRevision;
    std::uint16_t BiosMajorRevision;
    std::uint16_t BiosMinorRevision;
    std::uint16_t BiosBuildRevision;
    std::uint16_t BiosReleaseRevision;
    std::uint8_t Reserved2[2];
    std::uint32_t ControllerFlags;
    std::uint16_t RomMajorRevision;
    std::uint16_t RomMinorRevision;
    std::uint16_t RomBuildRevision;
    std::uint16_t RomReleaseRevision;
    std::uint16_t RomBiosMajorRevision;
    std::uint16_t RomBiosMinorRevision;
    std::uint16_t RomBiosBuildRevision;
    std::uint16_t RomBiosReleaseRevision;
    std::uint16_t PciSegment;
    std::uint8_t Reserved3[6];
};

// The shorter controller configuration of the "ZLKCSMI" interface.
struct CSMI_VENDOR_CNTLR_CONFIG_BUFFER {
    SRB_IO_CONTROL Header;
    std::uint8_t Reserved1[16];
    std::uint16_t SlotNumber;
    std::uint8_t Reserved2[2];
    std::uint8_t BusNumber;
    std::uint8_t DeviceNumber;
    std::uint8_t FunctionNumber;
    std::uint8_t Reserved3;
    std::uint16_t SegmentValid;
    std::uint16_t PciSegment;
    std::uint8_t Reserved4[24];
    char SerialNumber[81];
    std::uint8_t Reserved5[35];
};

// Thirty-six bytes of body after the header, for a total of 64.
struct CSMI_SAS_CNTLR_STATUS_BUFFER {
    SRB_IO_CONTROL Header;
    std::uint32_t Status;
    std::uint32_t OfflineReason;
    std::uint16_t FailureCode;
    std::uint8_t Reserved[26];
};

// The fixed part of an SSP pass-through; the data area follows it.
struct CSMI_SAS_SSP_PASSTHRU_BUFFER {
    // The request part ends at 100. The status part, which the driver writes, runs from 100 to
    // 367, and the data area starts at byte 368.
    SRB_IO_CONTROL Header;
    std::uint8_t PhyIdentifier;
    std::uint8_t PortIdentifier;
    std::uint8_t ConnectionRate;
    std::uint8_t Reserved1;
    std::uint8_t DestinationSasAddress[8];
    std::uint8_t Lun[8];
    std::uint8_t CdbLength;
    std::uint8_t AdditionalCdbLength;
    std::uint8_t Reserved2[2];
    std::uint8_t Cdb[16];
    std::uint32_t Flags;
    std::uint8_t AdditionalCdb[24];
    std::uint32_t DataLength;
    // Status part, written by the driver.
    std::uint8_t ConnectionStatus;
    std::uint8_t SspStatus;
    std::uint8_t Reserved3[2];
    // Compared with kCsmiSspSenseDataPresent (2) to tell whether Response holds sense data or some
    // other response content.
    std::uint8_t DataPresent;
    std::uint8_t Status;
    // Two bytes, most significant first. The bytes 0x00 and 0x12 read as 18, not as 0x1200.
    std::uint8_t ResponseLength[2]; // most significant byte first
    std::uint8_t Response[kCsmiSspResponseSize];
    // Sits at 364, the last field of the fixed part.
    std::uint32_t DataBytes;
};

// The total of 2092 bytes is made up of the 28-byte header, 20 request bytes up to 48, a 1016-byte
// RequestBytes ending at 1064, 12 status bytes up to 1076, and a 1016-byte Response.
struct CSMI_SAS_SMP_PASSTHRU_BUFFER {
    SRB_IO_CONTROL Header;
    std::uint8_t PhyIdentifier;
    std::uint8_t PortIdentifier;
    std::uint8_t ConnectionRate;
    std::uint8_t Reserved1;
    std::uint8_t DestinationSasAddress[8];
    std::uint32_t RequestLength;
    std::uint8_t RequestFrameType;
    std::uint8_t RequestFunction;
    std::uint8_t RequestBytes2And3[2];
    std::uint8_t RequestBytes[kCsmiSmpBytesSize];
    // Status part, written by the driver.
    std::uint8_t ConnectionStatus;
    std::uint8_t Reserved2[3];
    std::uint32_t ResponseBytes;
    std::uint8_t ResponseFrameType;
    std::uint8_t ResponseFunction;
    std::uint8_t FunctionResult;
    std::uint8_t ResponseByte3;
    std::uint8_t Response[kCsmiSmpBytesSize];
};

// The vendor's drive-activity request (control codes 37 and 38).
struct CSMI_ACTIVITY_BUFFER {
    // The record is 100 bytes. SasAddress at 28 is the only address field, so it alone says which
    // drive the request is about.
    SRB_IO_CONTROL Header;
    std::uint8_t SasAddress[8];
    std::uint8_t Reserved[64];
};

// ---- SIS miniport ("RORARA") ------------------------------------------------

constexpr char kSisSignature[] = "RORARA";
constexpr std::uint32_t kSisTimeout = 180;
constexpr std::uint32_t kSisScsiRequestCode = 0x42264;
constexpr std::uint32_t kSisOpenCode = 0x4203B;
constexpr std::uint32_t kSisAdapterInfoCode = 0x42033;
constexpr std::uint32_t kSisFibCode = 0x42260;
constexpr std::uint32_t kSisControlCode = 0x4203F;

// SCSI_REQUEST_BLOCK as a 64-bit Windows lays it out; the miniport finds the
// sense and data areas after it in the same buffer, so the pointer fields stay 0.
struct SIS_SCSI_REQUEST_BLOCK {
    // Offsets within the block are: SrbStatus 3, PathId 5, CdbLength 10, SrbFlags 12,
    // DataTransferLength 16, TimeOutValue 20, the five 64-bit fields 24 to 63, InternalStatus 64
    // and Cdb 72, for 88 bytes in all. The header adds 28 to each of these.
    std::uint16_t Length;
    std::uint8_t Function;
    std::uint8_t SrbStatus;
    std::uint8_t ScsiStatus;
    std::uint8_t PathId;
    std::uint8_t TargetId;
    std::uint8_t Lun;
    std::uint8_t QueueTag;
    std::uint8_t QueueAction;
    std::uint8_t CdbLength;
    // Only one byte wide, so it can describe a sense area of at most 255 bytes, even though
    // SisDataOffset accepts any 32-bit capacity.
    std::uint8_t SenseInfoBufferLength;
    // Built from kSrbFlagsDataIn, kSrbFlagsDataOut and kSrbFlagsDisableAutosense, which are
    // separate bits and are combined with a bitwise OR.
    std::uint32_t SrbFlags;
    std::uint32_t DataTransferLength;
    std::uint32_t TimeOutValue;
    std::uint64_t DataBuffer;
    std::uint64_t SenseInfoBuffer;
    std::uint64_t NextSrb;
    std::uint64_t OriginalRequest;
    std::uint64_t SrbExtension;
    std::uint32_t InternalStatus;
    std::uint32_t Reserved;
    std::uint8_t Cdb[16];
};

// SRB flags and status values (Windows storage port definitions).
constexpr std::uint32_t kSrbFlagsDisableAutosense = 0x20;
constexpr std::uint32_t kSrbFlagsDataIn = 0x40;
constexpr std::uint32_t kSrbFlagsDataOut = 0x80;
constexpr std::uint8_t kSrbStatusPending = 0x00;
constexpr std::uint8_t kSrbStatusSuccess = 0x01;
constexpr std::uint8_t kSrbStatusError = 0x04;
constexpr std::uint8_t kSrbStatusNoDevice = 0x08;
constexpr std::uint8_t kSrbStatusDataOverrun = 0x12;
// The autosense-valid (0x80) and queue-frozen (0x40) values are bits set on top of a status. A
// returned 0x84 means an error whose sense data is valid. Masking off the two bits yields 0x04,
// kSrbStatusError, which is the value to compare with the other status constants.
constexpr std::uint8_t kSrbStatusAutosenseValid = 0x80;
constexpr std::uint8_t kSrbStatusQueueFrozen = 0x40;

// The fixed part of a SIS SCSI request; the sense area follows it, then the
// data area at the next multiple of 8.
struct SIS_SCSI_REQUEST {
    // The whole record is 116 bytes, so the sense area begins at byte 116.
    SRB_IO_CONTROL Header;
    SIS_SCSI_REQUEST_BLOCK Srb;
};

// Offset of the data area of a SIS SCSI request with the given sense area.
constexpr std::uint32_t SisDataOffset(std::uint32_t senseCapacity) {
    // The sense area ends at 116 + capacity, and the result is that end rounded up to a multiple
    // of 8. Adding 7 before the rounding gives the 123. With 32 bytes of sense: 32 + 123 = 155,
    // and 155 & ~7 = 152, the first multiple of 8 at or after 148. With 40 bytes: 163 gives 160.
    // With none: 120.
    return (senseCapacity + 123u) & ~7u;
}

// The one-byte control request.
struct SIS_CONTROL_REQUEST {
    // The record is 118 bytes. Because the layout is packed, Value sits at 46 and the 64-bit
    // BufferAddress at 54, neither on its natural alignment. Fields must therefore be copied or
    // written one at a time, not reached through a pointer to an aligned type.
    SRB_IO_CONTROL Header;
    std::uint8_t Argument;
    std::uint8_t Reserved1;
    std::uint16_t BlockLength;
    std::uint8_t Kind;
    std::uint8_t Reserved2[13];
    std::uint32_t Value;
    std::uint8_t Reserved3[4];
    std::uint64_t BufferAddress;
    std::uint8_t Reserved4[56];
};

// The fixed part of a FIB request; the FIB follows the header.
constexpr std::uint32_t kSisFibBufferSize = 2076;
// 2076 minus the 28-byte header leaves at most 2048 bytes for the FIB itself.
constexpr std::uint32_t kSisFibMaxSize = kSisFibBufferSize - sizeof(SRB_IO_CONTROL);
// Like the FIB size, this counts the header, which leaves 1024 bytes after it.
constexpr std::uint32_t kSisOpenBufferSize = 1052;

#pragma pack(pop)

// ---- sizes and offsets --------------------------------------------------------

static_assert(sizeof(SRB_IO_CONTROL) == 28, "SRB_IO_CONTROL size");
// These offsets follow from packing alone: 4 bytes of HeaderLength, then 8 bytes of Signature
// ending at 12, then four 32-bit fields, for 28 bytes.
static_assert(offsetof(SRB_IO_CONTROL, Signature) == 4, "SRB_IO_CONTROL layout");
static_assert(offsetof(SRB_IO_CONTROL, Timeout) == 12, "SRB_IO_CONTROL layout");
static_assert(offsetof(SRB_IO_CONTROL, ControlCode) == 16, "SRB_IO_CONTROL layout");
static_assert(offsetof(SRB_IO_CONTROL, ReturnCode) == 20, "SRB_IO_CONTROL layout");
static_assert(offsetof(SRB_IO_CONTROL, Length) == 24, "SRB_IO_CONTROL layout");

// The size is 28 + 8 + 4 + 16 + 4 + 16 + 4 + 12 + 40 + 16 = 148. A data area placed after the
// record starts at that offset.
static_assert(sizeof(CISS_PASS_THROUGH) == 148, "CISS pass-through size");
static_assert(offsetof(CISS_PASS_THROUGH, LunAddress) == 28, "CISS pass-through layout");
static_assert(offsetof(CISS_PASS_THROUGH, Timeout) == 36, "CISS pass-through layout");
static_assert(offsetof(CISS_PASS_THROUGH, CdbLength) == 38, "CISS pass-through layout");
static_assert(offsetof(CISS_PASS_THROUGH, Cdb) == 40, "CISS pass-through layout");
static_assert(offsetof(CISS_PASS_THROUGH, Direction) == 56, "CISS pass-through layout");
static_assert(offsetof(CISS_PASS_THROUGH, ScsiStatus) == 76, "CISS pass-through layout");
static_assert(offsetof(CISS_PASS_THROUGH, CommandStatus) == 78, "CISS pass-through layout");
static_assert(offsetof(CISS_PASS_THROUGH, SenseData) == 92, "CISS pass-through layout");

static_assert(sizeof(CSMI_SAS_DRIVER_INFO_BUFFER) == 204, "CSMI driver info size");
static_assert(offsetof(CSMI_SAS_DRIVER_INFO_BUFFER, Name) == 28, "CSMI driver info layout");
static_assert(offsetof(CSMI_SAS_DRIVER_INFO_BUFFER, Description) == 109, "CSMI driver info");
static_assert(offsetof(CSMI_SAS_DRIVER_INFO_BUFFER, MajorRevision) == 28 + 162, "CSMI driver");
static_assert(offsetof(CSMI_SAS_DRIVER_INFO_BUFFER, ReleaseRevision) == 28 + 168, "CSMI driver");
static_assert(offsetof(CSMI_SAS_DRIVER_INFO_BUFFER, CsmiMinorRevision) == 28 + 172, "CSMI driver");

static_assert(sizeof(CSMI_SAS_CNTLR_CONFIG_BUFFER) == 208, "CSMI controller config size");
static_assert(offsetof(CSMI_SAS_CNTLR_CONFIG_BUFFER, SlotNumber) == 28 + 16, "CSMI config");
static_assert(offsetof(CSMI_SAS_CNTLR_CONFIG_BUFFER, BusNumber) == 28 + 20, "CSMI config");
static_assert(offsetof(CSMI_SAS_CNTLR_CONFIG_BUFFER, SerialNumber) == 28 + 52, "CSMI config");
static_assert(offsetof(CSMI_SAS_CNTLR_CONFIG_BUFFER, MajorRevision) == 28 + 134, "CSMI config");
static_assert(offsetof(CSMI_SAS_CNTLR_CONFIG_BUFFER, BiosMajorRevision) == 28 + 142, "CSMI config");
static_assert(offsetof(CSMI_SAS_CNTLR_CONFIG_BUFFER, ControllerFlags) == 28 + 152, "CSMI config");
static_assert(offsetof(CSMI_SAS_CNTLR_CONFIG_BUFFER, PciSegment) == 28 + 172, "CSMI config");

static_assert(sizeof(CSMI_VENDOR_CNTLR_CONFIG_BUFFER) == 28 + 168, "vendor config size");
static_assert(offsetof(CSMI_VENDOR_CNTLR_CONFIG_BUFFER, SlotNumber) == 28 + 16, "vendor config");
static_assert(offsetof(CSMI_VENDOR_CNTLR_CONFIG_BUFFER, BusNumber) == 28 + 20, "vendor config");
static_assert(offsetof(CSMI_VENDOR_CNTLR_CONFIG_BUFFER, SegmentValid) == 28 + 24, "vendor config");
static_assert(offsetof(CSMI_VENDOR_CNTLR_CONFIG_BUFFER, PciSegment) == 28 + 26, "vendor config");
static_assert(offsetof(CSMI_VENDOR_CNTLR_CONFIG_BUFFER, SerialNumber) == 28 + 52, "vendor config");

static_assert(sizeof(CSMI_SAS_CNTLR_STATUS_BUFFER) == 64, "CSMI controller status size");
static_assert(offsetof(CSMI_SAS_CNTLR_STATUS_BUFFER, Status) == 28, "CSMI status layout");
static_assert(offsetof(CSMI_SAS_CNTLR_STATUS_BUFFER, OfflineReason) == 32, "CSMI status layout");
static_assert(offsetof(CSMI_SAS_CNTLR_STATUS_BUFFER, FailureCode) == 36, "CSMI status layout");

static_assert(sizeof(CSMI_SAS_SSP_PASSTHRU_BUFFER) == 368, "CSMI SSP size");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, PhyIdentifier) == 28, "CSMI SSP layout");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, DestinationSasAddress) == 32, "CSMI SSP");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Lun) == 40, "CSMI SSP layout");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, CdbLength) == 48, "CSMI SSP layout");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Cdb) == 52, "CSMI SSP layout");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Flags) == 68, "CSMI SSP layout");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, DataLength) == 96, "CSMI SSP layout");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, ConnectionStatus) == 100, "CSMI SSP");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, SspStatus) == 101, "CSMI SSP layout");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, DataPresent) == 104, "CSMI SSP layout");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Status) == 105, "CSMI SSP layout");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, ResponseLength) == 106, "CSMI SSP layout");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Response) == 108, "CSMI SSP layout");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, DataBytes) == 364, "CSMI SSP layout");

static_assert(sizeof(CSMI_SAS_SMP_PASSTHRU_BUFFER) == 2092, "CSMI SMP size");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, DestinationSasAddress) == 32, "CSMI SMP");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, RequestLength) == 40, "CSMI SMP layout");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, RequestFrameType) == 44, "CSMI SMP");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, RequestBytes2And3) == 46, "CSMI SMP");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, RequestBytes) == 48, "CSMI SMP layout");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, ConnectionStatus) == 1064, "CSMI SMP");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, ResponseBytes) == 1068, "CSMI SMP layout");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, ResponseFrameType) == 1072, "CSMI SMP");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, FunctionResult) == 1074, "CSMI SMP");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, ResponseByte3) == 1075, "CSMI SMP");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, Response) == 1076, "CSMI SMP layout");

static_assert(sizeof(CSMI_ACTIVITY_BUFFER) == 100, "activity request size");
static_assert(offsetof(CSMI_ACTIVITY_BUFFER, SasAddress) == 28, "activity request layout");

static_assert(sizeof(SIS_SCSI_REQUEST_BLOCK) == 88, "SRB size");
static_assert(sizeof(SIS_SCSI_REQUEST) == 116, "SIS SCSI request size");
// Offsets within the block plus the 28-byte header give the byte positions in the whole buffer,
// the positions a reader of the raw bytes uses: SrbStatus 3 + 28 = 31, and Cdb 72 + 28 = 100.
static_assert(offsetof(SIS_SCSI_REQUEST, Srb) + offsetof(SIS_SCSI_REQUEST_BLOCK, SrbStatus) == 31,
              "SIS SCSI request layout");
static_assert(offsetof(SIS_SCSI_REQUEST, Srb) + offsetof(SIS_SCSI_REQUEST_BLOCK, PathId) == 33,
              "SIS SCSI request layout");
static_assert(offsetof(SIS_SCSI_REQUEST, Srb) + offsetof(SIS_SCSI_REQUEST_BLOCK, CdbLength) == 38,
              "SIS SCSI request layout");
static_assert(offsetof(SIS_SCSI_REQUEST, Srb) + offsetof(SIS_SCSI_REQUEST_BLOCK, SrbFlags) == 40,
              "SIS SCSI request layout");
static_assert(offsetof(SIS_SCSI_REQUEST, Srb) +
                      offsetof(SIS_SCSI_REQUEST_BLOCK, DataTransferLength) ==
                  44,
              "SIS SCSI request layout");
static_assert(offsetof(SIS_SCSI_REQUEST, Srb) + offsetof(SIS_SCSI_REQUEST_BLOCK, TimeOutValue) ==
                  48,
              "SIS SCSI request layout");
static_assert(offsetof(SIS_SCSI_REQUEST, Srb) + offsetof(SIS_SCSI_REQUEST_BLOCK, Cdb) == 100,
              "SIS SCSI request layout");
// These two cases also confirm that the data area starts on a multiple of 8 and never overlaps the
// sense area.
static_assert(SisDataOffset(32) == 152 && SisDataOffset(0) == 120, "SIS data offset");

// The body runs from 28 to 117: Argument, BlockLength and Kind, padding up to Value at 46, padding
// up to BufferAddress at 54, and 56 reserved bytes.
static_assert(sizeof(SIS_CONTROL_REQUEST) == 118, "SIS control request size");
static_assert(offsetof(SIS_CONTROL_REQUEST, Argument) == 28, "SIS control request layout");
static_assert(offsetof(SIS_CONTROL_REQUEST, BlockLength) == 30, "SIS control request layout");
static_assert(offsetof(SIS_CONTROL_REQUEST, Kind) == 32, "SIS control request layout");
static_assert(offsetof(SIS_CONTROL_REQUEST, Value) == 46, "SIS control request layout");
static_assert(offsetof(SIS_CONTROL_REQUEST, BufferAddress) == 54, "SIS control request layout");

} // namespace SysMod
} // namespace Interface
