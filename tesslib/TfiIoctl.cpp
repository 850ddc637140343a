/*
 * Builds driver requests for three command kinds (DCMD, DCDB SCSI pass-through and NVMe
 * encapsulation) in one zeroed buffer laid out as a header, a command frame and a data area at
 * fixed offsets, and sends them through SendIoctl. Each Send function follows the same order:
 * check the sizes, allocate with SLAllocZeroed, fill the frame and then the header through
 * fillHeader, copy write data in, send, copy read data back clipped to the length sent, and free.
 * SendIoctl owns the retry policy. It raises thread and process priority while the driver reports
 * no resources, restores the caller's priorities on every path that reaches the loop, and turns
 * the driver's answer into a status. gExtSupport is a process-wide switch that SendDCMD reads
 * before marking mailbox bytes.
 */
#include "tesslib/TfiIoctl.h"

#include "platform/DeviceIo.h"
#include "platform/Priority.h"
#include "tesslib/CSLDebug.h"
#include "tesslib/CSLSystem.h"
#include "tesslib/SLOs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace {

constexpr std::uint32_t kErrorNoSystemResources = 1450;
constexpr std::uint32_t kErrorBusy = 170;
// Only retries advances toward kMaxRetries: failed calls and resends of an untaken command each
// count one, and busy answers do not. Ninety resource failures in a row sleep 90 × 2000 ms, three
// minutes, before the command times out.
constexpr std::uint32_t kMaxRetries = 90;
// Busy answers have their own bound: two busy resends, each after kBusySleepMs, and a third busy
// answer ends the command.
constexpr std::uint32_t kMaxBusyAnswers = 2;
constexpr std::uint32_t kRetrySleepMs = 2000;
constexpr std::uint32_t kBusySleepMs = 1000;

// Atomic so that any thread can set or read it; nonzero lets SendDCMD call
// Fill_mbox_for_ext_support.
std::atomic<std::uint8_t> gExtSupport{0};

// Plain byte arithmetic from the start of the buffer with no bounds check, so callers pass only
// the fixed offsets of the layout.
std::uint8_t* dataArea(TfiIoctlBuffer* buffer, std::uint32_t offset) {
    return reinterpret_cast<std::uint8_t*>(buffer) + offset;
}

// The low 32 bits of an address inside the buffer, as the driver interface
// carries it. Nothing reads through these fields: both sides use the fixed
// offsets of the layout.
std::uint32_t low32(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Call this after any caller-chosen header Timeout has been stored. The Timeout is only ever
// raised to TFI_IOCTL_TIMEOUT and never lowered, so a zeroed buffer gets the default and a larger
// request timeout survives.
void fillHeader(TfiIoctlBuffer* buffer, std::uint32_t length) {
    buffer->header.HeaderLength = sizeof(Interface::SysMod::SRB_IO_CONTROL);
    std::memcpy(buffer->header.Signature, TFI_SIGNATURE, sizeof buffer->header.Signature);
    if (buffer->header.Timeout < TFI_IOCTL_TIMEOUT)
        buffer->header.Timeout = TFI_IOCTL_TIMEOUT;
    buffer->header.Length = length;
}

// A driver that took the command overwrites the Signature in its answer, so an unchanged signature
// after a successful call means the request was not taken.
bool signatureUnchanged(const TfiIoctlBuffer* buffer) {
    return std::memcmp(buffer->header.Signature, TFI_SIGNATURE, sizeof buffer->header.Signature) ==
           0;
}

// Raises the thread, and then the process, for a retry after the driver ran
// short of resources.
void raisePriority(std::int32_t savedThread, std::uint32_t savedClass) {
    platform::Priority& prio = platform::priority();
    std::uint32_t error = 0;
    // The cast makes a negative saved priority a large unsigned value, so only saved priorities of
    // 0 or 1 are raised to highest. For example, −1 becomes 0xFFFFFFFF and the thread is left as
    // it is. If raising the thread fails, the function returns and leaves the class untouched.
    if (static_cast<std::uint32_t>(savedThread) <= 1) {
        if (!prio.setThreadPriority(platform::kThreadPriorityHighest, error)) {
            SL_LOG(SL_LOG_ERROR,
                   "%s: Failed to increase thread priority to highest state GetLastError: 0x%x",
                   "SendIoctl", error);
            SL_LOG(SL_LOG_DETAIL, "%s: Retrying cmd with normal thread priority", "SendIoctl");
            return;
        }
    }
    // The process class is raised only when the saved class compares numerically at or below
    // kNormalPriorityClass. Failure is only logged and the retry goes ahead.
    if (savedClass <= platform::kNormalPriorityClass) {
        SL_LOG(SL_LOG_DETAIL, "%s: Attempting to set priority to Highest...", "SendIoctl");
        if (!prio.setPriorityClass(platform::kHighPriorityClass, error))
            SL_LOG(SL_LOG_ERROR, "%s: Failed to enter high priority mode 0x%x", "SendIoctl", error);
    }
}

void restorePriority(std::int32_t savedThread, std::uint32_t savedClass) {
    platform::Priority& prio = platform::priority();
    std::uint32_t error = 0;
    // Each setting is written back only if it now differs from the saved value, so a command that
    // never raised anything changes nothing.
    if (prio.threadPriority() != savedThread && !prio.setThreadPriority(savedThread, error))
        SL_LOG(SL_LOG_DETAIL, "%s: Failed to end background mode 0x%x", "SendIoctl", error);
    if (prio.priorityClass() != savedClass) {
        SL_LOG(SL_LOG_DETAIL, "%s: Reverting back class priority...", "SendIoctl");
        if (!prio.setPriorityClass(savedClass, error))
            SL_LOG(SL_LOG_DETAIL, "%s: Failed to revert back priority mode 0x%x", "SendIoctl",
                   error);
    }
}

// True when size + fixed would pass UINT32_MAX. With fixed 0x100 the limit is 0xFFFFFEFF, so size
// 0xFFFFFF00 wraps and 0xFFFFFEFF does not. Callers test this before adding the two.
bool wraps(std::uint32_t size, std::uint32_t fixed) {
    return size > std::numeric_limits<std::uint32_t>::max() - fixed;
}

} // namespace

