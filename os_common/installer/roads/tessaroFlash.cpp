// The Tessaro road's drive flash: writes a firmware image file to one drive
// behind a Tessaro controller. SAS and SATA drives take it in 32 KiB WRITE
// BUFFER pieces (SATA drives, on a second attempt, as ATA DOWNLOAD
// MICROCODE) inside a download the controller prepares; NVMe drives take it
// with the controller in offline mode, then activate it.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "os_common/file/fileUtils.h"
#include "os_common/generic/stringUtils.h"
#include "os_common/installer/roads/tessaroCommandBlock.h"
#include "os_common/installer/roads/tessaroInventory.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/timing/commonTime.h"
#include "platform/FileStream.h"
#include "platform/Files.h"
#include "tesslib/tesslib.h"

namespace {

// Returned whenever the flash stops on its own judgement (a bad image, a drive that refuses
// downloads, a wrong interface, a short read), so callers get a value of the same type as the
// library's own statuses.
constexpr std::uint32_t kRefused = SL_ERR_INVALID_PARAMETER;
// Returned by sendPiece when the pass-through frame cannot be allocated; zeroedBuffer yields null
// rather than throwing.
constexpr std::uint32_t kNoFrame = SL_ERR_MEMORY_ALLOC_FAILED;

// The two controller commands this flash sends as SLDcmdRequest opcodes: the first in
// prepareDriveDownload, the second in setOfflineMode.
constexpr std::uint32_t kPrepareOpcode = 0x01130200;
constexpr std::uint32_t kOfflineOpcode = 0x01130100;

// Fields of the drive and the controller information.
constexpr std::uint32_t kDownloadNotAllowedAt = 360;
// Tested inside the little-endian 32-bit word at byte 360 of the drive information; while it is
// set, the drive takes no download.
constexpr std::uint32_t kDownloadNotAllowedBit = 1u << 16;
// A little-endian 16-bit field of the drive information whose top four bits hold the interface
// code; for example, 0x3000 >> 12 gives 3, which is SATA.
constexpr std::uint32_t kInterfaceAt = 188;
// The lowest bit of this 16-bit controller field is polled: it must be set after a successful
// prepare before any piece is sent, and is awaited clear once the pieces are done.
constexpr std::uint32_t kDriveDownloadAt = 1528;

constexpr std::uint32_t kInterfaceSas = 2;
constexpr std::uint32_t kInterfaceSata = 3;
constexpr std::uint32_t kInterfaceNvme = 5;

// The prepare record counts pieces in one byte.
constexpr std::uint32_t kMaxPieces = 255;
// The ATA path counts both the piece length and its offset in 512-byte blocks.
constexpr std::uint32_t kBlock = 512;
// Used both as the INQUIRY allocation length in the one-byte cdb[4] and as the data size of the
// frame, so it must stay below 256.
constexpr std::uint32_t kInquirySize = 96;
// 16 MiB, the first value that the 24-bit WRITE BUFFER offset cannot reach; NVMe images above it
// are refused.
constexpr std::uint64_t kMaxNvmeImage = 0x1000000;

// Worst cases: the not-allowed rereads take 6 × 10 s = 60 s, the prepare attempts 100 × 5 s = 500
// s, and the end-of-download poll 60 × 1 s; the download-bit reads have no wait between them.
constexpr std::uint32_t kNotAllowedRereads = 6;
constexpr std::uint32_t kNotAllowedWaitMs = 10000;
constexpr std::uint32_t kPrepareAttempts = 100;
constexpr std::uint32_t kPrepareWaitMs = 5000;
constexpr std::uint32_t kDownloadBitReads = 10;
constexpr std::uint32_t kDownloadEndReads = 60;
constexpr std::uint32_t kDownloadEndWaitMs = 1000;
constexpr std::uint32_t kInquiryWaitMs = 5000;

// Compared with record.getInterfaceType() to choose the NVMe path, both here and in refresh.
const char* const kNvmeInterface = "ATTR_VALUE_INTERFACE_NVME";

// Little-endian: the bytes {0x34, 0x12} give 0x1234.
std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Little-endian, the counterpart of put32; downloadDriveImage uses it to read the size back out of
// the prepare record.
std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Writes v low byte first; for example, 100000 (0x186A0) becomes A0 86 01 00.
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        p[k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
}

// CDB fields are big-endian, so 0x018000 becomes 01 80 00; bits above the low 24 are dropped,
// which is why the NVMe image size is capped.
void putBigEndian24(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 16);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v);
}

