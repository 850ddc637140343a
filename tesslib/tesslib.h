#pragma once

// The Tessaro client library: one entry, ProcessLibCommand, that takes a
// command block and returns a 32-bit status. Plain records, little-endian,
// packed as the library and its callers exchange them.

#include <cstddef>
#include <cstdint>

// ---- statuses ------------------------------------------------------------------
// 0 is success; the library's own statuses follow; any other value is the
// controller's command-status byte.

constexpr std::uint32_t SL_SUCCESS = 0;
constexpr std::uint32_t SL_ERR_COM_INIT = 0x8006;
constexpr std::uint32_t SL_ERR_CMD_TIMEDOUT = 0x8009;
constexpr std::uint32_t SL_ERR_INVALID_CTRL = 0x800A;
constexpr std::uint32_t SL_ERR_NULL_DATA_PTR = 0x800B;
constexpr std::uint32_t SL_ERR_INVALID_DATA_SIZE = 0x800C;
constexpr std::uint32_t SL_ERR_INVALID_CMD = 0x800E;
constexpr std::uint32_t SL_ERR_MEMORY_ALLOC_FAILED = 0x8015;
constexpr std::uint32_t SL_ERR_IOCTL_FAILED = 0x8017;
constexpr std::uint32_t SL_ERR_INVALID_PARAMETER = 0x8019;
constexpr std::uint32_t SL_ERR_LIB_NOT_INITIALIZED = 0x801A;
constexpr std::uint32_t SL_ERR_MUTEX_DESTROY = 0x8025;
constexpr std::uint32_t SL_ERR_MUTEX_RELEASE = 0x8026;
constexpr std::uint32_t SL_ERR_MUTEX_ACQUIRE = 0x8027;
constexpr std::uint32_t SL_ERR_ACCESS_DENIED = 0x802B;
constexpr std::uint32_t SL_ERR_CTRL_BUSY = 0x8046;

// Controller command statuses the callers name.
constexpr std::uint32_t TFI_STAT_DEVICE_NOT_FOUND = 0x0C;
constexpr std::uint32_t TFI_STAT_NOT_FOUND = 0x23;

// ---- command types --------------------------------------------------------------

enum SLCmdType : std::uint8_t {
    SL_SYSTEM_CMD_TYPE = 0,
    SL_CTRL_CMD_TYPE = 1,
    SL_PD_CMD_TYPE = 2,
    SL_LD_CMD_TYPE = 3,
    SL_CONFIG_CMD_TYPE = 4,
    SL_BBU_CMD_TYPE = 5,
    SL_PASSTHRU_CMD_TYPE = 6,
    SL_EVENT_CMD_TYPE = 7,
    SL_ENCL_CMD_TYPE = 8,
};

// Commands of the types above that the library answers.
constexpr std::uint8_t SL_INIT_LIB = 0;         // (0, 0) start; data: SLCtrlList
constexpr std::uint8_t SL_GET_CTRL_LIST = 3;    // (0, 3)
constexpr std::uint8_t SL_EXIT_LIB = 9;         // (0, 9)
constexpr std::uint8_t SL_GET_LIB_VERSION = 12; // (0, 12); 28 bytes
constexpr std::uint8_t SL_GET_CTRL_INFO = 0;    // (1, 0); 2448 bytes
constexpr std::uint8_t SL_GET_PD_LIST = 4;      // (1, 4)
constexpr std::uint8_t SL_GET_PCI_INFO = 11;    // (1, 11); 112 bytes
constexpr std::uint8_t SL_GET_LD_LIST = 13;     // (1, 13); 4104 bytes
constexpr std::uint8_t SL_GET_DRIVER_INFO = 19; // (1, 19); 112 bytes
constexpr std::uint8_t SL_GET_PD_INFO = 0;      // (2, 0); 512 bytes
constexpr std::uint8_t SL_GET_LD_INFO = 0;      // (3, 0); 384 bytes
constexpr std::uint8_t SL_GET_BBU_STATUS = 0;   // (5, 0); 64 bytes
constexpr std::uint8_t SL_SCSI_PASSTHRU = 0;    // (6, 0); data: SLDcdbRequest
constexpr std::uint8_t SL_DCMD_PASSTHRU = 3;    // (6, 3); data: SLDcmdRequest
constexpr std::uint8_t SL_NVME_PASSTHRU = 4;    // (6, 4); data: SLNvmeEncapRequest

// Data directions of the request records.
constexpr std::uint8_t SL_DIR_NONE = 0;
constexpr std::uint8_t SL_DIR_WRITE = 1; // data to the controller
constexpr std::uint8_t SL_DIR_READ = 2;  // data from the controller

// Sizes of the replies the library hands on.
constexpr std::uint32_t SL_CTRL_INFO_SIZE = 2448;
constexpr std::uint32_t SL_PCI_INFO_SIZE = 112;
constexpr std::uint32_t SL_DRIVER_INFO_SIZE = 112;
constexpr std::uint32_t SL_LD_LIST_SIZE = 4104;
constexpr std::uint32_t SL_PD_INFO_SIZE = 512;
constexpr std::uint32_t SL_LD_INFO_SIZE = 384;
constexpr std::uint32_t SL_BBU_STATUS_SIZE = 64;
constexpr std::uint32_t SL_LIB_VERSION_SIZE = 28;

