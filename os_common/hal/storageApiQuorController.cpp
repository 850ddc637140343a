// The storage API's requests to array controllers and to the drives behind
// them: controller flash, background activity, requery, boot-strap area,
// identify and the deferred drive update.

#include <algorithm>
#include <cstring>
#include <new>

#include "os_common/generic/stringUtils.h"
#include "os_common/hal/command/readI2CDevice.h"
#include "os_common/hal/command/scsiCommandBase.h"
#include "os_common/hal/command/writeI2CDevice.h"
#include "os_common/hal/logStream.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/hal/storageApiQuorLog.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace hal {

namespace {

namespace Names = Interface::QUORMod;
namespace PassThru = Interface::PassThru;
namespace Flash = Interface::RuvadEzo::ArrayController;
namespace Controller = Interface::ZivozudIzo::ArrayController;
using Interface::SysMod::Command::ScsiRequest;

// Upper bounds for the bytes copied into callers' buffers: 1024 for a controller identify answer,
// 3072 for a drive identify answer and 156 for a deferred-update status. Each answer is cut at the
// smaller of its own size and its bound.
constexpr std::uint32_t kControllerIdentifySize = 1024;
constexpr std::uint32_t kDriveIdentifySize = 3072;
constexpr std::uint32_t kUpdateStatusSize = 156;
// Image bytes carried by each deferred-update chunk, and the size of every chunk's buffer. With at
// most kMaxChunks chunks, an image can be at most 255 * 0x8000 = 0x7F8000 bytes.
constexpr std::uint32_t kChunkSize = 0x8000;
// The chunk number and count travel in 8-bit fields of the request word.
constexpr std::uint64_t kMaxChunks = 0xFF;
// The boot-strap descriptors take 16-bit lengths and offsets; anything
// wider is handed on as a value they refuse, never cut down to one they take.
constexpr std::uint32_t kBootStrapFieldMax = 0xFFFF;

// Clamps rather than truncates. A size of 70000 becomes 0xFFFF, whereas a plain 16-bit cast would
// turn it into 4464 (70000 - 65536) and silently describe a smaller range.
std::uint16_t bootStrapField(std::uint32_t value) {
    return static_cast<std::uint16_t>(std::min(value, kBootStrapFieldMax));
}

// Base-ten text, used both for library operation arguments and for request-log labels.
std::string decimal(std::uint64_t value) {
    return toString(value);
}

// Upper-case hexadecimal text; the callers put "0x" in front of it in their labels.
std::string hexUpper(std::uint64_t value) {
    return toHexString(value, true);
}

} // namespace

// text always receives the trimmed attribute, even when parsing fails, so callers can put it in
// their labels. number is written only on success. For example, "123" gives 123, while an empty
// attribute gives false without a log line.
bool StorageApiQuor::driveNumber(const DevicePtr& drive, std::string& text, std::uint16_t& number) {
    text = attributeText(drive, translateName(PhysicalDriveAttrDeviceNumber));
    if (text.empty()) {
        return false;
    }
    // Only a plain decimal number that fits the command's 16 bits addresses
    // a drive; anything else would address another drive.
    std::uint32_t value = 0;
    bool valid = true;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        // value is at most 0xFFFF before each multiply, so value * 10 + 9 stays far below 2^32 and
        // the check sees the true value. "65535" passes, but "65536" fails on its last digit (6553
        // * 10 + 6). A sign or any other non-digit fails at once.
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF) {
            valid = false;
            break;
        }
    }
    if (!valid) {
        requestLog("Device number \"%s\" of device %s is not a 16-bit decimal number\n",
                   text.c_str(), attributeText(drive, Names::ATTR_NAME_UNIQUE_ID).c_str());
        return false;
    }
    number = static_cast<std::uint16_t>(value);
    return true;
}