// A single mutex for every TessaroInventory, guarding the shared sleep function; as a
// function-local static it is built on first use.
std::mutex& sleepMutex() {
    static std::mutex m;
    return m;
}

// Empty until setSleep installs a function; while it is empty, wait falls back to a real thread
// sleep.
TessaroInventory::SleepFunction& sleepFunction() {
    static TessaroInventory::SleepFunction sleep;
    return sleep;
}

using TessaroCommandBlock::commandBlock;
using TessaroCommandBlock::zeroedBuffer;

// Closes the image file when it goes out of scope.
struct ImageFile {
    // The installer names the image the Windows way (".\" and the file name).
    explicit ImageFile(const std::string& path)
        : file(platform::openFile(FileManager::hostPath(path), "rb")) {}
    // Closes the stream once, and only if it opened.
    ~ImageFile() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    // Copying is deleted so that no two objects close the same FILE.
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // The size in bytes, the file rewound; false when it cannot be told.
    bool size(std::uint64_t& bytes) const {
        // Seeks to the end to learn the size; any failed seek or tell reports false rather than a
        // size.
        if (!platform::seekStream(file, 0, SEEK_END)) {
            return false;
        }
        const std::int64_t end = platform::tellStream(file);
        // Rewinding matters: the callers read the pieces in order from the current position,
        // starting at byte 0.
        if (end < 0 || !platform::seekStream(file, 0, SEEK_SET)) {
            return false;
        }
        bytes = static_cast<std::uint64_t>(end);
        return true;
    }

    // Null when the open failed; every caller checks this before it calls size or reads.
    std::FILE* file;
};

// Gives the current time as text for the function-log records of beginFlash and completeFlash.
std::string localTime() {
    CommonTime now;
    try {
        now.update();
    } catch (const std::exception&) {
        // No time held: the text says "ERROR".
    }
    return now.toString();
}

// A line of 85 '=' signs that frames each device's section in the log file.
const std::string kRule(85, '=');

// The CDB line of the log: all 16 bytes, whatever the CDB's length.
std::string cdbLine(const std::uint8_t* cdb) {
    // For example, a WRITE BUFFER CDB gives "CDB :3B 07 00 ..."; 16 bytes are always read from
    // cdb.
    std::string line = "CDB :";
    for (int k = 0; k < 16; ++k) {
        char byte[8];
        // "%02X " needs 3 characters plus the terminator, which fits in the 8-byte buffer.
        std::snprintf(byte, sizeof byte, "%02X ", static_cast<unsigned>(cdb[k]));
        line += byte;
    }
    return line;
}

} // namespace

// Swaps the sleep function under the lock and hands back the old one, so a caller can restore it
// later; passing an empty function brings back real sleeping.
TessaroInventory::SleepFunction TessaroInventory::setSleep(SleepFunction sleep) {
    std::lock_guard<std::mutex> hold(sleepMutex());
    SleepFunction previous = std::move(sleepFunction());
    sleepFunction() = std::move(sleep);
    return previous;
}