void SLSetExtSupport(std::uint8_t flag) {
    gExtSupport = flag;
}

std::uint8_t SLGetExtSupport() {
    return gExtSupport;
}

std::uint32_t SendIoctl(std::uint32_t ctrlId, TfiIoctlBuffer* buffer, std::uint32_t size) {
    SL_LOG(SL_LOG_TRACE, "%s: Entry. ctrl %d, cmd %d", __func__, static_cast<int>(ctrlId),
           buffer->frame.raw[0]);
    platform::DeviceHandle handle = platform::kInvalidDeviceHandle;
    // An unknown controller returns before any priority is read, so there is nothing to restore.
    if (!CSLSystem_GetCtrlHandle(ctrlId, handle)) {
        SL_LOG(SL_LOG_ERROR, "%s: Exit: Invalid controller handle, retVal 0x%x", __func__,
               SL_ERR_INVALID_CTRL);
        return SL_ERR_INVALID_CTRL;
    }
    platform::Priority& prio = platform::priority();
    // The priorities are captured once, before any retry raises them, so restorePriority returns
    // to the caller's values however many raises happen.
    const std::int32_t savedThread = prio.threadPriority();
    SL_LOG(SL_LOG_DETAIL, "%s: Current thread priority is 0x%x", __func__,
           static_cast<std::uint32_t>(savedThread));
    const std::uint32_t savedClass = prio.priorityClass();
    SL_LOG(SL_LOG_DETAIL, "%s: Current priority class is 0x%x", __func__, savedClass);

    std::uint32_t retries = 0, busyAnswers = 0, lastError = 0;
    std::uint32_t result = SL_SUCCESS;
    bool answered = false;
    // The do-while makes at least one attempt. Each continue re-tests retries, and every answered
    // outcome sets answered and breaks.
    do {
        std::uint32_t returned = 0, error = 0;
        const bool ok = platform::deviceIoControl(handle, Interface::SysMod::kIoctlScsiMiniport,
                                                  buffer, size, buffer, size, returned, error);
        if (!ok) {
            lastError = error;
            SL_LOG(SL_LOG_DETAIL, "%s: lastError: 0x%x", __func__, error);
            // Only the two transient errors, kErrorNoSystemResources and kErrorBusy, are retried.
            // Any other failure ends at once with SL_ERR_IOCTL_FAILED.
            if (error != kErrorNoSystemResources && error != kErrorBusy) {
                result = SL_ERR_IOCTL_FAILED;
                SL_LOG(SL_LOG_ERROR, "%s: Exit: retVal 0x%x, GetLastError() 0x%x", __func__, result,
                       error);
                answered = true;
                break;
            }
            SLSleep(kRetrySleepMs);
            ++retries;
            SL_LOG(SL_LOG_DETAIL, "%s: Retrying command... retry cnt %d", __func__,
                   static_cast<int>(retries));
            // Priority is raised after the sleep and before the next attempt, so the retried call
            // runs at the raised priority.
            raisePriority(savedThread, savedClass);
            continue;
        }
        // The same buffer goes back unchanged and without a sleep, but it still uses up one of the
        // kMaxRetries attempts.
        if (signatureUnchanged(buffer)) {
            // The driver has not taken the command: send it again at once.
            ++retries;
            SL_LOG(SL_LOG_DETAIL, "%s: Retrying command... retry cnt %d", __func__,
                   static_cast<int>(retries));
            continue;
        }
        if (buffer->header.ReturnCode == TFI_RETURN_BUSY) {
            if (busyAnswers < kMaxBusyAnswers) {
                SLSleep(kBusySleepMs);
                ++busyAnswers;
                // The driver takes only requests that carry its signature:
                // the one it wrote into its answer would be refused.
                std::memcpy(buffer->header.Signature, TFI_SIGNATURE,
                            sizeof buffer->header.Signature);
                continue;
            }
            result = SL_ERR_CTRL_BUSY;
            SL_LOG(SL_LOG_ERROR, "%s: Exit: retVal 0x%x", __func__, result);
            answered = true;
            break;
        }
        // The status comes from byte 2 of the frame as the driver answered it, and it is widened
        // to the library's 32-bit status.
        result = buffer->frame.raw[2];
        // A driver that refused the request leaves the status byte as it was
        // sent (0): that is no success.
        if (buffer->header.ReturnCode != 0 && result == SL_SUCCESS)
            result = SL_ERR_IOCTL_FAILED;
        SL_LOG(SL_LOG_DETAIL, "%s: Exit: retVal 0x%x", __func__, result);
        answered = true;
        break;
    } while (retries < kMaxRetries);

    // Restore runs after every loop exit, whether the command was answered, failed or timed out.
    restorePriority(savedThread, savedClass);
    // answered stays false only when the loop ran out of retries. For example, 90
    // unchanged-signature answers end here with SL_ERR_CMD_TIMEDOUT, and the log still shows the
    // last call error, 0 in that case.
    if (!answered)
        result = SL_ERR_CMD_TIMEDOUT;
    SL_LOG(SL_LOG_DETAIL, "%s: Exit: retVal 0x%x, GetLastError() 0x%x", __func__, result,
           lastError);
    return result;
}