// device is dereferenced at once, so every caller checks it for null first. Each pair becomes one
// ACTION_VALUE argument whose value is the given text, in the order given.
bool StorageApiQuor::performLibraryOperation(
    const DevicePtr& device, const char* operation, const std::string& label,
    const std::vector<std::pair<const char*, std::string>>& args) {
    const std::string id = attributeText(device, Names::ATTR_NAME_UNIQUE_ID);
    if (!device->HasOperation(operation)) {
        requestLog("Device %s does not support %s\n", id.c_str(), operation);
        return false;
    }
    Common::shared_ptr<Core::DeviceOperation> op = device->GetOperation(operation);
    Core::OperationArguments arguments;
    for (const auto& arg : args) {
        arguments.Add(Core::DeviceOperation::ACTION_VALUE, arg.first,
                      Core::AttributeValue(arg.second));
    }
    // The outcome is logged under the label before success is returned. The only earlier failure,
    // a missing operation, has its own log line.
    const Core::OperationReturn result = device->PerformOperation(op, arguments);
    reportOperationResult(result, label);
    return result.IsSuccess();
}

// ---- library operations ----------------------------------------------------

bool StorageApiQuor::BMIC_FlashController(const std::string& deviceId, std::uint64_t size,
                                          const std::uint8_t* data) {
    // Every request here takes the id's request lock before looking the device up, so the lookup
    // and all sends run under it. A lock that could not be taken means false at once, with nothing
    // sent.
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    const std::string id = attributeText(device, Names::ATTR_NAME_UNIQUE_ID);
    requestLog("\n%u: Sending request to device %s\n", requestThreadId(), id.c_str());
    // The library's flash reads the image from the caller's memory.
    const auto address = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(data));
    return performLibraryOperation(device, Flash::OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE,
                                   id + " Ravelin Flash",
                                   {{Flash::ATTR_NAME_BUFFER_ADDRESS, decimal(address)},
                                    {Flash::ATTR_NAME_BUFFER_SIZE, decimal(size)}});
}

namespace {

// Both pairs go into the same operation. A pause gives state DISABLE together with hot-plug
// disabling TRUE; a resume gives ENABLE with FALSE.
std::vector<std::pair<const char*, std::string>> backgroundActivity(bool pause) {
    namespace Sep = Interface::RuvadEzo::SEP;
    return {{Flash::ATTR_NAME_BACKGROUND_ACTIVITY_STATE,
             pause ? Flash::ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE
                   : Flash::ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE},
            {Sep::ATTR_NAME_DISABLE_HOTPLUG_EVENTS,
             pause ? Sep::ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE
                   : Sep::ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE}};
}

} // namespace

// Performed on the device found for the id itself. The label begins with a space, so it follows
// "Sending" directly in the log line and also names the operation's outcome.
bool StorageApiQuor::setBackgroundActivityAndHotplug(const std::string& deviceId, bool pause) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    const std::string id = attributeText(device, Names::ATTR_NAME_UNIQUE_ID);
    const std::string label =
        id + (pause ? " Pausing" : " Resuming") + " Background Activity and Hotplug Events ";
    requestLog("\n%u: Sending%s request to device %s\n", requestThreadId(), label.c_str(),
               id.c_str());
    return performLibraryOperation(device, Flash::OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE,
                                   label, backgroundActivity(pause));
}

bool StorageApiQuor::PauseBackgroundActivityAndHotplug(const std::string& deviceId) {
    return setBackgroundActivityAndHotplug(deviceId, true);
}

bool StorageApiQuor::ResumeBackgroundActivityAndHotplug(const std::string& deviceId) {
    return setBackgroundActivityAndHotplug(deviceId, false);
}

// Performed on the device for the id, with a single argument declaring the requery command
// supported. The label for the outcome is just the id.
bool StorageApiQuor::RequeryDevice(const std::string& deviceId) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    const std::string id = attributeText(device, Names::ATTR_NAME_UNIQUE_ID);
    requestLog("\n%u: Sending Requery Operation to device %s\n", requestThreadId(), id.c_str());
    return performLibraryOperation(device, Controller::OPERATION_REQUERY_PHYSICAL_DEVICE, id,
                                   {{Controller::ATTR_NAME_REQUERY_COMMAND_SUPPORTED,
                                     Controller::ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_TRUE}});
}

// ---- boot-strap area -------------------------------------------------------

