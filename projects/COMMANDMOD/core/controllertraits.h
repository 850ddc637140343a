/*
 * Binds each controller operation to its opcode, its buffer type, its first transfer size, an
 * optional reported-size offset and a transfer kind. The classes at the end specialise the
 * templates in controllercommand.h. ControllerCommand and LogicalDriveCommand read these constants
 * in Send. The transfer size remembered per opcode on the device is shared by every trait with
 * that opcode, so the first of them to run sets the size the others see. The named classes mostly
 * fix request-word or request-byte layouts and write them again in Send, so a caller's change to
 * the public fields does not reach the controller.
 */
#pragma once

// Every controller command the library sends: one trait per controller
// operation, with the named classes built on the templates.

#include <cstdint>

#include "projects/COMMANDMOD/core/controllercommand.h"

// A controller record of N bytes whose layout only its readers know.
template <std::uint32_t N> struct BmicBuffer { std::uint8_t bytes[N]; };

// The size of this record is the first buffer size of every command whose trait uses it as
// Structure.
struct _IDENTIFY_CONTROLLER {
    std::uint8_t bytes[1024];
};
// It equals SenseLogicalDriveStatusTrait's DefaultTransferSize, so the buffer fits the first
// answer without growing.
struct _LOGICAL_DRIVE_STATUS {
    std::uint8_t bytes[3584];
};
struct _MAINTENANCE_OPERATION {
    std::uint8_t bytes[512];
};
struct _LOGICAL_DRIVE_CONFIG {
    std::uint8_t bytes[1024];
};
struct _SENSE_BUS_PARAMETERS {
    // The 1537-byte length matches SenseBusParametersTrait's DefaultTransferSize exactly.
    // ReportedSize reads its size field at 412 to 415, well inside the buffer.
    std::uint8_t bytes[1537];
};
struct _SURFACE_STATUS {
    // The largest record here. Its size field at 1422 is read as four little-endian bytes from the
    // first answer.
    std::uint8_t bytes[7168];
};
struct _CACHE_CONFIG_STATUS {
    std::uint8_t bytes[512];
};
struct _ERASE_STATE {
    std::uint8_t bytes[1024];
};

// Traits: Structure is the data buffer's type (its size the buffer's first
// size); DefaultTransferSize is remembered for the opcode when the controller
// has none; SizeField, when not 0, is where the answer reports its real size
// (such reads probe on first use); Kind is the transfer kind (0 read, 2
// write, 4 write and read back, 5 no data).