std::uint32_t Fill_mbox_for_ext_support(std::uint32_t ctrlId, SLDcmdRequest* request) {
    CSLCtrl* ctrl = CSLSystem_GetCtrl(ctrlId);
    // A missing controller, or one whose own ext-support flag is 0, leaves the request untouched
    // and still returns success. Together with the global check in SendDCMD, both flags must be
    // nonzero.
    if (!ctrl || CSLCtrl_GetExtSupport(ctrl) == 0)
        return SL_SUCCESS;
    // At most one mailbox byte is set to 1, chosen by opcode; other bytes keep the caller's
    // values. For example, opcode 0x04030000 sets mbox[1], and an opcode not listed changes
    // nothing.
    int byte = -1;
    switch (request->opcode) {
    case 0x01010000:
    case 0x01070200:
    case 0x01070300:
    case 0x01140200:
    case 0x01140300:
    case 0x01170200:
    case 0x03010000:
    case 0x03010200:
    case 0x030D0000:
    case 0x03150200:
    case 0x03150400:
    case 0x04010000:
    case 0x04020000:
    case 0x04070000:
        byte = 0;
        break;
    case 0x04030000:
    case 0x04060200:
    case 0x04060300:
    case 0x04060400:
    case 0x04060500:
        byte = 1;
        break;
    case 0x03010100:
    case 0x030D0100:
        byte = 2;
        break;
    case 0x03040010:
    case 0x03070100:
    case 0x03100200:
    case 0x03100300:
        byte = 4;
        break;
    case 0x03090000:
        byte = 5;
        break;
    default:
        break;
    }
    if (byte >= 0)
        request->mbox[byte] = 1;
    SL_LOG(SL_LOG_TRACE, "%s: Exit retVal 0x%x", __func__, SL_SUCCESS);
    return SL_SUCCESS;
}