// Copies the function while holding the lock but calls it after the lock is released, so a long
// sleep or a sleep that calls setSleep does not block or deadlock on the mutex.
void TessaroInventory::wait(std::uint32_t milliseconds) const {
    SleepFunction sleep;
    {
        std::lock_guard<std::mutex> hold(sleepMutex());
        sleep = sleepFunction();
    }
    if (sleep) {
        sleep(milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

// Without a logger nothing is written; otherwise three records go out: a short line to the first
// sink, a ruled header to the file, and timestamped details to the function sink.
void TessaroInventory::beginFlash(const TessaroDriveRecord& record) {
    if (logger == nullptr) {
        return;
    }
    std::string device;
    printDrive(record, device);
    logger->log(ComponentLogger::ToFirst, "Flashing %s [ %s -> %s ]\n",
                record.getLocation().c_str(), record.getFirmwareVersion().c_str(),
                record.getNewFirmwareVersion().c_str());
    logger->log(ComponentLogger::ToFile, "\n%s\n%s\nFlashing device: %s\n%s\n", kRule.c_str(),
                kRule.c_str(), device.c_str(), kRule.c_str());
    logger->log(ComponentLogger::ToFunction,
                "%s Begin flash\nModel: %s\nLocation: %s\nCurrent firmware %s, flashing to %s\n",
                localTime().c_str(), record.getModel().c_str(), record.getLocation().c_str(),
                record.getFirmwareVersion().c_str(), record.getNewFirmwareVersion().c_str());
}

// True for every state except the failed literal, including an empty state.
bool TessaroInventory::driveNotFailed(const TessaroDriveRecord& record) {
    return record.getState() != "ATTR_VALUE_STATE_FAILED";
}

void TessaroInventory::completeFlash(const TessaroDriveRecord& record) {
    if (logger == nullptr) {
        return;
    }
    std::string device;
    printDrive(record, device);
    // A newline is appended only to a non-empty message, so an empty message adds no blank line to
    // the records below.
    std::string message = trim(record.getMessage());
    if (!message.empty()) {
        message += "\n";
    }
    logger->log(ComponentLogger::ToFunction | ComponentLogger::ToFile,
                "%s Complete flash, status %d\n%s\n", localTime().c_str(),
                static_cast<int>(record.getFlashStatus()), message.c_str());
    // The five arguments fill: opening rule, device, message, then two closing rules.
    logger->log(ComponentLogger::ToFile, "\n%s\nCompleted flash of device: %s %s%s\n%s\n",
                kRule.c_str(), device.c_str(), message.c_str(), kRule.c_str(), kRule.c_str());
    logger->log(ComponentLogger::ToFirst, "%s", message.c_str());
}

// Makes up to two attempts, counts success or failure on the logger, and always refreshes the
// drive record, whatever the outcome; the returned text is the same as result.
std::string TessaroInventory::flashDrive(std::string& result, const TessaroDriveRecord& record,
                                         const std::string& imagePath,
                                         TessaroDriveRecord& refreshed, bool& retry) {
    // Only this call's activation may ask for another flash.
    retry = false;
    note("\nFlashing the drive %s in progress...\n", record.getAddress().c_str());
    std::uint32_t status = flashPhysicalDrive(record, imagePath, retry, true);
    // Only a failed SATA drive gets a second attempt; false for useWriteBuffer switches the pieces
    // to ATA DOWNLOAD MICROCODE.
    if (status != SL_SUCCESS && record.getInterfaceType() == "ATTR_VALUE_INTERFACE_SATA") {
        status = flashPhysicalDrive(record, imagePath, retry, false);
    }
    if (status == SL_SUCCESS) {
        if (logger != nullptr) {
            logger->addCount(ComponentLogger::ImagesActivated, 1);
        }
        result = "Success";
    } else {
        if (logger != nullptr) {
            logger->addCount(ComponentLogger::FailedFlashAttempts, 1);
        }
        result = "Failed";
    }
    // Runs after both success and failure, so the caller always receives the drive's current
    // texts.
    refresh(record, refreshed);
    return result;
}

// NVMe drives re-read their identity through readNvmeIdentity, whose out-of-memory flag is not
// examined here; every other drive re-reads the drive information.
void TessaroInventory::refresh(const TessaroDriveRecord& record, TessaroDriveRecord& refreshed) {
    const auto controllerId = static_cast<std::uint32_t>(record.getControllerIdNumber());
    const std::uint16_t deviceId = record.getTessaroDeviceId();
    if (record.getInterfaceType() == kNvmeInterface) {
        bool noMemory = false;
        readNvmeIdentity(refreshed, controllerId, deviceId, noMemory);
        return;
    }
    std::uint8_t info[SL_PD_INFO_SIZE] = {};
    SLLibCommandBlock block =
        commandBlock(SL_PD_CMD_TYPE, SL_GET_PD_INFO, controllerId, info, sizeof info);
    block.pdRef.deviceId = deviceId;
    if (send(block) != SL_SUCCESS) {
        // Whatever a failed read left is no answer: the texts become empty.
        std::memset(info, 0, sizeof info);
    }
    fillInquiryTexts(refreshed, info);
}

// Order of steps: check the image, wait until the drive allows downloads, check the interface,
// then either hand over to the NVMe path or prepare, confirm the download bit, send the pieces and
// wait for the bit to clear.
std::uint32_t TessaroInventory::flashPhysicalDrive(const TessaroDriveRecord& record,
                                                   const std::string& imagePath, bool& retry,
                                                   bool useWriteBuffer) {
    const auto controllerId = static_cast<std::uint32_t>(record.getControllerIdNumber());
    const std::uint16_t deviceId = record.getTessaroDeviceId();
    const bool nvme = record.getInterfaceType() == kNvmeInterface;

    // An empty image would end as a success with nothing sent, and one of
    // more pieces than the prepare record can count would announce a wrapped
    // count: both are refused before the drive is touched. A file that does
    // not open is left to the steps below, which say so.
    {
        const ImageFile image(imagePath);
        std::uint64_t size = 0;
        // When the file does not open or its size cannot be told, these checks are skipped and the
        // later open reports the failure.
        if (image.file != nullptr && image.size(size)) {
            if (size == 0) {
                note("Firmware image %s is empty\n", imagePath.c_str());
                return kRefused;
            }
            // Rounds up; at 32 KiB pieces, 100000 bytes gives (100000 + 32767) / 32768 = 4 pieces,
            // and anything over 255 × 32768 = 8355840 bytes is refused for SAS and SATA.
            const std::uint64_t pieces = (size + pieceSize - 1) / pieceSize;
            // NVMe sends no prepare record, so it has no piece limit, only the byte cap below.
            if (!nvme && pieces > kMaxPieces) {
                note("Firmware image %s needs %llu pieces; a download takes at most %u\n",
                     imagePath.c_str(), static_cast<unsigned long long>(pieces), kMaxPieces);
                return kRefused;
            }
            // The WRITE BUFFER offset has 24 bits: the last piece may start
            // at 0xFF8000 at most, so 16 MiB still fit.
            if (nvme && size > kMaxNvmeImage) {
                note("Firmware image %s is larger than a download can address\n",
                     imagePath.c_str());
                return kRefused;
            }
        }
    }

    std::uint8_t info[SL_PD_INFO_SIZE] = {};
    SLLibCommandBlock block =
        commandBlock(SL_PD_CMD_TYPE, SL_GET_PD_INFO, controllerId, info, sizeof info);
    block.pdRef.deviceId = deviceId;
    std::uint32_t readStatus = send(block);
    // Only the first read aborts on failure; the rereads below tolerate failures.
    if (readStatus != SL_SUCCESS) {
        note("GetPdInfo returned rval 0x%X\n", readStatus);
        return kRefused;
    }
    // Captures info by reference, so each call sees the latest reread.
    auto notAllowed = [&info]() {
        return (get32(info + kDownloadNotAllowedAt) & kDownloadNotAllowedBit) != 0;
    };
    // Rereads while the drive refuses downloads or the last read failed, up to 6 times with 10 s
    // after each; a failed reread zeroes info, so that its stale contents cannot pass as an
    // answer.
    for (std::uint32_t k = 0; k < kNotAllowedRereads && (notAllowed() || readStatus != SL_SUCCESS);
         ++k) {
        std::memset(info, 0, sizeof info);
        SLLibCommandBlock again =
            commandBlock(SL_PD_CMD_TYPE, SL_GET_PD_INFO, controllerId, info, sizeof info);
        again.pdRef.deviceId = deviceId;
        readStatus = send(again);
        if (readStatus != SL_SUCCESS) {
            std::memset(info, 0, sizeof info);
        }
        wait(kNotAllowedWaitMs);
    }
    // If the last reread failed, info is all zeros here: this test passes, but the interface read
    // below gives 0 and refuses.
    if (notAllowed()) {
        note("Fw download is not allowed on this PD\n");
        return kRefused;
    }
    // The drive's own information decides here, while the NVMe choice above comes from the
    // record's interface text.
    const std::uint32_t interfaceValue = get16(info + kInterfaceAt) >> 12;
    if (interfaceValue != kInterfaceSas && interfaceValue != kInterfaceSata &&
        interfaceValue != kInterfaceNvme) {
        note("Device type should be either SAS or SATA or NVMe\n");
        return kRefused;
    }

    std::uint32_t status = SL_SUCCESS;
    if (nvme) {
        status = flashNvmeDrive(deviceId, controllerId, imagePath, retry);
    } else {
        // Filled by prepareDriveDownload; downloadDriveImage takes its byte count from it.
        PrepareRecord prepare = {};
        bool prepared = false;
        // Any failing status is retried, including those the prepare logs as unsupported; after
        // 100 failures, the last status is the one returned.
        for (std::uint32_t k = 0; k < kPrepareAttempts; ++k) {
            status = prepareDriveDownload(deviceId, controllerId, prepare, imagePath);
            if (status == SL_SUCCESS) {
                prepared = true;
                break;
            }
            note("Prepare failed rval 0x%X\n", status);
            wait(kPrepareWaitMs);
        }
        if (prepared) {
            note("PrepareForPDFirmwareDownload return success\n");
            // Not initialised here because readControllerInformation zeroes it before each read.
            std::uint8_t controller[SL_CTRL_INFO_SIZE];
            bool bitSet = false;
            // A failed read counts as not set, since the loop condition requires SL_SUCCESS.
            for (std::uint32_t k = 0; k < kDownloadBitReads && !bitSet; ++k) {
                bitSet = readControllerInformation(controller, controllerId) == SL_SUCCESS &&
                         (get16(controller + kDriveDownloadAt) & 1) != 0;
            }
            if (!bitSet) {
                note("FW download bit not set. So PD FW download cant start!!!...\n");
                return kRefused;
            }
            note("FW download will start now. This might take a while to complete. Please "
                 "wait...\n");
            // The poll below runs whether or not the pieces succeeded, and its outcome never
            // changes status.
            status = downloadDriveImage(deviceId, controllerId, useWriteBuffer, prepare, imagePath);
            for (std::uint32_t k = 0; k < kDownloadEndReads; ++k) {
                if (readControllerInformation(controller, controllerId) == SL_SUCCESS &&
                    (get16(controller + kDriveDownloadAt) & 1) == 0) {
                    break;
                }
                wait(kDownloadEndWaitMs);
            }
        }
    }
    // Goes to standard output, not through note.
    if (status != SL_SUCCESS) {
        std::printf("PD FW download could not be started. Error code: %d\n",
                    static_cast<int>(status));
    } else {
        note("FW download completed successfully\n");
    }
    return status;
}

// Builds the record from the file's current size: byte 0 is the piece count and bytes 4 to 7 are
// the little-endian size; 100000 bytes give 4, then A0 86 01 00.
std::uint32_t TessaroInventory::prepareDriveDownload(std::uint16_t deviceId,
                                                     std::uint32_t controllerId,
                                                     PrepareRecord& prepare,
                                                     const std::string& imagePath) {
    std::uint64_t size = 0;
    {
        const ImageFile image(imagePath);
        if (image.file == nullptr || !image.size(size)) {
            note("Failed to perform fopen\n");
            return kRefused;
        }
    }
    // The file may have changed since the flash began (the prepare can be
    // retried for minutes): an empty image would end as a success with
    // nothing sent, and a larger one would wrap the one-byte piece count.
    const std::uint64_t pieces = (size + pieceSize - 1) / pieceSize;
    if (size == 0 || pieces > kMaxPieces) {
        note("Firmware image %s cannot be announced: %llu bytes\n", imagePath.c_str(),
             static_cast<unsigned long long>(size));
        return kRefused;
    }
    // Every other byte of the record is sent as zero.
    std::memset(prepare, 0, prepareRecordSize);
    prepare[0] = static_cast<std::uint8_t>(pieces);
    put32(prepare + 4, static_cast<std::uint32_t>(size));

    SLDcmdRequest request;
    std::memset(&request, 0, sizeof request);
    request.dataTransferlength = prepareRecordSize;
    request.opcode = kPrepareOpcode;
    request.direction = SL_DIR_WRITE;
    // The 16-bit device id goes in the mailbox low byte first.
    request.mbox[0] = static_cast<std::uint8_t>(deviceId);
    request.mbox[1] = static_cast<std::uint8_t>(deviceId >> 8);
    request.pData = prepare;
    SLLibCommandBlock block = commandBlock(SL_PASSTHRU_CMD_TYPE, SL_DCMD_PASSTHRU, controllerId,
                                           &request, sizeof request);
    const std::uint32_t status = send(block);
    // Known codes are only logged; the status is returned as it is, and the caller retries any
    // failure.
    switch (status) {
    case 1:
        note("FW doesn't support microcode update to multiple PDs\n");
        break;
    case 3:
        note("One or more input parameters is invalid\n");
        break;
    case 12:
        note("DeviceId is invalid\n");
        break;
    case 32:
        note("FW can't allocate sufficient memory - try again later\n");
        break;
    case 50:
        note("Microcode update already in progress\n");
        break;
    case 64:
        note("Simultaneous updates to multiple PDs in same array is not allowed\n");
        break;
    default:
        break;
    }
    return status;
}

// The buffer must hold SL_CTRL_INFO_SIZE bytes; because it is zeroed first, a failed read leaves
// the download bit at 0.
std::uint32_t TessaroInventory::readControllerInformation(std::uint8_t* buffer,
                                                          std::uint32_t controllerId) {
    std::memset(buffer, 0, SL_CTRL_INFO_SIZE);
    SLLibCommandBlock block =
        commandBlock(SL_CTRL_CMD_TYPE, SL_GET_CTRL_INFO, controllerId, buffer, SL_CTRL_INFO_SIZE);
    const std::uint32_t status = send(block);
    if (status == SL_ERR_INVALID_CTRL) {
        note("GetCtrlInfoFunc : Invalid controller");
    } else if (status != SL_SUCCESS) {
        note("GetCtrlInfoFunc : ProcessLibCommandCall failed; rval = 0x%X\n", status);
    }
    return status;
}

// Sends exactly the byte count announced in the prepare record rather than the file's size now;
// 100000 bytes go as pieces at 0, 32768, 65536 and 98304, the last one 1696 bytes long.
std::uint32_t TessaroInventory::downloadDriveImage(std::uint16_t deviceId,
                                                   std::uint32_t controllerId, bool useWriteBuffer,
                                                   const PrepareRecord& prepare,
                                                   const std::string& imagePath) {
    const ImageFile image(imagePath);
    if (image.file == nullptr) {
        note("Invalid firmware fileName:%s\n", imagePath.c_str());
        return kRefused;
    }
    const std::uint32_t size = get32(prepare + 4);
    // Stops at the first failed piece and returns its status, so later pieces are never sent out
    // of order.
    for (std::uint32_t offset = 0; offset < size;) {
        const std::uint32_t length = size - offset < pieceSize ? size - offset : pieceSize;
        const std::uint32_t status = downloadDriveChunk(deviceId, controllerId, useWriteBuffer,
                                                        prepare, image.file, offset, length);
        if (status != SL_SUCCESS) {
            note("PD FW download failed: 0x%X\n", status);
            return status;
        }
        offset += length;
    }
    return SL_SUCCESS;
}

std::uint32_t TessaroInventory::downloadDriveChunk(std::uint16_t deviceId,
                                                   std::uint32_t controllerId, bool useWriteBuffer,
                                                   const PrepareRecord& /*prepare*/,
                                                   std::FILE* image, std::uint32_t offset,
                                                   std::uint32_t length) {
    std::uint8_t cdb[16] = {};
    if (useWriteBuffer) {
        // WRITE BUFFER in mode 0x07, with the offset in bytes 3 to 5 and the length in bytes 6 to
        // 8 of a 10-byte CDB.
        cdb[0] = 0x3B;
        cdb[1] = 0x07;
        putBigEndian24(cdb + 3, offset);
        putBigEndian24(cdb + 6, length);
        // Here the frame carries exactly the bytes read from the file.
        return sendPiece(deviceId, controllerId, "SCSI Write Buffer mode 0x07", cdb, 10, image,
                         length, length);
    }
    // Whole 512-byte blocks: a short last piece is padded with zeros and its
    // count rounded up, so that its tail reaches the drive too.
    const std::uint32_t blocks = (length + kBlock - 1) / kBlock;
    // Offsets are always multiples of the piece size, so this division is exact; 98304 gives block
    // 192.
    const std::uint32_t offsetBlocks = offset / kBlock;
    cdb[0] = 0xA1;
    cdb[1] = 0x0A; // PIO data-out
    cdb[2] = 0x06; // to the drive, length in blocks taken from the count
    cdb[3] = 0x03; // download with offsets
    // The block count and the block offset each take two bytes, low byte first; the 1696-byte last
    // piece gives 4 blocks, so a 2048-byte frame.
    cdb[4] = static_cast<std::uint8_t>(blocks);
    cdb[5] = static_cast<std::uint8_t>(blocks >> 8);
    cdb[6] = static_cast<std::uint8_t>(offsetBlocks);
    cdb[7] = static_cast<std::uint8_t>(offsetBlocks >> 8);
    cdb[8] = 0xA0;
    cdb[9] = 0x92; // DOWNLOAD MICROCODE
    return sendPiece(deviceId, controllerId, "ATA passthrough mode 0x03", cdb, 12, image, length,
                     blocks * kBlock);
}

// The same CDB layout as the SAS path, in mode 0x0E; offset and length each use 24 bits.
std::uint32_t TessaroInventory::downloadNvmeChunk(std::uint16_t deviceId,
                                                  std::uint32_t controllerId, std::FILE* image,
                                                  std::uint32_t offset, std::uint32_t length) {
    std::uint8_t cdb[16] = {};
    cdb[0] = 0x3B;
    cdb[1] = 0x0E;
    putBigEndian24(cdb + 3, offset);
    putBigEndian24(cdb + 6, length);
    return sendPiece(deviceId, controllerId, "SCSI Write Buffer mode 0x0E", cdb, 10, image, length,
                     length);
}

// The frame is an SLDcdbRequest header followed by frameLength data bytes; only length of them
// come from the file, and any rest stays zero.
std::uint32_t TessaroInventory::sendPiece(std::uint16_t deviceId, std::uint32_t controllerId,
                                          const char* name, const std::uint8_t* cdb,
                                          std::uint8_t cdbLength, std::FILE* image,
                                          std::uint32_t length, std::uint32_t frameLength) {
    // For the 1696-byte ATA piece, this is the header size plus 2048.
    const std::uint32_t size = static_cast<std::uint32_t>(sizeof(SLDcdbRequest)) + frameLength;
    std::unique_ptr<std::uint8_t[]> frame = zeroedBuffer(size);
    if (!frame) {
        return kNoFrame;
    }
    auto* request = reinterpret_cast<SLDcdbRequest*>(frame.get());
    request->targetId = deviceId;
    request->isPhysical = 1;
    request->direction = SL_DIR_WRITE;
    // No timeout is set for piece transfers, unlike the INQUIRY's 6.
    request->timeout = 0;
    request->cdbLength = cdbLength;
    std::memcpy(request->cdb, cdb, sizeof request->cdb);
    request->dataSize = frameLength;

    note("Sending %s command to Device id: %d\n", name, static_cast<int>(deviceId));
    note("%s\n", cdbLine(request->cdb).c_str());

    // A file that changed since its size was taken would leave the frame's
    // tail as zeros: the piece fails instead of sending them.
    if (std::fread(SLDcdbData(request), 1, length, image) != length) {
        note("Firmware image ends before the piece of %u bytes\n", length);
        return kRefused;
    }
    // The frame is freed when this function returns, whatever the outcome.
    const std::uint32_t status = sendFrame(controllerId, frame.get(), size);
    if (status != SL_SUCCESS) {
        // The SCSI status is read back from the frame header, where the send left it.
        note("%s command failed with status:: 0x%X\n\n", name,
             static_cast<unsigned>(request->scsiStatus));
    } else {
        note("%s command succeeded\n\n", name);
    }
    return status;
}

// The frame must start with an SLDcdbRequest; its target id becomes the library's device
// reference, and the whole frame, header included, is sent as data.
std::uint32_t TessaroInventory::sendFrame(std::uint32_t controllerId, std::uint8_t* frame,
                                          std::uint32_t size) {
    SLLibCommandBlock block =
        commandBlock(SL_PASSTHRU_CMD_TYPE, SL_SCSI_PASSTHRU, controllerId, frame, size);
    block.pdRef.deviceId = reinterpret_cast<SLDcdbRequest*>(frame)->targetId;
    return send(block);
}

// Order: offline on, all pieces, offline off, offline on again, activate, wait 5 s, INQUIRY,
// offline off; any failure after offline mode is enabled turns it off again, except when the
// disable step itself fails.
std::uint32_t TessaroInventory::flashNvmeDrive(std::uint16_t deviceId, std::uint32_t controllerId,
                                               const std::string& imagePath, bool& retry) {
    std::uint64_t size = 0;
    {
        const ImageFile image(imagePath);
        if (image.file == nullptr || !image.size(size)) {
            note("Invalid firmware fileName:%s\n", imagePath.c_str());
            return kRefused;
        }
        // The check before the drive's waits does not hold here: the file
        // may have changed in the meantime. An empty image would activate
        // whatever the drive holds, and one beyond 16 MiB would wrap the
        // 24-bit piece offset onto the image's start.
        if (size == 0 || size > kMaxNvmeImage) {
            note("Firmware image %s cannot be sent: %llu bytes\n", imagePath.c_str(),
                 static_cast<unsigned long long>(size));
            return kRefused;
        }
        std::uint32_t status = setOfflineMode(true, controllerId);
        if (status != SL_SUCCESS) {
            std::printf("Enable Offline failed \n");
            return status;
        }
        // The image stays open through the loop, so each downloadNvmeChunk reads on from where the
        // previous one stopped.
        for (std::uint64_t offset = 0; offset < size;) {
            const auto length =
                static_cast<std::uint32_t>(size - offset < pieceSize ? size - offset : pieceSize);
            status = downloadNvmeChunk(deviceId, controllerId, image.file,
                                       static_cast<std::uint32_t>(offset), length);
            if (status != SL_SUCCESS) {
                note("Mode E PD FW download failed: 0x%X\n", status);
                setOfflineMode(false, controllerId);
                return status;
            }
            offset += length;
        }
    }
    // The image is already closed here; the steps below use only the drive.
    std::uint32_t status = setOfflineMode(false, controllerId);
    if (status != SL_SUCCESS) {
        std::printf("Disable Offline failed\n");
        return status;
    }
    status = setOfflineMode(true, controllerId);
    if (status != SL_SUCCESS) {
        std::printf("Enable Offline failed \n");
        return status;
    }
    // Sets retry from the drive's answer, even when the library reports success.
    status = activateNvmeFirmware(deviceId, controllerId, retry);
    if (status != SL_SUCCESS) {
        std::printf("ModeFPdFwDownload failed \n");
        setOfflineMode(false, controllerId);
        return status;
    }
    // Gives the drive 5 s after activation before it is asked to answer an INQUIRY.
    wait(kInquiryWaitMs);
    status = sendInquiry(deviceId, controllerId);
    if (status != SL_SUCCESS) {
        std::printf("SendInquirycommand failed \n");
        setOfflineMode(false, controllerId);
        return status;
    }
    status = setOfflineMode(false, controllerId);
    if (status != SL_SUCCESS) {
        std::printf("Disable Offline failed\n");
    }
    return status;
}

// A controller command with no data; mailbox byte 0 is 1 to enable offline mode and 0 to disable
// it.
std::uint32_t TessaroInventory::setOfflineMode(bool enable, std::uint32_t controllerId) {
    SLDcmdRequest request;
    std::memset(&request, 0, sizeof request);
    request.opcode = kOfflineOpcode;
    request.direction = SL_DIR_NONE;
    request.mbox[0] = enable ? 1 : 0;
    SLLibCommandBlock block = commandBlock(SL_PASSTHRU_CMD_TYPE, SL_DCMD_PASSTHRU, controllerId,
                                           &request, sizeof request);
    const std::uint32_t status = send(block);
    if (status != SL_SUCCESS) {
        std::printf("sendEnableOfflineCmd : ProcessLibCommandCall failed; rval = 0x%X\n", status);
    }
    return status;
}

std::uint32_t TessaroInventory::activateNvmeFirmware(std::uint16_t deviceId,
                                                     std::uint32_t controllerId, bool& retry) {
    const char* const name = "SCSI Write Buffer mode 0x0F";
    // Header only: this command carries no data, and the zero fill leaves the offset and length
    // fields of the CDB at 0.
    std::uint8_t frame[sizeof(SLDcdbRequest)] = {};
    auto* request = reinterpret_cast<SLDcdbRequest*>(frame);
    request->targetId = deviceId;
    request->isPhysical = 1;
    request->direction = SL_DIR_READ;
    request->cdbLength = 10;
    request->cdb[0] = 0x3B;
    request->cdb[1] = 0x0F;
    note("Sending %s command to Device id: %d\n", name, static_cast<int>(deviceId));
    note("%s\n", cdbLine(request->cdb).c_str());
    const std::uint32_t status = sendFrame(controllerId, frame, sizeof frame);
    if (status != SL_SUCCESS) {
        note("%s command failed with status:: 0x%X\n\n", name,
             static_cast<unsigned>(request->scsiStatus));
    } else {
        note("%s command succeeded\n\n", name);
    }
    // CHECK CONDITION: the drive wants the image again, whatever the library
    // made of the answer.
    if (request->scsiStatus == 2) {
        note("Firmware download failed, retrying");
        retry = true;
    } else {
        retry = false;
    }
    return status;
}

// A standard INQUIRY asking for 96 bytes with a 6 s timeout; only the status counts, and the
// returned data is never examined.
std::uint32_t TessaroInventory::sendInquiry(std::uint16_t deviceId, std::uint32_t controllerId) {
    // Header plus room for the 96 bytes the drive returns.
    std::uint8_t frame[sizeof(SLDcdbRequest) + kInquirySize] = {};
    auto* request = reinterpret_cast<SLDcdbRequest*>(frame);
    request->targetId = deviceId;
    request->isPhysical = 1;
    request->direction = SL_DIR_READ;
    request->timeout = 6;
    request->cdbLength = 6;
    request->cdb[0] = 0x12;
    request->cdb[4] = kInquirySize;
    request->dataSize = kInquirySize;
    const std::uint32_t status = sendFrame(controllerId, frame, sizeof frame);
    if (status != SL_SUCCESS) {
        std::printf("Scsi status: 0x%X\n", static_cast<unsigned>(request->scsiStatus));
    }
    return status;
}
