#pragma once

// The buffer that carries one controller frame through IOCTL_SCSI_MINIPORT to
// the controller driver, and the senders that build it: direct controller
// commands (DCMD), SCSI commands to drives (DCDB) and NVMe commands.

#include "projects/SYSMOD/core/miniportbuffers.h"
#include "tesslib/tesslib.h"

#include <cstddef>
#include <cstdint>

constexpr char TFI_SIGNATURE[] = "TSRLOGIC";
constexpr std::uint32_t TFI_IOCTL_TIMEOUT = 180;
constexpr std::uint32_t TFI_FRAME_SIZE = 160;
constexpr std::uint32_t TFI_DATA_OFFSET = 188; // header and frame area
constexpr std::uint32_t TFI_NVME_BLOCK_SIZE = 212;
constexpr std::uint32_t TFI_NVME_DATA_OFFSET = TFI_DATA_OFFSET + TFI_NVME_BLOCK_SIZE; // 400
constexpr std::uint32_t TFI_SENSE_OFFSET = 156;
constexpr std::uint32_t TFI_SENSE_SIZE = 32;

// Frame commands.
constexpr std::uint8_t TFI_CMD_LD_SCSI_IO = 3;
constexpr std::uint8_t TFI_CMD_PD_SCSI_IO = 4;
constexpr std::uint8_t TFI_CMD_DCMD = 5;
constexpr std::uint8_t TFI_CMD_NVME_ENCAP = 9;

// Driver requests carried as DCMDs with a control code in the header.
constexpr std::uint32_t TFI_DRIVER_CTRL_CODE = 0xF0020000;
constexpr std::uint32_t TFI_DRIVER_INFO_CODE = 0xF0010000;
constexpr std::uint32_t TFI_OPCODE_DRIVER_CTRL_ID = 0xF0020300;
constexpr std::uint32_t TFI_OPCODE_PCI_INFO = 0xF0010200;
constexpr std::uint32_t TFI_OPCODE_DRIVER_VERSION = 0xF0010100;

// Controller DCMD opcodes of the library's commands.
constexpr std::uint32_t TFI_OPCODE_CTRL_INFO = 0x01010000;
constexpr std::uint32_t TFI_OPCODE_PD_LIST = 0x02010000;
constexpr std::uint32_t TFI_OPCODE_PD_INFO = 0x02020000;
constexpr std::uint32_t TFI_OPCODE_LD_LIST = 0x03010000;
constexpr std::uint32_t TFI_OPCODE_LD_INFO = 0x03020000;
constexpr std::uint32_t TFI_OPCODE_BBU_STATUS = 0x05010000;

// ReturnCode of a driver that asks for the command again later.
constexpr std::uint32_t TFI_RETURN_BUSY = 2;

#pragma pack(push, 1)

// Frame command 5: a direct controller command.
struct TfiDcmdFrame {
    std::uint8_t cmd;
    std::uint8_t reserved1;
    std::uint8_t cmdStatus;
    std::uint8_t reserved2[4];
    std::uint8_t sgeCount;
    std::uint8_t reserved3[8];
    std::uint16_t flags;
    std::uint16_t timeout;
    std::uint32_t dataTransferLength;
    std::uint32_t opcode;
    std::uint8_t mbox[12];
    std::uint32_t dataAddress; // low 32 bits; the driver's, never read back
    std::uint32_t dataLength;
    std::uint8_t reserved4[112];
};

// Frame commands 4 and 3: a SCSI command to a physical or logical drive.
struct TfiScsiFrame {
    std::uint8_t cmd;
    std::uint8_t senseLength;
    std::uint8_t cmdStatus;
    std::uint8_t scsiStatus;
    std::uint8_t targetId;
    std::uint8_t lun;
    std::uint8_t cdbLength;
    std::uint8_t sgeCount;
    std::uint8_t reserved1[8];
    std::uint16_t flags;
    std::uint16_t timeout;
    std::uint32_t dataTransferLength;
    std::uint32_t senseAddress;
    std::uint8_t reserved2[4];
    std::uint8_t cdb[16];
    std::uint32_t dataAddress;
    std::uint32_t dataLength;
    std::uint8_t reserved3[72];
    std::uint8_t sense[TFI_SENSE_SIZE];
};

// Frame command 9: an NVMe command, its encapsulation block in the data area.
struct TfiNvmeFrame {
    std::uint8_t cmd;
    std::uint8_t reserved1;
    std::uint8_t cmdStatus;
    std::uint8_t reserved2;
    std::uint16_t deviceId;
    std::uint8_t reserved3;
    std::uint8_t sgeCount;
    std::uint8_t reserved4[8];
    std::uint16_t flags;
    std::uint16_t timeout;
    std::uint16_t frameParam;
    std::uint8_t reserved5[2];
    std::uint32_t dataTransferLength;
    std::uint32_t element1Address;
    std::uint32_t element1Length;
    std::uint8_t reserved6[4];
    std::uint32_t element2Address;
    std::uint32_t element2Length;
    std::uint8_t reserved7[112];
};

// The encapsulation block at the start of an NVMe frame's data area.
struct TfiNvmeEncapBlock {
    std::uint8_t version; // 1
    std::uint8_t cmdLength;
    std::uint8_t errorResponseLength;
    std::uint8_t replyLength;
    std::uint8_t cmd[128];
    std::uint8_t completion[32];
    std::uint8_t reply[48];
};