std::uint32_t SendDCMD(std::uint32_t ctrlId, SLDcmdRequest* request) {
    SL_LOG(SL_LOG_TRACE, "%s: Entry ctrlId 0x%x, dcmd->opcode 0x%X", __func__, ctrlId,
           request->opcode);
    const std::uint32_t length = request->dataTransferlength;
    void* data = request->pData;
    // A nonzero direction needs both a length and a data pointer. With direction 0, a null pointer
    // is allowed only when the length is 0.
    if (request->direction) {
        if (length == 0) {
            SL_LOG(SL_LOG_ERROR, "%s: Incorrect data size", __func__);
            return SL_ERR_INVALID_DATA_SIZE;
        }
        if (!data) {
            SL_LOG(SL_LOG_ERROR, "%s: Data pointer is NULL", __func__);
            return SL_ERR_NULL_DATA_PTR;
        }
    } else if (length != 0 && !data) {
        SL_LOG(SL_LOG_ERROR, "%s: Data pointer is NULL", __func__);
        return SL_ERR_NULL_DATA_PTR;
    }
    // The overflow check comes before the TFI_DATA_OFFSET + length sum below, so size cannot wrap
    // into a small allocation.
    if (wraps(length, TFI_DATA_OFFSET)) {
        SL_LOG(SL_LOG_ERROR, "%s: Incorrect data size", __func__);
        return SL_ERR_INVALID_DATA_SIZE;
    }
    if (SLGetExtSupport())
        Fill_mbox_for_ext_support(ctrlId, request);

    const std::uint32_t size = TFI_DATA_OFFSET + length;
    auto* buffer = static_cast<TfiIoctlBuffer*>(SLAllocZeroed(size));
    if (!buffer) {
        SL_LOG(SL_LOG_ERROR, "%s: [pTfiIoctl] Memory alloc failed", __func__);
        return SL_ERR_MEMORY_ALLOC_FAILED;
    }
    // fillHeader leaves ControlCode alone, so this value reaches the driver as given.
    buffer->header.ControlCode = request->controlCode;
    // The header Length counts the frame plus the data, which is the whole buffer less the header.
    fillHeader(buffer, length + TFI_FRAME_SIZE);
    TfiDcmdFrame& f = buffer->frame.dcmd;
    f.cmd = TFI_CMD_DCMD;
    f.opcode = request->opcode;
    // The request direction sits three bits up in the frame flags, and the same shift is used by
    // the DCDB and NVMe frames.
    f.flags = static_cast<std::uint16_t>(request->direction << 3);
    f.timeout = TFI_IOCTL_TIMEOUT;
    f.dataTransferLength = length;
    std::memcpy(f.mbox, request->mbox, sizeof f.mbox);
    std::uint8_t* area = dataArea(buffer, TFI_DATA_OFFSET);
    SL_LOG(SL_LOG_DETAIL, "%s: Address of data buffer = %p", __func__, static_cast<void*>(area));
    // A scatter-gather element describes the data area only when there is data; a zero-length
    // command sends no element.
    if (length) {
        f.sgeCount = 1;
        f.dataAddress = low32(area);
        f.dataLength = length;
    }
    if (request->direction & SL_DIR_WRITE)
        std::memcpy(area, data, length);

    const std::uint32_t status = SendIoctl(ctrlId, buffer, size);

    // Read data is copied back whatever status SendIoctl returned, because the buffer is still the
    // driver's answer.
    if (request->direction & SL_DIR_READ) {
        const std::uint32_t returned = f.dataTransferLength;
        // A reported length above the one sent is clipped: with 512 sent and 600 reported, 512
        // bytes are copied and the request keeps 512. With 200 reported, the request's length
        // becomes 200 and 200 bytes are copied.
        if (returned > length) {
            SL_LOG(SL_LOG_DETAIL,
                   "%s: DCMD datatransferlength is greater than specified length. "
                   "pDcmd->dataTransferlength 0x%x, pdi->dataTransferlength 0x%x",
                   __func__, length, returned);
            std::memcpy(data, area, length);
        } else {
            request->dataTransferlength = returned;
            std::memcpy(data, area, returned);
        }
    }
    SLFree(buffer);
    SL_LOG(SL_LOG_TRACE, "%s: Exit cmdStatus 0x%X", __func__, status);
    return status;
}