bool StorageApiQuor::I2C_ReadBootStrap(const std::string& deviceId, std::uint8_t* buffer,
                                       std::uint32_t size) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    const std::string id = attributeText(device, Names::ATTR_NAME_UNIQUE_ID);
    const std::string label = id + " Ravelin Read Boot Strap ";
    requestLog("\n%u: Sending%srequest to device %s\n", requestThreadId(), label.c_str(),
               id.c_str());
    ReadI2CDevice cdb;
    // The CDB gets the clamped length, while the request record below gets the full size as its
    // data-in length. For sizes above 0xFFFF the two therefore differ.
    cdb.setup(bootStrapField(size));
    const SCSIRequestSupport support(cdb, SCSIRequestSupport::kDataIn, buffer, size);
    ScsiRequest request{};
    // A zeroed sense area on the stack, sized kSenseAreaSize. It only has to outlive the send
    // below.
    std::uint8_t sense[kSenseAreaSize] = {};
    support.fillRequest(request, sense, kSenseAreaSize);
    // No route is classified here. The record goes to the device for the id with AdapterNone as
    // its kind, and no DRQ result is asked for.
    return sendScsiRequest(device, request, label, AdapterNone, nullptr);
}

bool StorageApiQuor::I2C_WriteBootStrap(const std::string& deviceId, const std::uint8_t* data,
                                        std::uint32_t size, std::uint32_t offset) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    const std::string id = attributeText(device, Names::ATTR_NAME_UNIQUE_ID);
    const std::string label = id + " Ravelin Write Boot Strap ";
    requestLog("\n%u: Sending%srequest to device %s\n", requestThreadId(), label.c_str(),
               id.c_str());
    WriteI2CDevice cdb;
    // The offset is given before the size, and both are clamped the same way as for the read.
    cdb.setup(bootStrapField(offset), bootStrapField(size));
    // The command only reads the caller's data.
    ScsiDataCommand<SCSIRequestSupport::kDataOut> command(cdb, const_cast<std::uint8_t*>(data),
                                                          size);
    // Unlike the read, which builds a request record, the write goes as a data-out command object
    // through the write operation.
    return sendScsiCommand(device, command, PassThru::OPERATION_WRITE_SCSI_COMMAND, label,
                           cdb.getCdb(), cdb.getCdbLength());
}

// ---- controller commands ---------------------------------------------------

bool StorageApiQuor::BMIC_PauseBackgroundActivity(const std::string& deviceId) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    // The command goes to the device found for the id itself, not to a controller above it, and
    // moves no data.
    NoTransferControllerCommand<PauseBackgroundActivityTrait> command(0, 0);
    return writeBmicCommand(device, command, "Pause Background Activity");
}

bool StorageApiQuor::BMIC_ResumeBackgroundActivity(const std::string& deviceId) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    NoTransferControllerCommand<ResumeBackgroundActivityTrait> command(0, 0);
    return writeBmicCommand(device, command, "Resume Background Activity");
}

bool StorageApiQuor::BMIC_IdentifyController(const std::string& deviceId, std::uint8_t* buffer) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    SenseControllerCommand<IdentifyControllerTrait> command;
    if (!readBmicCommand(device, command, "Identify Controller")) {
        return false;
    }
    // A null buffer is allowed: the command is still sent and success is returned. Otherwise the
    // buffer must hold kControllerIdentifySize bytes. A shorter answer copies less and leaves the
    // rest of the buffer as it was.
    if (buffer != nullptr && command.dataBuffer.Get() != nullptr) {
        // The caller's buffer holds the standard record; a longer identify
        // answer is cut to it.
        const std::uint64_t size =
            std::min<std::uint64_t>(command.dataBuffer.Size(), kControllerIdentifySize);
        std::memcpy(buffer, command.dataBuffer.Bytes(), static_cast<std::size_t>(size));
    }
    return true;
}