// The header and frame area; the data area follows at TFI_DATA_OFFSET.
struct TfiIoctlBuffer {
    Interface::SysMod::SRB_IO_CONTROL header;
    union {
        std::uint8_t raw[TFI_FRAME_SIZE];
        TfiDcmdFrame dcmd;
        TfiScsiFrame scsi;
        TfiNvmeFrame nvme;
    } frame;
};

#pragma pack(pop)

static_assert(sizeof(Interface::SysMod::SRB_IO_CONTROL) == 28, "header");
static_assert(sizeof(TfiDcmdFrame) == TFI_FRAME_SIZE, "DCMD frame");
static_assert(sizeof(TfiScsiFrame) == TFI_FRAME_SIZE, "SCSI frame");
static_assert(sizeof(TfiNvmeFrame) == TFI_FRAME_SIZE, "NVMe frame");
static_assert(sizeof(TfiNvmeEncapBlock) == TFI_NVME_BLOCK_SIZE, "NVMe block");
static_assert(sizeof(TfiIoctlBuffer) == TFI_DATA_OFFSET, "buffer");
static_assert(offsetof(TfiIoctlBuffer, frame) == 28, "frame area");
// Offsets from the start of the buffer.
static_assert(28 + offsetof(TfiDcmdFrame, cmdStatus) == 30, "DCMD frame");
static_assert(28 + offsetof(TfiDcmdFrame, sgeCount) == 35, "DCMD frame");
static_assert(28 + offsetof(TfiDcmdFrame, flags) == 44, "DCMD frame");
static_assert(28 + offsetof(TfiDcmdFrame, timeout) == 46, "DCMD frame");
static_assert(28 + offsetof(TfiDcmdFrame, dataTransferLength) == 48, "DCMD frame");
static_assert(28 + offsetof(TfiDcmdFrame, opcode) == 52, "DCMD frame");
static_assert(28 + offsetof(TfiDcmdFrame, mbox) == 56, "DCMD frame");
static_assert(28 + offsetof(TfiDcmdFrame, dataAddress) == 68, "DCMD frame");
static_assert(28 + offsetof(TfiDcmdFrame, dataLength) == 72, "DCMD frame");
static_assert(28 + offsetof(TfiScsiFrame, senseLength) == 29, "SCSI frame");
static_assert(28 + offsetof(TfiScsiFrame, scsiStatus) == 31, "SCSI frame");
static_assert(28 + offsetof(TfiScsiFrame, targetId) == 32, "SCSI frame");
static_assert(28 + offsetof(TfiScsiFrame, cdbLength) == 34, "SCSI frame");
static_assert(28 + offsetof(TfiScsiFrame, flags) == 44, "SCSI frame");
static_assert(28 + offsetof(TfiScsiFrame, dataTransferLength) == 48, "SCSI frame");
static_assert(28 + offsetof(TfiScsiFrame, senseAddress) == 52, "SCSI frame");
static_assert(28 + offsetof(TfiScsiFrame, cdb) == 60, "SCSI frame");
static_assert(28 + offsetof(TfiScsiFrame, dataAddress) == 76, "SCSI frame");
static_assert(28 + offsetof(TfiScsiFrame, dataLength) == 80, "SCSI frame");
static_assert(28 + offsetof(TfiScsiFrame, sense) == TFI_SENSE_OFFSET, "SCSI frame");
static_assert(28 + offsetof(TfiNvmeFrame, deviceId) == 32, "NVMe frame");
static_assert(28 + offsetof(TfiNvmeFrame, sgeCount) == 35, "NVMe frame");
static_assert(28 + offsetof(TfiNvmeFrame, flags) == 44, "NVMe frame");
static_assert(28 + offsetof(TfiNvmeFrame, frameParam) == 48, "NVMe frame");
static_assert(28 + offsetof(TfiNvmeFrame, dataTransferLength) == 52, "NVMe frame");
static_assert(28 + offsetof(TfiNvmeFrame, element1Address) == 56, "NVMe frame");
static_assert(28 + offsetof(TfiNvmeFrame, element1Length) == 60, "NVMe frame");
static_assert(28 + offsetof(TfiNvmeFrame, element2Address) == 68, "NVMe frame");
static_assert(28 + offsetof(TfiNvmeFrame, element2Length) == 72, "NVMe frame");
static_assert(offsetof(TfiNvmeEncapBlock, cmd) == 4, "NVMe block");
static_assert(offsetof(TfiNvmeEncapBlock, completion) == 132, "NVMe block");
static_assert(offsetof(TfiNvmeEncapBlock, reply) == 164, "NVMe block");

// Sends a prepared buffer to the controller and turns the driver's answer into
// a status, retrying busy drivers.
std::uint32_t SendIoctl(std::uint32_t ctrlId, TfiIoctlBuffer* buffer, std::uint32_t size);
std::uint32_t SendDCMD(std::uint32_t ctrlId, SLDcmdRequest* request);
std::uint32_t SendDCDB(std::uint32_t ctrlId, SLDcdbRequest* request);
std::uint32_t SendNVMEEncap(std::uint32_t ctrlId, SLNvmeEncapRequest* request);
// Marks the mailbox of requests that extended-support controllers read differently.
std::uint32_t Fill_mbox_for_ext_support(std::uint32_t ctrlId, SLDcmdRequest* request);

// The process-wide extended-support switch (byte 2 of the start command).
void SLSetExtSupport(std::uint8_t flag);
std::uint8_t SLGetExtSupport();