constexpr std::uint32_t SL_MAX_CONTROLLERS = 64;
constexpr std::uint32_t SL_NVME_MAX_CMD_LENGTH = 128;
constexpr std::uint32_t SL_NVME_MAX_ERR_RSP_LENGTH = 32;

#pragma pack(push, 1)

// The command block of ProcessLibCommand; zeroed by the caller before use.
struct SLLibCommandBlock {
    std::uint8_t cmdType;
    std::uint8_t cmd;
    std::uint8_t startFlags; // (0, 0): the extended-support byte
    std::uint8_t reserved;
    std::uint32_t ctrlId;
    union {
        std::uint8_t cmdParam[20];
        struct {
            std::uint16_t deviceId; // physical drive
            std::uint16_t seqNum;
        } pdRef;
        struct {
            std::uint16_t seqNum;
            std::uint8_t targetId; // logical drive
            std::uint8_t reserved;
        } ldRef;
    };
    std::uint32_t dataSize;
    void* pData;
};

// The controller list of (0, 0) and (0, 3).
struct SLCtrlList {
    std::uint16_t count;
    std::uint16_t reserved;
    std::uint32_t ctrlId[SL_MAX_CONTROLLERS]; // bits 0-23 the id, 24-31 zero
};

// A direct controller command (6, 3).
struct SLDcmdRequest {
    std::uint32_t dataTransferlength;
    std::uint32_t opcode;
    std::uint32_t controlCode;
    std::uint8_t direction;
    std::uint8_t reserved[3];
    std::uint8_t mbox[12];
    void* pData;
};

// A SCSI command to a drive (6, 0): this header, then dataSize bytes of data.
struct SLDcdbRequest {
    std::uint16_t targetId;
    std::uint8_t isPhysical; // 1 physical drive, else logical drive
    std::uint8_t lun;
    std::uint8_t direction;
    std::uint8_t reserved[3];
    std::uint16_t timeout; // seconds; 0 means 180
    std::uint8_t scsiStatus;
    std::uint8_t cdbLength;
    std::uint8_t cdb[16];
    std::uint8_t senseData[32];
    std::uint32_t dataSize;
};

// An NVMe command to a drive (6, 4): this header, then dataSize bytes of data.
struct SLNvmeEncapRequest {
    std::uint16_t deviceId;
    std::uint8_t direction;
    std::uint8_t reserved[3];
    std::uint16_t timeout; // seconds; 0 means 180
    std::uint16_t encapsulatedCmdLength;
    std::uint8_t cmd[128];
    std::uint16_t frameParam; // handed to the driver unchanged
    std::uint16_t errorResponseAllocationLength;
    std::uint8_t errorResponseData[34];
    std::uint8_t NVMeEncapErrorReply[48];
    std::uint32_t dataSize;
};

#pragma pack(pop)

static_assert(sizeof(void*) == 8, "the command records carry 64-bit addresses");
static_assert(sizeof(SLLibCommandBlock) == 40, "command block");
static_assert(offsetof(SLLibCommandBlock, ctrlId) == 4, "command block");
static_assert(offsetof(SLLibCommandBlock, cmdParam) == 8, "command block");
static_assert(offsetof(SLLibCommandBlock, dataSize) == 28, "command block");
static_assert(offsetof(SLLibCommandBlock, pData) == 32, "command block");
static_assert(sizeof(SLCtrlList) == 260, "controller list");
static_assert(sizeof(SLDcmdRequest) == 36, "DCMD request");
static_assert(offsetof(SLDcmdRequest, mbox) == 16, "DCMD request");
static_assert(offsetof(SLDcmdRequest, pData) == 28, "DCMD request");
static_assert(sizeof(SLDcdbRequest) == 64, "SCSI request header");
static_assert(offsetof(SLDcdbRequest, timeout) == 8, "SCSI request");
static_assert(offsetof(SLDcdbRequest, cdb) == 12, "SCSI request");
static_assert(offsetof(SLDcdbRequest, senseData) == 28, "SCSI request");
static_assert(offsetof(SLDcdbRequest, dataSize) == 60, "SCSI request");
static_assert(sizeof(SLNvmeEncapRequest) == 228, "NVMe request header");
static_assert(offsetof(SLNvmeEncapRequest, cmd) == 10, "NVMe request");
static_assert(offsetof(SLNvmeEncapRequest, frameParam) == 138, "NVMe request");
static_assert(offsetof(SLNvmeEncapRequest, errorResponseData) == 142, "NVMe request");
static_assert(offsetof(SLNvmeEncapRequest, NVMeEncapErrorReply) == 176, "NVMe request");
static_assert(offsetof(SLNvmeEncapRequest, dataSize) == 224, "NVMe request");

// The data that follows a SCSI or NVMe request header.
inline std::uint8_t* SLDcdbData(SLDcdbRequest* request) {
    return reinterpret_cast<std::uint8_t*>(request) + sizeof(SLDcdbRequest);
}
inline std::uint8_t* SLNvmeData(SLNvmeEncapRequest* request) {
    return reinterpret_cast<std::uint8_t*>(request) + sizeof(SLNvmeEncapRequest);
}

// The library's single entry. The caller keeps the block and its data buffer
// alive for the call. Several threads may call at once.
std::uint32_t ProcessLibCommand(SLLibCommandBlock* block);