bool StorageApiQuor::BMIC_IdentifyPhysicalDrive(const std::string& deviceId, std::uint8_t* buffer) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    // Drive requests need two devices: the drive, which supplies its number, and the controller
    // above it, which receives the command. A missing one of either fails before anything is sent.
    const DevicePtr controller = findControllerParent(deviceId);
    if (!device || !controller) {
        return false;
    }
    std::string text;
    std::uint16_t drive = 0;
    // A drive without a usable number fails here, before any command is built.
    if (!driveNumber(device, text, drive)) {
        return false;
    }
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 0> command(drive);
    if (!readBmicCommand(controller, command, "Identify Physical Drive (disk " + text + ")")) {
        return false;
    }
    // Same cut as for the controller, at kDriveIdentifySize. Only the first 64 bytes are written
    // to the request log.
    if (buffer != nullptr && command.dataBuffer.Get() != nullptr) {
        const std::uint64_t size =
            std::min<std::uint64_t>(command.dataBuffer.Size(), kDriveIdentifySize);
        std::memcpy(buffer, command.dataBuffer.Bytes(), static_cast<std::size_t>(size));
        requestLogDump(buffer, 64);
    }
    return true;
}

bool StorageApiQuor::BMIC_SenseDeferredUpdateStatus(const std::string& deviceId,
                                                    std::uint8_t* buffer, std::uint64_t* length) {
    // Checked before the lock is taken, so nothing is sent for null pointers. On entry *length is
    // the buffer's capacity.
    if (buffer == nullptr || length == nullptr) {
        requestLog("buffer == 0");
        return false;
    }
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    const DevicePtr controller = findControllerParent(deviceId);
    if (!device || !controller) {
        return false;
    }
    std::string text;
    std::uint16_t drive = 0;
    if (!driveNumber(device, text, drive)) {
        return false;
    }
    SensePhysicalDriveCommand<SenseDeferredUpdateStatusTrait, 0> command(drive);
    if (!readBmicCommand(controller, command, "Sense Deferred Update Status (disk " + text + ")")) {
        return false;
    }
    const std::uint64_t available =
        command.dataBuffer.Get() != nullptr
            ? std::min<std::uint64_t>(command.dataBuffer.Size(), kUpdateStatusSize)
            : 0;
    // For example, a capacity of 200 and a 300-byte answer give available 156 and copied 156. A
    // capacity of 100 gives copied 100.
    const std::uint64_t copied = std::min(*length, available);
    std::memcpy(buffer, command.dataBuffer.Bytes(), static_cast<std::size_t>(copied));
    // The length tells what the buffer now holds.
    *length = copied;
    requestLogDump(buffer, copied);
    return true;
}

bool StorageApiQuor::BMIC_SetDeferredUpdateStatus(const std::string& deviceId,
                                                  std::uint32_t status) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    const DevicePtr controller = findControllerParent(deviceId);
    if (!device || !controller) {
        return false;
    }
    std::string text;
    std::uint16_t drive = 0;
    if (!driveNumber(device, text, drive)) {
        return false;
    }
    SetPhysicalDriveCommand<SetDeferredUpdateStatusTrait, 0> command(drive);
    std::uint8_t* bytes = command.dataBuffer.Bytes();
    // The status is stored little-endian in the first four data bytes: 0x12345678 becomes 78 56 34
    // 12.
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(status >> (8 * i));
    }
    // Written to the controller, addressed by the drive's number; the label records both the disk
    // and the status.
    return writeBmicCommand(controller, command,
                            "Set Deferred Update Status (disk " + text + ", status 0x" +
                                hexUpper(status) + ")");
}

bool StorageApiQuor::BMIC_ReadDeferredUpdate(const std::string& deviceId, std::uint8_t** data,
                                             std::uint64_t* length) {
    if (data == nullptr || length == nullptr) {
        requestLog("buffer pointer == 0");
        return false;
    }
    *data = nullptr;
    *length = 0;
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    const DevicePtr controller = findControllerParent(deviceId);
    if (!device || !controller) {
        return false;
    }
    std::string text;
    std::uint16_t drive = 0;
    if (!driveNumber(device, text, drive)) {
        return false;
    }
    // The controller expects a transfer length of 1 in the command block for
    // this read.
    SenseControllerCommand<ReadDeferredUpdateTrait> command(drive, 1, 1);
    if (!readBmicCommand(controller, command, "Read Deferred Update (disk " + text + ")")) {
        return false;
    }
    const std::uint64_t size = command.dataBuffer.Get() != nullptr ? command.dataBuffer.Size() : 0;
    if (size != 0) {
        // Allocated with new[], so the caller owns the copy and frees it with delete[]. An empty
        // answer is still a success, with data null and length 0.
        auto* copy = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)];
        if (copy == nullptr) {
            requestLog("memory allocation failure");
            return false;
        }
        std::memcpy(copy, command.dataBuffer.Bytes(), static_cast<std::size_t>(size));
        *data = copy;
        requestLog("returning %llu bytes", static_cast<unsigned long long>(size));
    }
    *length = size;
    return true;
}