struct IdentifyLogicalDriveTrait {
    using Structure = BmicBuffer<512>;
    // The size field is 0, so a read of this trait never probes. Send remembers 512 for opcode
    // 0x10 and sends the whole buffer.
    static constexpr std::uint8_t Opcode = 0x10;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct IdentifyControllerTrait {
    using Structure = _IDENTIFY_CONTROLLER;
    static constexpr std::uint8_t Opcode = 0x11;
    static constexpr std::uint32_t DefaultTransferSize = 1024;
    // The size field makes the first read a probe. With nothing remembered, 1024 is stored and the
    // 1024-byte buffer is sent. Bytes 196 to 199 are then read as a little-endian length. If they
    // report 2048, that is remembered, the buffer is replaced by a zeroed 2048-byte one, and the
    // command is sent again. If they report 800, or 0, or the probe fails, the probe's result is
    // returned without a second send.
    static constexpr std::uint32_t SizeField = 196;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseLogicalDriveStatusTrait {
    using Structure = _LOGICAL_DRIVE_STATUS;
    static constexpr std::uint8_t Opcode = 0x12;
    static constexpr std::uint32_t DefaultTransferSize = 3584;
    // The field at 1020 to 1023 lies inside the 3584-byte buffer, so ReportedSize reads it rather
    // than returning 0. Under LogicalDriveCommand, the probe is only sent when the device reports
    // more than 32 logical or more than 128 physical drives.
    static constexpr std::uint32_t SizeField = 1020;
    static constexpr std::uint32_t Kind = 0;
};

struct IdentifyPhysicalDriveTrait {
    using Structure = BmicBuffer<3072>;
    static constexpr std::uint8_t Opcode = 0x15;
    static constexpr std::uint32_t DefaultTransferSize = 3072;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SetMaintenanceTrait {
    using Structure = _MAINTENANCE_OPERATION;
    // Send uses DefaultTransferSize and SizeField only for KindIn transfers. For this write, the
    // buffer's full size goes out as it is.
    static constexpr std::uint8_t Opcode = 0x16;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 2;
};

struct SenseMaintenanceTrait {
    using Structure = _MAINTENANCE_OPERATION;
    static constexpr std::uint8_t Opcode = 0x17;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    // This read shares the 512-byte record type with the write above but has its own opcode, so
    // each remembers its size separately.
    static constexpr std::uint32_t SizeField = 268;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseEncryptionLocalKEKCacheAttributesTrait {
    using Structure = BmicBuffer<512>;
    // Every trait of opcode 0x1E from here through SenseEncryptionFeaturesAttributesTrait holds
    // the same values. They differ only as types: the sub-command that tells them apart is placed
    // in the request word by a wrapper such as SenseEncryptionClass. They also share one
    // remembered size for 0x1E.
    static constexpr std::uint8_t Opcode = 0x1E;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SetEncryptionRecoveryParamsTrait {
    using Structure = BmicBuffer<512>;
    // Despite the name, this trait is identical in every field to the sense traits of 0x1E,
    // including Kind 0.
    static constexpr std::uint8_t Opcode = 0x1E;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseEncryptionBootPasswordStatusTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0x1E;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseEncryptionIKEKStatusTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0x1E;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseEncryptionBootStatusTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0x1E;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseEncryptionPasswordStatusTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0x1E;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseEncryptionKeyManagerStatusTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0x1E;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseEncryptionFeaturesAttributesTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0x1E;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct ReadDeferredUpdateTrait {
    using Structure = BmicBuffer<32768>;
    // No size field is given, so a device with nothing remembered for 0x26 stores 32768 and never
    // probes.
    static constexpr std::uint8_t Opcode = 0x26;
    static constexpr std::uint32_t DefaultTransferSize = 32768;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseDeferredUpdateStatusTrait {
    using Structure = BmicBuffer<156>;
    static constexpr std::uint8_t Opcode = 0x27;
    static constexpr std::uint32_t DefaultTransferSize = 156;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct WriteDeferredUpdateTrait {
    using Structure = BmicBuffer<204>;
    // The write sends its 204-byte buffer whole, because the sizing path is skipped for non-read
    // kinds.
    static constexpr std::uint8_t Opcode = 0x36;
    static constexpr std::uint32_t DefaultTransferSize = 204;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 2;
};

struct SetDeferredUpdateStatusTrait {
    using Structure = BmicBuffer<4>;
    static constexpr std::uint8_t Opcode = 0x37;
    static constexpr std::uint32_t DefaultTransferSize = 4;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 2;
};

struct SoftResetControllerTrait {
    using Structure = BmicBuffer<512>;
    // Kind 5 transfers no data: Send leaves the request's data pointer null and its length 0. The
    // 512-byte Structure only gives the buffer its type.
    static constexpr std::uint8_t Opcode = 0x40;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 5;
};

struct NVRAMPassThroughTrait {
    using Structure = BmicBuffer<256>;
    static constexpr std::uint8_t Opcode = 0x46;
    static constexpr std::uint32_t DefaultTransferSize = 256;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseLogicalDriveConfigurationTrait {
    using Structure = _LOGICAL_DRIVE_CONFIG;
    static constexpr std::uint8_t Opcode = 0x50;
    static constexpr std::uint32_t DefaultTransferSize = 1024;
    // The value only matters to reads; a device record with more bytes than the default is found
    // through offset 256 on the first answer.
    static constexpr std::uint32_t SizeField = 256;
    static constexpr std::uint32_t Kind = 0;
};

struct SetLogicalDriveConfigurationTrait {
    using Structure = _LOGICAL_DRIVE_CONFIG;
    static constexpr std::uint8_t Opcode = 0x51;
    static constexpr std::uint32_t DefaultTransferSize = 1024;
    // It carries the same record and size field as its read counterpart. As a write, though, Send
    // consults neither the default size nor the size field.
    static constexpr std::uint32_t SizeField = 256;
    static constexpr std::uint32_t Kind = 2;
};

struct SenseOriginalLogicalDriveConfigurationTrait {
    using Structure = _LOGICAL_DRIVE_CONFIG;
    static constexpr std::uint8_t Opcode = 0x55;
    static constexpr std::uint32_t DefaultTransferSize = 1024;
    static constexpr std::uint32_t SizeField = 256;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseExpansionAbilityTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0x59;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    // The field at 44 to 47 is the earliest offset probed among the traits with a 512-byte buffer,
    // apart from the cache config status at 16.
    static constexpr std::uint32_t SizeField = 44;
    static constexpr std::uint32_t Kind = 0;
};

struct BackplaneInfoTrait {
    using Structure = BmicBuffer<4096>;
    static constexpr std::uint8_t Opcode = 0x5C;
    static constexpr std::uint32_t DefaultTransferSize = 4096;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct MirrorDrivePairInfoTrait {
    using Structure = BmicBuffer<1536>;
    static constexpr std::uint8_t Opcode = 0x5D;
    static constexpr std::uint32_t DefaultTransferSize = 1536;
    // Offsets 516 to 519 fall inside the 1536-byte buffer.
    static constexpr std::uint32_t SizeField = 516;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseFeaturePagesTrait {
    using Structure = BmicBuffer<1024>;
    static constexpr std::uint8_t Opcode = 0x61;
    static constexpr std::uint32_t DefaultTransferSize = 1024;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseControllerParametersTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0x64;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseBusParametersTrait {
    using Structure = _SENSE_BUS_PARAMETERS;
    static constexpr std::uint8_t Opcode = 0x65;
    static constexpr std::uint32_t DefaultTransferSize = 1537;
    static constexpr std::uint32_t SizeField = 412;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseSubsystemInformationTrait {
    using Structure = BmicBuffer<2048>;
    static constexpr std::uint8_t Opcode = 0x66;
    static constexpr std::uint32_t DefaultTransferSize = 2048;
    // A reported length above 0xFFFF is cut to 0xFFFF before it is remembered. For example,
    // 0x20000 at offset 704 becomes 0xFFFF, and the buffer grows to 65535 bytes.
    static constexpr std::uint32_t SizeField = 704;
    static constexpr std::uint32_t Kind = 0;
};

struct FlashFBWCTrait {
    using Structure = BmicBuffer<49152>;
    // Opcode 0x6C is shared by four traits with buffers of 49152, 32768 and 512 bytes. Each writes
    // its own full buffer, because writes do not use the remembered size.
    static constexpr std::uint8_t Opcode = 0x6C;
    static constexpr std::uint32_t DefaultTransferSize = 49152;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 2;
};

struct FlashDriveVexlanTrait {
    using Structure = BmicBuffer<32768>;
    static constexpr std::uint8_t Opcode = 0x6C;
    static constexpr std::uint32_t DefaultTransferSize = 32768;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 2;
};

struct FlashTulmaBackplaneTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0x6C;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 2;
};

struct FlashTulmaBackplaneTraitNoTransfer {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0x6C;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    // It is the same opcode and buffer as the trait above, with Kind 5 for the no-data form of
    // this operation.
    static constexpr std::uint32_t Kind = 5;
};

struct SenseSurfaceStatusTrait {
    using Structure = _SURFACE_STATUS;
    static constexpr std::uint8_t Opcode = 0x70;
    static constexpr std::uint32_t DefaultTransferSize = 7168;
    // The field at 1422 to 1425 is read from the 7168-byte buffer after the first answer.
    static constexpr std::uint32_t SizeField = 1422;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseMNPStatusTrait {
    using Structure = BmicBuffer<16>;
    static constexpr std::uint8_t Opcode = 0x72;
    static constexpr std::uint32_t DefaultTransferSize = 16;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseSensorInfoTrait {
    using Structure = BmicBuffer<1516>;
    static constexpr std::uint8_t Opcode = 0x78;
    static constexpr std::uint32_t DefaultTransferSize = 1516;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseI2CInfoTrait {
    using Structure = BmicBuffer<256>;
    // The three traits of opcode 0x80 are identical. SenseInterfaceInfo selects the record through
    // the request word.
    static constexpr std::uint8_t Opcode = 0x80;
    static constexpr std::uint32_t DefaultTransferSize = 256;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseMCTPInfoTrait {
    using Structure = BmicBuffer<256>;
    static constexpr std::uint8_t Opcode = 0x80;
    static constexpr std::uint32_t DefaultTransferSize = 256;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseOOBMessageInterfaceTrait {
    using Structure = BmicBuffer<256>;
    static constexpr std::uint8_t Opcode = 0x80;
    static constexpr std::uint32_t DefaultTransferSize = 256;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseBPDiscoveryProtocolGetCurrentTrait {
    using Structure = BmicBuffer<98>;
    static constexpr std::uint8_t Opcode = 0x83;
    static constexpr std::uint32_t DefaultTransferSize = 98;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct ExtendedDriveDataTrait {
    using Structure = BmicBuffer<26>;
    static constexpr std::uint8_t Opcode = 0x84;
    static constexpr std::uint32_t DefaultTransferSize = 26;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct PassThroughSpecialInquiryTrait {
    using Structure = BmicBuffer<802>;
    static constexpr std::uint8_t Opcode = 0x92;
    static constexpr std::uint32_t DefaultTransferSize = 802;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct PauseBackgroundActivityTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0x98;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 5;
};

struct ResumeBackgroundActivityTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0x99;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 5;
};

struct PerformDeviceManagementTrait {
    using Structure = BmicBuffer<8>;
    static constexpr std::uint8_t Opcode = 0x9A;
    static constexpr std::uint32_t DefaultTransferSize = 8;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 2;
};

struct SenseMNPStatisticsTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0xA0;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct ReadNVMELogPagesTrait {
    using Structure = BmicBuffer<1024>;
    static constexpr std::uint8_t Opcode = 0xAA;
    static constexpr std::uint32_t DefaultTransferSize = 1024;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseControllerCacheConfigStatusTrait {
    using Structure = _CACHE_CONFIG_STATUS;
    // This trait shares opcode 0xC1 with SenseSSDCacheLUNTrait, and so they share the remembered
    // size. If this one probes first and the answer reports 1024, later SSD cache LUN reads also
    // grow their 512-byte buffer to 1024.
    static constexpr std::uint8_t Opcode = 0xC1;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 16;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseSSDCacheLUNTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0xC1;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct CollectBufferTrait {
    using Structure = BmicBuffer<16384>;
    static constexpr std::uint8_t Opcode = 0xD2;
    static constexpr std::uint32_t DefaultTransferSize = 16384;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 2;
};

struct FreeCollectedBufferTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0xD3;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 5;
};

struct SenseOFAValidateTrait {
    using Structure = BmicBuffer<16>;
    // All five traits of opcode 0xD4 share a 16-byte buffer. SetOFAStep replaces the Kind given
    // here with its own step kind at each send.
    static constexpr std::uint8_t Opcode = 0xD4;
    static constexpr std::uint32_t DefaultTransferSize = 16;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SetOFAInitiateTrait {
    using Structure = BmicBuffer<16>;
    static constexpr std::uint8_t Opcode = 0xD4;
    static constexpr std::uint32_t DefaultTransferSize = 16;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 4;
};

struct SenseOFAInitiateStatusTrait {
    using Structure = BmicBuffer<16>;
    static constexpr std::uint8_t Opcode = 0xD4;
    static constexpr std::uint32_t DefaultTransferSize = 16;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SetOFAAbortTrait {
    using Structure = BmicBuffer<16>;
    static constexpr std::uint8_t Opcode = 0xD4;
    static constexpr std::uint32_t DefaultTransferSize = 16;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 2;
};

struct SetOFASoftResetTrait {
    using Structure = BmicBuffer<16>;
    static constexpr std::uint8_t Opcode = 0xD4;
    static constexpr std::uint32_t DefaultTransferSize = 16;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 4;
};

struct HardwareSecurityUpdateTrait {
    using Structure = BmicBuffer<128>;
    static constexpr std::uint8_t Opcode = 0xE3;
    static constexpr std::uint32_t DefaultTransferSize = 128;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseDriveEraseProgressTrait {
    using Structure = _ERASE_STATE;
    static constexpr std::uint8_t Opcode = 0xE5;
    static constexpr std::uint32_t DefaultTransferSize = 1024;
    // The field at 12 to 15 comes first in the 1024-byte answer. A read with nothing remembered
    // probes once and sends again only when the reported size exceeds 1024.
    static constexpr std::uint32_t SizeField = 12;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseManagedSEDControllerPasswordTrait {
    using Structure = BmicBuffer<64>;
    // The seven traits of opcode 0xE8 share one remembered size even though their buffers are 64
    // or 640 bytes. Send grows a buffer to the remembered size and sends the buffer's full size.
    // If a 64-byte read runs first, 64 is remembered, and a 640-byte read still sends 640 because
    // buffers never shrink. If a 640-byte read runs first, later 64-byte reads grow to 640.
    static constexpr std::uint8_t Opcode = 0xE8;
    static constexpr std::uint32_t DefaultTransferSize = 64;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseManagedSEDManagedmentStatusTrait {
    using Structure = BmicBuffer<64>;
    static constexpr std::uint8_t Opcode = 0xE8;
    static constexpr std::uint32_t DefaultTransferSize = 64;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseManagedSEDForeignKeyIdentifierTrait {
    using Structure = BmicBuffer<64>;
    static constexpr std::uint8_t Opcode = 0xE8;
    static constexpr std::uint32_t DefaultTransferSize = 64;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseManagedSEDMasterKeyIdentifierTrait {
    using Structure = BmicBuffer<64>;
    static constexpr std::uint8_t Opcode = 0xE8;
    static constexpr std::uint32_t DefaultTransferSize = 64;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseManagedSEDKMSActionTrait {
    using Structure = BmicBuffer<64>;
    static constexpr std::uint8_t Opcode = 0xE8;
    static constexpr std::uint32_t DefaultTransferSize = 64;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseManagedSEDForeignKeyIdentifierExtendedTrait {
    using Structure = BmicBuffer<640>;
    static constexpr std::uint8_t Opcode = 0xE8;
    static constexpr std::uint32_t DefaultTransferSize = 640;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct SenseManagedSEDMasterKeyIdentifierExtendedTrait {
    using Structure = BmicBuffer<640>;
    static constexpr std::uint8_t Opcode = 0xE8;
    static constexpr std::uint32_t DefaultTransferSize = 640;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct GetTotalBoardPowerTrait {
    using Structure = BmicBuffer<4>;
    // The 4-byte buffer is the smallest of any read here. With no size field, the controller's
    // answer length never changes it.
    static constexpr std::uint8_t Opcode = 0xED;
    static constexpr std::uint32_t DefaultTransferSize = 4;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct GetPowerModeTrait {
    using Structure = BmicBuffer<17>;
    // This trait shares opcode 0xEE with the 1-byte trait below, so whichever runs first sets the
    // size for both. Because buffers only grow, this one always sends at least 17 bytes. The
    // 1-byte one sends 17 when this one ran first.
    static constexpr std::uint8_t Opcode = 0xEE;
    static constexpr std::uint32_t DefaultTransferSize = 17;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct GetDefaultPowerModeTrait {
    using Structure = BmicBuffer<1>;
    static constexpr std::uint8_t Opcode = 0xEE;
    static constexpr std::uint32_t DefaultTransferSize = 1;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 0;
};

struct FlashControllerFirmwareTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0xF7;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 5;
};

struct ToggleActiveRomTrait {
    using Structure = BmicBuffer<512>;
    static constexpr std::uint8_t Opcode = 0xFC;
    static constexpr std::uint32_t DefaultTransferSize = 512;
    static constexpr std::uint32_t SizeField = 0;
    static constexpr std::uint32_t Kind = 5;
};

// ---- named classes ----------------------------------------------------------

// Every feature page and sub-page (0xFF, 0xFF in CDB bytes 2 and 3).
class GetSenseFeaturePages : public SenseControllerCommand<SenseFeaturePagesTrait> {
public:
    // The word puts 0xFF in bits 24 to 31 and 16 to 23, which are CDB bytes 2 and 3 under the
    // layout DriveWord uses.
    GetSenseFeaturePages() : SenseControllerCommand<SenseFeaturePagesTrait>(0xFFFF0000u, 0, 0) {}

protected:
    bool Send(BMICDevice& device) override {
        // The word is written again before each send, so a caller's change to the public
        // requestWord does not reach the controller.
        requestWord = 0xFFFF0000u;
        return SenseControllerCommand<SenseFeaturePagesTrait>::Send(device);
    }
};

class GetTotalBoardPower : public SenseControllerCommand<GetTotalBoardPowerTrait> {
public:
    // Word, byte and length override are all 0, so the request carries only the opcode and the
    // 4-byte read.
    GetTotalBoardPower() : SenseControllerCommand<GetTotalBoardPowerTrait>(0, 0, 0) {}
};

class GetPowerMode : public SenseControllerCommand<GetPowerModeTrait> {
public:
    // Word 1 goes into the low byte of the request word. GetDefaultPowerMode sends 3 there for the
    // same opcode.
    GetPowerMode() : SenseControllerCommand<GetPowerModeTrait>(1, 0, 0) {}
};

class GetDefaultPowerMode : public SenseControllerCommand<GetDefaultPowerModeTrait> {
public:
    GetDefaultPowerMode() : SenseControllerCommand<GetDefaultPowerModeTrait>(3, 0, 0) {}
};

// Reads of opcode 0x80 that name their record in CDB byte 3.
template <class Trait, std::uint32_t Word>
class SenseInterfaceInfo : public SenseControllerCommand<Trait> {
public:
    // For example, Word 0x20000 shifted right by 16 gives 2, which goes out in CDB byte 3. The
    // lower two bytes of the word are 0.
    SenseInterfaceInfo() : SenseControllerCommand<Trait>(Word, 0, 0) {}

protected:
    bool Send(BMICDevice& device) override {
        // Send rewrites the word on every call, undoing any change a caller made to the public
        // field between sends.
        this->requestWord = Word;
        return SenseControllerCommand<Trait>::Send(device);
    }
};
class SenseI2CInfo : public SenseInterfaceInfo<SenseI2CInfoTrait, 0x10000> {};
class SenseMCTPInfo : public SenseInterfaceInfo<SenseMCTPInfoTrait, 0x20000> {};
class SenseOOBMessageInterface : public SenseInterfaceInfo<SenseOOBMessageInterfaceTrait, 0x60000> {
};

// The temperature sensors; the byte selects the sensor set (CDB byte 9).
class SenseSensorInfoTemps : public SenseControllerCommand<SenseSensorInfoTrait> {
public:
    // The selector is kept separately because requestByte is public. Send copies it back so the
    // sensor set cannot drift from the constructed value.
    explicit SenseSensorInfoTemps(std::uint8_t selector = 1)
        : SenseControllerCommand<SenseSensorInfoTrait>(0, selector, 0), sensorSelector(selector) {}

protected:
    bool Send(BMICDevice& device) override {
        // ControllerCommand::Send copies requestByte into the request's second request byte.
        requestByte = sensorSelector;
        return SenseControllerCommand<SenseSensorInfoTrait>::Send(device);
    }

private:
    std::uint8_t sensorSelector;
};

// Extended data of one physical drive; the byte goes out in CDB byte 5.
class GetExtendedDriveData : public SensePhysicalDriveCommand<ExtendedDriveDataTrait, 0> {
public:
    explicit GetExtendedDriveData(std::uint16_t drive, std::uint8_t page = 1)
        : SensePhysicalDriveCommand<ExtendedDriveDataTrait, 0>(drive, 0, 0), dataPage(page) {}

protected:
    bool Send(BMICDevice& device) override {
        // The mask keeps the drive byte and selector from DriveWord and replaces only the low
        // byte, so repeated sends give the same word. For example, drive 0x0105 and page 1 give
        // word 0x05000001, and the high byte 0x01 travels in requestByte.
        requestWord = (requestWord & 0xFFFFFF00u) | dataPage;
        return SensePhysicalDriveCommand<ExtendedDriveDataTrait, 0>::Send(device);
    }

private:
    std::uint8_t dataPage;
};

// Statistics of one physical drive; the two bytes go out in CDB bytes 3
// and 4.
class SenseMNPStatistics : public SensePhysicalDriveCommand<SenseMNPStatisticsTrait, 0> {
public:
    SenseMNPStatistics(std::uint16_t drive, std::uint8_t first = 0, std::uint8_t second = 2)
        : SensePhysicalDriveCommand<SenseMNPStatisticsTrait, 0>(drive, 0, 0), firstByte(first),
          secondByte(second) {}

protected:
    bool Send(BMICDevice& device) override {
        // Only the drive's low byte in bits 24 to 31 is kept. The selector byte is replaced by
        // firstByte, and the lowest byte is cleared. For example, drive 3 with the defaults 0 and
        // 2 gives 0x03000200.
        requestWord = (requestWord & 0xFF000000u) | static_cast<std::uint32_t>(firstByte) << 16 |
                      static_cast<std::uint32_t>(secondByte) << 8;
        return SensePhysicalDriveCommand<SenseMNPStatisticsTrait, 0>::Send(device);
    }

private:
    std::uint8_t firstByte;
    std::uint8_t secondByte;
};

// A foreign key of a self-encrypting drive by index (CDB byte 1).
template <class Trait, int N>
class SenseManagedSEDIndexed
    : public SenseManagedSEDClass<SenseControllerCommand<Trait>, Trait, N> {
public:
    explicit SenseManagedSEDIndexed(std::uint16_t keyIndex) : index(keyIndex) {}

protected:
    bool Send(BMICDevice& device) override {
        BmicCommand::Request& r = this->GetRequest();
        // The request's first request byte is set before the base Send runs, and
        // ControllerCommand::Send does not assign it. The wrapper then puts N in the request word.
        r.requestByte1 = static_cast<std::uint8_t>(index & 0xFF);
        r.requestByte2 = static_cast<std::uint8_t>(index >> 8);
        return SenseManagedSEDClass<SenseControllerCommand<Trait>, Trait, N>::Send(device);
    }

private:
    std::uint16_t index;
};
// Sub-command 3 goes in the request word, with the 64-byte record of opcode 0xE8.
class SenseManagedSEDForeignKeyIdentifier
    : public SenseManagedSEDIndexed<SenseManagedSEDForeignKeyIdentifierTrait, 3> {
public:
    explicit SenseManagedSEDForeignKeyIdentifier(std::uint16_t keyIndex)
        : SenseManagedSEDIndexed(keyIndex) {}
};
// Sub-command 7 selects the 640-byte form of the same lookup.
class SenseManagedSEDForeignKeyIdentifierExtended
    : public SenseManagedSEDIndexed<SenseManagedSEDForeignKeyIdentifierExtendedTrait, 7> {
public:
    explicit SenseManagedSEDForeignKeyIdentifierExtended(std::uint16_t keyIndex)
        : SenseManagedSEDIndexed(keyIndex) {}
};

// The SSD cache reads of opcode 0xC1: drive byte 1, the sub-command in CDB
// byte 3 and a 16-bit index in CDB bytes 4 and 5.
class SenseControllerCacheConfigStatusBase {
public:
    virtual ~SenseControllerCacheConfigStatusBase() = default;

protected:
    // This base is listed first among the bases of SenseControllerCacheLUN, so its fields are set
    // before the command part is built.
    SenseControllerCacheConfigStatusBase(std::uint32_t sub, std::uint16_t idx)
        : subCommand(sub), index(idx) {}
    std::uint32_t subCommand;
    std::uint16_t index;
};

template <std::uint32_t SubCommand>
class SenseControllerCacheLUN : public SenseControllerCacheConfigStatusBase,
                                public SenseControllerCommand<SenseSSDCacheLUNTrait> {
public:
    explicit SenseControllerCacheLUN(std::uint16_t idx)
        : SenseControllerCacheConfigStatusBase(SubCommand, idx),
          SenseControllerCommand<SenseSSDCacheLUNTrait>(0, 0, 0) {}

protected:
    bool Send(BMICDevice& device) override {
        // Request byte 1 is set to 1 on every send. ControllerCommand::Send does not overwrite it.
        GetRequest().requestByte1 = 1;
        // The sub-command lands in bits 16 to 23 and the index in the low 16 bits. For example,
        // the statistics read (1) with index 7 sends 0x00010007.
        requestWord = subCommand << 16 | index;
        return SenseControllerCommand<SenseSSDCacheLUNTrait>::Send(device);
    }
};
// Sub-command 0.
class SenseControllerCacheConfigSettings : public SenseControllerCacheLUN<0> {
public:
    explicit SenseControllerCacheConfigSettings(std::uint16_t idx) : SenseControllerCacheLUN(idx) {}
};
// Sub-command 1.
class SenseControllerCacheConfigStatistics : public SenseControllerCacheLUN<1> {
public:
    explicit SenseControllerCacheConfigStatistics(std::uint16_t idx)
        : SenseControllerCacheLUN(idx) {}
};
// Sub-command 3.
class SenseControllerCacheRamInfo : public SenseControllerCacheLUN<3> {
public:
    explicit SenseControllerCacheRamInfo(std::uint16_t idx) : SenseControllerCacheLUN(idx) {}
};

// Online firmware activation steps (opcode 0xD4, the step in CDB byte 5).
template <class Trait, std::uint32_t Step, std::uint32_t KindOfStep>
class SetOFAStep : public SetControllerCommand<Trait> {
public:
    SetOFAStep() : SetControllerCommand<Trait>(Step, 0, 0) {}

protected:
    bool Send(BMICDevice& device) override {
        // The step's transfer kind replaces the one that the constructor took from the trait. The
        // replacement is repeated at each send, so the kind in force is always the step's.
        this->requestWord = Step;
        this->transferKind = KindOfStep;
        return SetControllerCommand<Trait>::Send(device);
    }
};
// Step 2 with an in-and-out transfer of the 16-byte buffer.
class SetOFAInitiate : public SetOFAStep<SetOFAInitiateTrait, 2, BmicCommand::KindInOut> {};
// Step 4 as a plain write.
class SetOFAAbort : public SetOFAStep<SetOFAAbortTrait, 4, BmicCommand::KindOut> {};
// Step 5 with an in-and-out transfer, like the initiate step.
class SetOFASoftReset : public SetOFAStep<SetOFASoftResetTrait, 5, BmicCommand::KindInOut> {};

// A firmware component handed over in pieces (request byte 1).
class CollectBufferComponent : public SetControllerCommand<CollectBufferTrait> {
public:
    // The piece sent is the caller's buffer. As a write, its whole size goes out, not the trait's
    // 16384 default.
    CollectBufferComponent(std::uint32_t word, const Buffer& buffer,
                           std::uint32_t lengthOverride = 0)
        : SetControllerCommand<CollectBufferTrait>(word, 1, lengthOverride, buffer) {}

protected:
    bool Send(BMICDevice& device) override {
        // requestByte is forced to 1 before each send. ControllerCommand::Send puts it in the
        // request's second request byte.
        requestByte = 1;
        return SetControllerCommand<CollectBufferTrait>::Send(device);
    }
};

class FreeCollectBufferComponent : public NoTransferControllerCommand<FreeCollectedBufferTrait> {
public:
    // The no-data base leaves the request's data pointer null and its length 0, so only the word
    // and request byte reach the controller.
    explicit FreeCollectBufferComponent(std::uint32_t word = 0)
        : NoTransferControllerCommand<FreeCollectedBufferTrait>(word, 0) {}

protected:
    bool Send(BMICDevice& device) override {
        // This is the same request byte as the collect command, set on every send.
        requestByte = 1;
        return NoTransferControllerCommand<FreeCollectedBufferTrait>::Send(device);
    }
};

// The backplane discovery protocol of every connection (0x83); the sub-page
// in the request word: 0 the protocols in use, 1 those of the next reboot,
// 3 the defaults. One answer layout for all three.
template <int N>
using SenseBPDiscoveryProtocol =
    SenseBPDiscoveryProtocolClass<SenseControllerCommand<SenseBPDiscoveryProtocolGetCurrentTrait>,
                                  SenseBPDiscoveryProtocolGetCurrentTrait, N>;
using SenseBPDiscoveryProtocolCurrent = SenseBPDiscoveryProtocol<0>;
using SenseBPDiscoveryProtocolNextReboot = SenseBPDiscoveryProtocol<1>;
using SenseBPDiscoveryProtocolDefault = SenseBPDiscoveryProtocol<3>;