std::uint32_t SendDCDB(std::uint32_t ctrlId, SLDcdbRequest* request) {
    // The target id is stored in a single byte of the frame, so any value above 255 is refused
    // rather than truncated.
    if (request->targetId > 255) {
        SL_LOG(SL_LOG_ERROR, "%s: Invalid psp->targetId =0x%x ", __func__, request->targetId);
        return SL_ERR_INVALID_PARAMETER;
    }
    const std::uint32_t dataSize = request->dataSize;
    // cdbLength is bounded by the request's cdb array before the memcpy into the frame, and the
    // data size is checked for overflow before the sum.
    if (request->cdbLength > sizeof request->cdb || wraps(dataSize, TFI_DATA_OFFSET)) {
        SL_LOG(SL_LOG_ERROR, "%s: Invalid CDB length 0x%x or data size 0x%x", __func__,
               request->cdbLength, dataSize);
        return SL_ERR_INVALID_DATA_SIZE;
    }
    const std::uint32_t size = TFI_DATA_OFFSET + dataSize;
    SL_LOG(SL_LOG_DETAIL, "%s: TFI IOCTL LEN : 0x%x, psp->datasize : 0x%x", __func__, size,
           dataSize);
    CSLDebug_Dump(SL_LOG_DUMP, "psp Dump", request, sizeof(SLDcdbRequest));
    SL_LOG(SL_LOG_DETAIL, "%s: DCDB ENTRY", __func__);
    auto* buffer = static_cast<TfiIoctlBuffer*>(SLAllocZeroed(size));
    if (!buffer) {
        SL_LOG(SL_LOG_ERROR, "%s: [pTfiIoctl] Memory alloc failed", __func__);
        return SL_ERR_MEMORY_ALLOC_FAILED;
    }
    SL_LOG(SL_LOG_DETAIL, "%s: pTFIIOCTL BUFF ADDR %X", __func__, low32(buffer));
    // A timeout of 0 takes the default. It is stored in the header before fillHeader, which can
    // only raise it, and it also goes into the frame.
    const std::uint16_t timeout = request->timeout ? request->timeout : TFI_IOCTL_TIMEOUT;
    buffer->header.Timeout = timeout;
    fillHeader(buffer, dataSize + TFI_FRAME_SIZE);
    TfiScsiFrame& f = buffer->frame.scsi;
    // Only an isPhysical value of exactly 1 selects the physical-device command; every other value
    // sends the logical-device one.
    f.cmd = request->isPhysical == 1 ? TFI_CMD_PD_SCSI_IO : TFI_CMD_LD_SCSI_IO;
    f.senseLength = TFI_SENSE_SIZE;
    f.flags = static_cast<std::uint16_t>(request->direction << 3);
    f.timeout = timeout;
    f.dataTransferLength = dataSize;
    f.targetId = static_cast<std::uint8_t>(request->targetId);
    f.lun = request->lun;
    f.cdbLength = request->cdbLength;
    std::memcpy(f.cdb, request->cdb, request->cdbLength);
    std::uint8_t* area = dataArea(buffer, TFI_DATA_OFFSET);
    if (dataSize) {
        f.sgeCount = 1;
        f.dataAddress = low32(area);
        f.dataLength = dataSize;
    }
    // The sense address is set even when there is no data, so the driver always has somewhere to
    // write sense bytes.
    f.senseAddress = low32(dataArea(buffer, TFI_SENSE_OFFSET));
    if (request->direction & SL_DIR_WRITE) {
        std::memcpy(area, SLDcdbData(request), dataSize);
        if (request->cdb[0] == 0x1D)
            CSLDebug_Dump(SL_LOG_DUMP, "Threshold Out", area, dataSize);
    }

    const std::uint32_t status = SendIoctl(ctrlId, buffer, size);

    if (request->direction & SL_DIR_READ) {
        const std::uint32_t returned = f.dataTransferLength;
        // When the driver reports 0 or more than was sent, request->dataSize keeps the size sent,
        // so the full area, as the driver left it, is copied back below. Only a smaller nonzero
        // length shrinks it.
        if (returned == 0) {
            SL_LOG(SL_LOG_DETAIL,
                   "%s: DCDB data transfer length was returned as zero!!! length returned "
                   "pScsi->length 0x%x, length sent psp->dataSize 0x%x",
                   __func__, returned, dataSize);
        } else if (returned > dataSize) {
            SL_LOG(SL_LOG_DETAIL,
                   "%s: DCDB datatransferlength is greater than specified length. "
                   "pScsi->length 0x%x, psp->dataSize 0x%x",
                   __func__, returned, dataSize);
        } else {
            request->dataSize = returned;
        }
        std::memcpy(SLDcdbData(request), area, request->dataSize);
    }
    // Sense bytes and SCSI status are returned to the caller on every path, including a failed
    // send, taken from what the frame holds then.
    std::memcpy(request->senseData, f.sense, sizeof request->senseData);
    request->scsiStatus = f.scsiStatus;
    if (f.scsiStatus != 0 && f.senseLength != 0)
        CSLDebug_Dump(SL_LOG_DUMP, "Request Sense", f.sense,
                      std::min<std::uint32_t>(f.senseLength, TFI_SENSE_SIZE));
    SLFree(buffer);
    return status;
}