bool StorageApiQuor::BMIC_WriteDeferredUpdate(const std::string& deviceId, const std::uint8_t* data,
                                              std::uint64_t size, HeartbeatInterface& heartbeat) {
    // Both checks run before the lock is taken, so a bad argument never waits on another thread's
    // request.
    if (data == nullptr) {
        requestLog("buffer == 0");
        return false;
    }
    if (size == 0) {
        requestLog("size <= 0");
        return false;
    }
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    const DevicePtr controller = findControllerParent(deviceId);
    if (!device || !controller) {
        return false;
    }
    std::string text;
    std::uint16_t drive = 0;
    if (!driveNumber(device, text, drive)) {
        return false;
    }
    // In 64 bits throughout; written so that no sum can wrap.
    const std::uint64_t count = size / kChunkSize + (size % kChunkSize != 0 ? 1 : 0);
    if (count > kMaxChunks) {
        requestLog("Deferred update of %llu bytes needs %llu chunks, more than %llu\n",
                   static_cast<unsigned long long>(size), static_cast<unsigned long long>(count),
                   static_cast<unsigned long long>(kMaxChunks));
        return false;
    }
    // At most 255 chunks, so the padded length cannot wrap.
    std::uint64_t remainingPadded = (size + 511) / 512 * 512;
    std::uint64_t remaining = size;
    std::uint64_t offset = 0;
    using Chunk = SetControllerCommand<WriteDeferredUpdateTrait>;
    heartbeat.beat();
    for (std::uint64_t chunk = 1; chunk <= count; ++chunk) {
        const std::uint64_t imageBytes = std::min<std::uint64_t>(remaining, kChunkSize);
        // chunkLength only feeds the label; every command carries a full kChunkSize buffer. In the
        // example, chunks 1 and 2 show 0x8000, and chunk 3 (1 image byte) shows 0x200, the padded
        // bytes left over.
        const std::uint64_t chunkLength = std::min<std::uint64_t>(remainingPadded, kChunkSize);
        // A fresh, zeroed buffer per chunk: the padding and whatever lies
        // beyond it never carry bytes of the chunk before.
        Chunk::Buffer buffer = Chunk::Buffer::MakeRaw(kChunkSize);
        if (buffer.Get() == nullptr) {
            requestLog("memory allocation failure");
            return false;
        }
        std::memcpy(buffer.Bytes(), data + offset, static_cast<std::size_t>(imageBytes));
        // The low byte of the drive number goes in bits 24-31, the count in bits 16-23 and the
        // 1-based chunk number in bits 8-15. Drive 0x0105, count 3, chunk 2 gives 0x05030200.
        const std::uint32_t word = static_cast<std::uint32_t>(drive & 0xFF) << 24 |
                                   static_cast<std::uint32_t>(count & 0xFF) << 16 |
                                   static_cast<std::uint32_t>(chunk & 0xFF) << 8;
        // The drive number's high byte (0x01 in the example) travels as a separate argument.
        Chunk command(word, static_cast<std::uint8_t>(drive >> 8), 0, buffer);
        const std::string label = "Write Deferred Update (disk " + text + ", chunk " +
                                  decimal(chunk) + " of " + decimal(count) + ", size 0x" +
                                  hexUpper(chunkLength) + ")";
        // A failed chunk ends the download with false. Chunks already written stay written;
        // nothing here undoes them.
        if (!writeBmicCommand(controller, command, label)) {
            return false;
        }
        offset += imageBytes;
        remaining -= imageBytes;
        // The min keeps the padded count from wrapping below zero. After the last chunk it may
        // hold a remainder smaller than 512, which nothing reads.
        remainingPadded -= std::min(remainingPadded, imageBytes);
        // One beat before the first chunk and one after each chunk give count + 1 beats for a
        // complete download.
        heartbeat.beat();
    }
    return true;
}

} // namespace hal