std::uint32_t SendNVMEEncap(std::uint32_t ctrlId, SLNvmeEncapRequest* request) {
    SL_LOG(SL_LOG_TRACE, "%s: Entry", __func__);
    // Both lengths are bounded here before they are narrowed to bytes in the block and before the
    // command memcpy that uses encapsulatedCmdLength.
    if (request->encapsulatedCmdLength > SL_NVME_MAX_CMD_LENGTH) {
        SL_LOG(SL_LOG_ERROR,
               "%s: [pPCIe->encapsulatedCmdLength] 0x%X should be less than equal to "
               "SL_NVME_MAX_CMD_LENGTH 0x%x",
               __func__, request->encapsulatedCmdLength, SL_NVME_MAX_CMD_LENGTH);
        return SL_ERR_INVALID_DATA_SIZE;
    }
    if (request->errorResponseAllocationLength > SL_NVME_MAX_ERR_RSP_LENGTH) {
        SL_LOG(SL_LOG_ERROR,
               "%s: [pPCIe->errorResponseAllocationLength] 0x%X should be less than equal to "
               "SL_NVME_MAX_ERR_RSP_LENGTH 0x%x",
               __func__, request->errorResponseAllocationLength, SL_NVME_MAX_ERR_RSP_LENGTH);
        return SL_ERR_INVALID_DATA_SIZE;
    }
    const std::uint32_t dataSize = request->dataSize;
    if (wraps(dataSize, TFI_NVME_DATA_OFFSET)) {
        SL_LOG(SL_LOG_ERROR, "%s: Invalid data size 0x%x", __func__, dataSize);
        return SL_ERR_INVALID_DATA_SIZE;
    }
    const std::uint32_t size = TFI_NVME_DATA_OFFSET + dataSize;
    SL_LOG(SL_LOG_DETAIL, "%s: TFI IOCTL LEN : 0x%x, pSLNVMe->datasize : 0x%x   dataLength : 0x%x",
           __func__, size, dataSize, dataSize + TFI_NVME_BLOCK_SIZE);
    auto* buffer = static_cast<TfiIoctlBuffer*>(SLAllocZeroed(size));
    if (!buffer) {
        SL_LOG(SL_LOG_ERROR, "%s: [pTfiIoctl] Memory alloc failed", __func__);
        return SL_ERR_MEMORY_ALLOC_FAILED;
    }
    const std::uint16_t timeout = request->timeout ? request->timeout : TFI_IOCTL_TIMEOUT;
    buffer->header.Timeout = timeout;
    // The header counts the frame, the encapsulation block and the data; the allocation size
    // already includes the block through TFI_NVME_DATA_OFFSET.
    fillHeader(buffer, dataSize + TFI_NVME_BLOCK_SIZE + TFI_FRAME_SIZE);
    TfiNvmeFrame& f = buffer->frame.nvme;
    f.cmd = TFI_CMD_NVME_ENCAP;
    f.flags = static_cast<std::uint16_t>(request->direction << 3);
    f.timeout = timeout;
    f.frameParam = request->frameParam;
    f.dataTransferLength = dataSize;
    f.deviceId = request->deviceId;
    std::uint8_t* blockArea = dataArea(buffer, TFI_DATA_OFFSET);
    // The block is at TFI_DATA_OFFSET and the caller's data follows it at TFI_NVME_DATA_OFFSET, so
    // the two never overlap.
    std::uint8_t* area = dataArea(buffer, TFI_NVME_DATA_OFFSET);
    auto* block = reinterpret_cast<TfiNvmeEncapBlock*>(blockArea);
    block->version = 1;
    block->cmdLength = static_cast<std::uint8_t>(request->encapsulatedCmdLength);
    block->errorResponseLength = static_cast<std::uint8_t>(request->errorResponseAllocationLength);
    // The reply length starts at the full capacity of the reply field, and the answer's value is
    // read back below.
    block->replyLength = sizeof block->reply;
    std::memcpy(block->cmd, request->cmd, request->encapsulatedCmdLength);
    // With data, two elements describe the block and then the data. With no data, the frame names
    // neither, though the block is still filled in.
    if (dataSize) {
        f.sgeCount = 2;
        f.element1Address = low32(blockArea);
        f.element1Length = TFI_NVME_BLOCK_SIZE;
        f.element2Address = low32(area);
        f.element2Length = dataSize;
    }
    if (request->direction & SL_DIR_WRITE) {
        std::memcpy(area, SLNvmeData(request), dataSize);
        CSLDebug_Dump(SL_LOG_DUMP, "Write data pPCIe->data", SLNvmeData(request), dataSize);
        CSLDebug_Dump(SL_LOG_DUMP, "Write data pTfiIoctl->dataBuffer + pNVMeEncapLen", area,
                      dataSize);
    }
    CSLDebug_Dump(SL_LOG_DUMP, "NVMe encap request pTfiIoctl->dataBuffer", blockArea,
                  TFI_NVME_BLOCK_SIZE);

    const std::uint32_t status = SendIoctl(ctrlId, buffer, size);

    // The driver may rewrite both lengths. Each is capped, at SL_NVME_MAX_ERR_RSP_LENGTH and at
    // the reply field's size, before it sizes a copy into the request.
    const std::uint32_t completion =
        std::min<std::uint32_t>(block->errorResponseLength, SL_NVME_MAX_ERR_RSP_LENGTH);
    const std::uint32_t reply = std::min<std::uint32_t>(block->replyLength, sizeof block->reply);
    std::memcpy(request->errorResponseData, block->completion, completion);
    std::memcpy(request->NVMeEncapErrorReply, block->reply, reply);
    CSLDebug_Dump(SL_LOG_DUMP, "Completion queue entry pNVMeEncap->errorResponseData",
                  block->completion, completion);
    CSLDebug_Dump(SL_LOG_DUMP, "TPT reply pNVMeEncap->NVMeEncapErrorReply", block->reply, reply);
    // The same rule as the other commands: only a reported length no larger than the one sent
    // replaces request->dataSize, and the copy uses whatever dataSize ends up being.
    if (request->direction & SL_DIR_READ) {
        const std::uint32_t returned = f.dataTransferLength;
        if (returned > dataSize)
            SL_LOG(SL_LOG_DETAIL,
                   "%s: datatransferlength is greater than specified length. "
                   "pNVME->dataTransferLength 0x%x, pSLNVMe->dataSize 0x%x",
                   __func__, returned, dataSize);
        else
            request->dataSize = returned;
        SL_LOG(SL_LOG_DETAIL,
               "%s: datatransferlength pNVME->dataTransferLength 0x%x, pSLNVMe->dataSize 0x%x",
               __func__, returned, request->dataSize);
        std::memcpy(SLNvmeData(request), area, request->dataSize);
        CSLDebug_Dump(SL_LOG_DUMP, "NVMe encap response pPCIe->data", SLNvmeData(request),
                      request->dataSize);
    }
    SLFree(buffer);
    SL_LOG(SL_LOG_TRACE, "%s: Exit cmdStatus 0x%X", __func__, status);
    return status;
}
