/*
 * Writes array controller firmware in one of two ways, chosen by the cmd argument. The simple
 * flash takes an image from a file or from a memory buffer and sends it in fixed-size
 * CollectBuffer segments. It optionally runs a hardware security check and then issues the flash
 * command. The whole transfer is bracketed by a pause of background activity and a free of the
 * collected buffer, and a resume at the end. The online firmware activation (OFA) commands are
 * validate, initiate, abort and soft reset. Validate, initiate and soft reset decode a status byte
 * and a bit field of refusal reasons from the controller's answer. visit refuses most commands
 * while an activation is running or pending. GetCapabilities offers only the commands that the
 * same OFA state allows.
 */
#include "projects/RUVADEZO/operations/writeflasharraycontrollerfirmware.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/FileStream.h"
#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/driveflashsupport.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"
#include "projects/ZIVOZUDIZO/operations/readofastatus.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace RC = Interface::RuvadEzo::ArrayController;

using PauseBackgroundActivity = NoTransferControllerCommand<PauseBackgroundActivityTrait>;
using ResumeBackgroundActivity = NoTransferControllerCommand<ResumeBackgroundActivityTrait>;
using FreeCollectedBuffer = NoTransferControllerCommand<FreeCollectedBufferTrait>;
using CollectBuffer = SetControllerCommand<CollectBufferTrait>;
using HardwareSecurityUpdateCommand = SenseControllerCommand<HardwareSecurityUpdateTrait>;
using FlashControllerFirmware = NoTransferControllerCommand<FlashControllerFirmwareTrait>;
using SenseOFAValidate =
    SenseOFAClass<SenseControllerCommand<SenseOFAValidateTrait>, SenseOFAValidateTrait, 1>;
// The abort hands its buffer over and gets the controller's answer back in
// it, so that a refused abort can say why.
class SetOFAAbortWithAnswer : public SetOFAStep<SetOFAAbortTrait, 4, BmicCommand::KindInOut> {};

// SegmentCount divides by this size with a shift by 14, so the two must change together.
constexpr std::uint32_t kSegmentSize = 0x4000;
// The segment index and the segment count each travel as 16 bits in the CollectBuffer command
// word, so no image may need more segments than this.
constexpr std::uint32_t kMaxSegments = 0xFFFF;
// This timeout is applied only to a plain flash from a memory buffer; a plain flash from a file
// keeps the command's own default timeout.
constexpr std::uint32_t kFlashTimeoutSeconds = 60;
// OFAInitiate zeroes this many bytes of its command buffer before writing the delay into the first
// two.
constexpr std::size_t kOFABufferSize = 16;

// The controller as a shared pointer for the OFA state tests; a copy when it
// is not in a tree, so that a detached controller is still judged by its
// own status.
Common::shared_ptr<Core::Device> Shared(Schema::ArrayController& controller) {
    Common::shared_ptr<Core::Device> self = controller.GetSharedThis();
    return self ? self : controller.Clone();
}

template <class Target>
void Publish(Target& result, const char* name, const Core::AttributeValue& value) {
    result.SetAttribute(Core::Attribute(name, value));
}

// This replaces the whole result, so any attributes published into it earlier are dropped and only
// the new status and reason remain.
void Fail(Core::OperationReturn& result, const char* status, const char* reason) {
    result = Core::OperationReturn(status);
    Publish(result, QM::ATTR_NAME_OPERATION_FAILURE_REASON, Core::AttributeValue(reason));
}

void RefuseOFARunning(Core::OperationReturn& result) {
    Fail(result, QM::ATTR_VALUE_STATUS_FAILED, RC::ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING);
}

// The sum is taken in 64 bits so that sizes near 0xFFFFFFFF do not wrap. Examples: 0 gives 0,
// 0x4000 gives 1, 0x4001 gives 2, and 0xFFFFFFFF gives 0x40000, which is above kMaxSegments and is
// refused.
std::uint32_t SegmentCount(std::uint32_t size) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(size) + kSegmentSize - 1) >> 14);
}

// Answer bits of a refused activation request, in publishing order.
struct ReasonBit {
    std::size_t byte;
    std::uint8_t mask;
    const char* value;
};
const ReasonBit kReasonBits[] = {
    {1, 0x01, QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_NOT_ENABLED},
    {1, 0x02, QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_UNSUPPORTED_PHYSICAL_CONFIG},
    {1, 0x04, QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_UNSUPPORTED_LOGICAL_CONFIG},
    {1, 0x08, QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_UNSUPPORTED_FEATURE},
    {1, 0x10, QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_PROHIBITED_CONTROLLER_STATE},
    {1, 0x20, QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_UNINTERRUPTIBLE_PROCESS},
    {1, 0x40, QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_INCOMPATIBLE_HEADER_VERSION},
    {1, 0x80, QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_COMPONENT_REQUIRES_REBOOT},
    {2, 0x01, QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_INCOMPATIBLE},
    {2, 0x02, QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_UNDEFINED},
    {2, 0x04, QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_RUNNING},
    {2, 0x08, QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_FAILED_INIT},
    {2, 0x10, QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_NOT_CAPABLE},
    {2, 0x20, QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_INVALID_HEADER},
};

// After a sent validate, initiate or soft reset: the reasons of a refusal,
// and the refusal as a failure.
void DecodeActivationAnswer(const std::uint8_t* answer, Core::OperationReturn& result) {
    // The reasons come first and then the status attribute; the result is not replaced, so
    // attributes already in it remain.
    PublishValidateFailureReasons(answer, result);
    if (answer[0] != 0) {
        Publish(result, QM::ATTR_NAME_STATUS, Core::AttributeValue(QM::ATTR_VALUE_STATUS_FAILURE));
    }
}

} // namespace

// On success, data takes ownership of a new[] buffer that the caller must delete[], and size is
// set. On any failure, data and size are left unchanged and result is replaced with a file read
// error carrying errno.
void ReadFirmwareFile(const std::string& path, std::uint32_t& size, std::uint8_t*& data,
                      Core::OperationReturn& result) {
    // errno is cleared so that the errno published below belongs to this attempt and not to an
    // earlier call.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // The length stays -1 when the open or the seek fails, so neither failure ever reaches the
    // read.
    std::int64_t length = -1;
    // Measured in 64 bits in both builds: a file of 4 GiB and 100 bytes is
    // refused below, never read as its first 100 bytes.
    if (file != nullptr && platform::seekStream(file, 0, SEEK_END)) {
        length = platform::tellStream(file);
    }
    std::uint8_t* buffer = nullptr;
    bool whole = false;
    // An empty file (length 0) is refused like a missing one, as is any length above the largest
    // 32-bit signed value.
    if (file != nullptr && length > 0 && length <= std::numeric_limits<std::int32_t>::max() &&
        std::fseek(file, 0, SEEK_SET) == 0) {
        buffer = new std::uint8_t[static_cast<std::size_t>(length)];
        // A read that comes back short (the file shrank, or the medium
        // failed) would leave a cut image: it is a read error.
        whole = std::fread(buffer, 1, static_cast<std::size_t>(length), file) ==
                static_cast<std::size_t>(length);
    }
    // errno is captured before fclose, so a failure while closing cannot replace the cause of the
    // read error.
    const int error = errno;
    if (file != nullptr) {
        std::fclose(file);
    }
    if (!whole) {
        delete[] buffer;
        result = Core::OperationReturn(QM::ATTR_VALUE_STATUS_FAILURE);
        Publish(result, QM::ATTR_NAME_OPERATION_FAILURE_REASON,
                Core::AttributeValue(QM::ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_READ_ERROR));
        Publish(result, QM::ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO, Core::AttributeValue(error));
        return;
    }
    data = buffer;
    size = static_cast<std::uint32_t>(length);
}

// Only the first missing condition is reported, in this order: OFA not supported, then OFA not
// enabled. On success, result is left untouched.
bool CheckOFAAvailable(Schema::ArrayController& controller, Core::OperationReturn& result) {
    const char* reason = nullptr;
    if (!controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_OFA_SUPPORTED)) {
        reason = QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_NOT_SUPPORTED;
    } else if (!controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_OFA_ENABLED)) {
        reason = QM::ATTR_VALUE_VALIDATE_FAILURE_REASON_DRIVER_NOT_LOADED;
    } else {
        return true;
    }
    Core::AttributeValue::List reasons;
    reasons.push_back(Core::AttributeValue(std::string(reason)));
    Publish(result, QM::ATTR_NAME_VALIDATE_FAILURE_REASON, Core::AttributeValue(reasons));
    return false;
}

// A zero status byte means no refusal and publishes nothing. Otherwise the reasons are listed in
// table order, byte 1 bits first and then byte 2 bits.
void PublishValidateFailureReasons(const std::uint8_t* answer, Core::OperationReturn& result) {
    if (answer[0] == 0) {
        return;
    }
    Core::AttributeValue::List reasons;
    for (const ReasonBit& bit : kReasonBits) {
        if ((answer[bit.byte] & bit.mask) != 0) {
            reasons.push_back(Core::AttributeValue(std::string(bit.value)));
        }
    }
    Core::AttributePublisher::PublishNonEmpty(
        result,
        Core::Attribute(QM::ATTR_NAME_VALIDATE_FAILURE_REASON, Core::AttributeValue(reasons)),
        true);
}

WriteFlashArrayControllerFirmware::WriteFlashArrayControllerFirmware() : Core::DeviceOperation(7) {}

WriteFlashArrayControllerFirmware::~WriteFlashArrayControllerFirmware() = default;

Core::OperationReturn
WriteFlashArrayControllerFirmware::visit(Schema::ArrayController& controller) {
    // The running and pending flags are read once from the controller's current attributes and
    // drive the refusal below.
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    Common::shared_ptr<Core::Device> shared = Shared(controller);
    const bool running = IsOFARunning(shared);
    const bool pending = IsOFAInitiatePending(shared);
    const std::string cmd = HasArgument(RC::ATTR_NAME_CMD) ? GetArgument(RC::ATTR_NAME_CMD) : "";
    // A missing or empty cmd argument means a simple flash.
    const bool simple = cmd.empty() || cmd == RC::ATTR_VALUE_CMD_SIMPLE_FLASH;
    // While an activation is running or pending, simple flash, initiate and soft reset are
    // refused. Validate is refused only while one is running, so it may still check a pending
    // activation. Abort is never refused here, and neither is an unknown cmd, which falls through
    // to the invalid-argument branch.
    if ((running || pending) && (simple || cmd == RC::ATTR_VALUE_CMD_OFA_INITIATE ||
                                 cmd == RC::ATTR_VALUE_CMD_OFA_SOFT_RESET ||
                                 (cmd == RC::ATTR_VALUE_CMD_OFA_VALIDATE && running))) {
        RefuseOFARunning(result);
        return result;
    }
    if (simple) {
        SimpleFlash(controller, result);
    } else if (cmd == RC::ATTR_VALUE_CMD_OFA_VALIDATE) {
        OFAValidate(controller, result);
    } else if (cmd == RC::ATTR_VALUE_CMD_OFA_INITIATE) {
        OFAInitiate(controller, result);
    } else if (cmd == RC::ATTR_VALUE_CMD_OFA_ABORT) {
        OFAAbort(controller, result);
    } else if (cmd == RC::ATTR_VALUE_CMD_OFA_SOFT_RESET) {
        OFASoftReset(controller, result);
    } else {
        // A command this operation does not know is not a success.
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, RC::ATTR_NAME_CMD, result);
    }
    return result;
}

void WriteFlashArrayControllerFirmware::SendSegments(Schema::ArrayController& controller,
                                                     const std::uint8_t* image, std::uint32_t size,
                                                     bool log, Core::OperationReturn& result) {
    // n must already be within kMaxSegments; both callers refuse larger images before calling.
    const std::uint32_t n = SegmentCount(size);
    std::uint32_t remaining = size;
    const std::uint8_t* source = image;
    // The loop stops at the first failed transfer, because ExecuteCommand leaves result
    // unsuccessful, and any later segments are not sent. Segment numbers start at 1.
    for (std::uint32_t i = 1; result.IsSuccess() && i <= n && remaining != 0; ++i) {
        // Every segment is full size except possibly the last. Example: size 0x4001 sends one
        // segment of 0x4000 bytes and then one of 1 byte.
        const std::uint32_t s = remaining < kSegmentSize ? remaining : kSegmentSize;
        CollectBuffer::Buffer segment = CollectBuffer::Buffer::MakeRaw(s);
        std::memcpy(segment.Bytes(), source, s);
        // The bytes, from low to high, are: low byte of i, low byte of n, high byte of i, high
        // byte of n. Example: i = 0x0102, n = 0x0203 gives 0x02010302.
        const std::uint32_t word =
            (i & 0xFF) | (n & 0xFF) << 8 | (i >> 8 & 0xFF) << 16 | (n >> 8 & 0xFF) << 24;
        CollectBuffer command(word, 0, 0, segment);
        ExecuteCommand(command, &controller, result);
        if (log) {
            Common::DebugLog::Printf(2, "Firmware segment (%u B) %u/%u %s", s, i, n,
                                     result.IsSuccess() ? "transferred" : "failed to transfer");
        }
        source += s;
        remaining -= s;
    }
}

void WriteFlashArrayControllerFirmware::Flash(Schema::ArrayController& controller,
                                              bool timeoutOnPlainFlash,
                                              Core::OperationReturn& result) {
    // With TOFU enabled, the command takes a different parameter and never gets the explicit
    // timeout.
    const bool tofu = IsArgumentValue(RC::ATTR_NAME_TOFU, RC::ATTR_VALUE_TOFU_ENABLE);
    FlashControllerFirmware command(tofu ? 2 : 0);
    if (!tofu && timeoutOnPlainFlash) {
        command.SetTimeout(kFlashTimeoutSeconds);
    }
    ExecuteCommand(command, &controller, result);
}

void WriteFlashArrayControllerFirmware::HardwareSecurityUpdate(Schema::ArrayController& controller,
                                                               Core::OperationReturn& result) {
    HardwareSecurityUpdateCommand command;
    // A failed command, or an answer shorter than two bytes, leaves result as ExecuteCommand set
    // it.
    if (!ExecuteCommand(command, &controller, result) || command.dataBuffer.Size() < 2) {
        return;
    }
    const std::uint8_t* answer = command.dataBuffer.Bytes();
    // Only the named answer patterns fail the flash; any other answer leaves result successful,
    // and the flash goes ahead.
    if (answer[0] == 1 && answer[1] == 1) {
        Fail(result, QM::ATTR_VALUE_STATUS_FAILURE,
             QM::ATTR_VALUE_OPERATION_FAILURE_REASON_SECURE_UPDATE_WITH_CACHE_ENABLED);
    } else if (answer[0] == 2) {
        Fail(result, QM::ATTR_VALUE_STATUS_FAILURE,
             QM::ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_FIRMWARE);
    }
}

void WriteFlashArrayControllerFirmware::SimpleFlash(Schema::ArrayController& controller,
                                                    Core::OperationReturn& result) {
    // The buffer path takes precedence only when both buffer arguments are present; with just one
    // of them, the file path is used.
    if (HasArgument(RC::ATTR_NAME_BUFFER_ADDRESS) && HasArgument(RC::ATTR_NAME_BUFFER_SIZE)) {
        result = SimpleFlashFromBuffer(controller);
        return;
    }
    if (!HasArgument(RC::ATTR_NAME_FIRMWARE_FILE_NAME)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
                              RC::ATTR_NAME_FIRMWARE_FILE_NAME, result);
        return;
    }
    std::uint32_t size = 0;
    std::uint8_t* image = nullptr;
    // ReadFirmwareFile replaces result on failure, so IsSuccess is the only signal checked here.
    ReadFirmwareFile(GetArgument(RC::ATTR_NAME_FIRMWARE_FILE_NAME), size, image, result);
    if (!result.IsSuccess()) {
        return;
    }
    // An image too long for the 16-bit segment counter would be flashed
    // cut: it is not sent at all.
    if (SegmentCount(size) > kMaxSegments) {
        // From this point on, the image buffer is owned here and is freed on every path.
        delete[] image;
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
                              RC::ATTR_NAME_FIRMWARE_FILE_NAME, result);
        return;
    }
    // The pause and both frees are sent on the BMIC device directly, and their outcomes never
    // enter result, so a refused pause does not stop the transfer.
    BMICDevice& device = controller;
    PauseBackgroundActivity pause;
    pause.Execute(device);
    FreeCollectedBuffer freeBefore;
    freeBefore.Execute(device);
    // Logging is off for the file path and on for the buffer path.
    SendSegments(controller, image, size, false, result);
    if (result.IsSuccess() &&
        controller.IsAttributeTrue(AC::ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED)) {
        HardwareSecurityUpdate(controller, result);
    }
    if (result.IsSuccess()) {
        Flash(controller, false, result);
    }
    // The free and the resume run whether or not the transfer, security check or flash failed, so
    // the controller is never left paused by this path.
    FreeCollectedBuffer freeAfter;
    freeAfter.Execute(device);
    ResumeBackgroundActivity resume;
    resume.Execute(device);
    delete[] image;
}

Core::OperationReturn
WriteFlashArrayControllerFirmware::SimpleFlashFromBuffer(Schema::ArrayController& controller) {
    // This builds its own result, which SimpleFlash assigns over the one visit passed in.
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    Common::shared_ptr<Core::Device> shared = Shared(controller);
    // The OFA check is repeated here independently of visit's check, so the buffer path refuses
    // during an activation even when reached without visit's check.
    if (IsOFAInitiatePending(shared) || IsOFARunning(shared)) {
        RefuseOFARunning(result);
        return result;
    }
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    // A null address, an empty image or one beyond the 16-bit segment
    // counter is refused before anything is sent: the counter would wrap
    // and part of the image would be flashed.
    if (!DriveFlash::ParseDecimal(GetArgument(RC::ATTR_NAME_BUFFER_ADDRESS),
                                  std::numeric_limits<std::uintptr_t>::max(), address) ||
        address == 0) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, RC::ATTR_NAME_BUFFER_ADDRESS,
                              result);
        return result;
    }
    if (!DriveFlash::ParseDecimal(GetArgument(RC::ATTR_NAME_BUFFER_SIZE), 0xFFFFFFFFu, size) ||
        size == 0 || SegmentCount(static_cast<std::uint32_t>(size)) > kMaxSegments) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, RC::ATTR_NAME_BUFFER_SIZE,
                              result);
        return result;
    }
    // The parsed address is used directly as a pointer in this process. SendSegments reads size
    // bytes starting there.
    const std::uint8_t* image =
        reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
    BMICDevice& device = controller;
    PauseBackgroundActivity pause;
    pause.Execute(device);
    FreeCollectedBuffer freeBefore;
    freeBefore.Execute(device);
    // Unlike the file path, this path logs each segment, and the plain flash gets the explicit
    // timeout.
    SendSegments(controller, image, static_cast<std::uint32_t>(size), true, result);
    if (result.IsSuccess() &&
        controller.IsAttributeTrue(AC::ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED)) {
        HardwareSecurityUpdate(controller, result);
    }
    if (result.IsSuccess()) {
        Flash(controller, true, result);
    }
    ResumeBackgroundActivity resume;
    resume.Execute(device);
    return result;
}

void WriteFlashArrayControllerFirmware::OFAValidate(Schema::ArrayController& controller,
                                                    Core::OperationReturn& result) {
    // When OFA is unavailable, the reason list from CheckOFAAvailable is joined by a failure
    // status, and no command is sent.
    if (!CheckOFAAvailable(controller, result)) {
        Publish(result, QM::ATTR_NAME_STATUS, Core::AttributeValue(QM::ATTR_VALUE_STATUS_FAILURE));
        return;
    }
    SenseOFAValidate command;
    // Three bytes are needed because the answer is read at byte 0 for the status and at bytes 1
    // and 2 for the reasons; a shorter answer publishes nothing more.
    if (ExecuteCommand(command, &controller, result) && command.dataBuffer.Size() >= 3) {
        DecodeActivationAnswer(command.dataBuffer.Bytes(), result);
    }
}

void WriteFlashArrayControllerFirmware::OFAInitiate(Schema::ArrayController& controller,
                                                    Core::OperationReturn& result) {
    if (!CheckOFAAvailable(controller, result)) {
        Publish(result, QM::ATTR_NAME_STATUS, Core::AttributeValue(QM::ATTR_VALUE_STATUS_FAILURE));
        return;
    }
    std::uint32_t delay = 0;
    if (HasArgument(RC::ATTR_NAME_OFA_INITIATE_DELAY)) {
        // A longer delay than the field holds waits as long as it can; a
        // text that is no number is refused rather than read as no delay.
        std::uint64_t parsed = 0;
        if (!DriveFlash::ParseDecimal(GetArgument(RC::ATTR_NAME_OFA_INITIATE_DELAY),
                                      std::numeric_limits<std::uint64_t>::max(), parsed)) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
                                  RC::ATTR_NAME_OFA_INITIATE_DELAY, result);
            return;
        }
        // Example: a delay of 70000 is sent as 65535, and 300 is sent unchanged. Without the
        // argument, the delay is 0.
        delay = parsed < 0xFFFF ? static_cast<std::uint32_t>(parsed) : 0xFFFF;
    }
    SetOFAInitiate command;
    std::uint8_t* out = command.dataBuffer.Bytes();
    // The buffer is zeroed first so that every byte after the delay is sent as 0.
    std::memset(out, 0, kOFABufferSize);
    // The delay is written low byte first. Example: 300 (0x012C) becomes out[0] = 0x2C and out[1]
    // = 0x01.
    out[0] = static_cast<std::uint8_t>(delay & 0xFF);
    out[1] = static_cast<std::uint8_t>(delay >> 8);
    if (ExecuteCommand(command, &controller, result)) {
        DecodeActivationAnswer(command.dataBuffer.Bytes(), result);
    }
}

// Abort skips CheckOFAAvailable, and visit never refuses it, so it is always sent.
void WriteFlashArrayControllerFirmware::OFAAbort(Schema::ArrayController& controller,
                                                 Core::OperationReturn& result) {
    SetOFAAbortWithAnswer command;
    if (!ExecuteCommand(command, &controller, result)) {
        return;
    }
    const std::uint8_t* answer = command.dataBuffer.Bytes();
    // A zero first answer byte means the abort was accepted.
    if (answer[0] == 0) {
        return;
    }
    Publish(result, QM::ATTR_NAME_STATUS, Core::AttributeValue(QM::ATTR_VALUE_STATUS_FAILURE));
    const char* reason = nullptr;
    // The second answer byte picks one of three named reasons. Any other value still fails the
    // abort but publishes no abort reason.
    switch (answer[1]) {
    case 1:
        reason = QM::ATTR_VALUE_ABORT_FAILURE_REASON_OFA_NOT_ENABLED;
        break;
    case 2:
        reason = QM::ATTR_VALUE_ABORT_FAILURE_REASON_OFA_NOT_RUNNING;
        break;
    case 3:
        reason = QM::ATTR_VALUE_ABORT_FAILURE_REASON_CANNOT_ABORT;
        break;
    default:
        break;
    }
    if (reason != nullptr) {
        Publish(result, QM::ATTR_NAME_ABORT_FAILURE_REASON, Core::AttributeValue(reason));
    }
}

void WriteFlashArrayControllerFirmware::OFASoftReset(Schema::ArrayController& controller,
                                                     Core::OperationReturn& result) {
    if (!CheckOFAAvailable(controller, result)) {
        Publish(result, QM::ATTR_NAME_STATUS, Core::AttributeValue(QM::ATTR_VALUE_STATUS_FAILURE));
        return;
    }
    // Soft reset needs its own support attribute on top of OFA being available. Without it, Fail
    // replaces result with a FAILED status and the not-supported reason.
    if (!controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED)) {
        Fail(result, QM::ATTR_VALUE_STATUS_FAILED,
             QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED);
        return;
    }
    SetOFASoftReset command;
    if (ExecuteCommand(command, &controller, result)) {
        DecodeActivationAnswer(command.dataBuffer.Bytes(), result);
    }
}

Common::shared_ptr<Core::Capability>
WriteFlashArrayControllerFirmware::GetCapabilities(Common::shared_ptr<Core::Device> device) {
    using Node = Common::shared_ptr<Core::Capability>;
    Node root(new Core::Capability());
    // A null device gets an empty capability tree.
    if (!device) {
        return root;
    }
    const auto makeClass = [](const char* name, const char* type, const char* range) {
        return Node(new CapabilityClass(Core::AttributeValue(name), Core::AttributeValue(type),
                                        Core::AttributeValue(QM::ATTR_VALUE_CARDINALITY_SINGLE),
                                        Core::AttributeValue(QM::ATTR_VALUE_ACTION_ABSOLUTE),
                                        Core::AttributeValue(range)));
    };
    const auto makeInstance = [](const Core::AttributeValue& value, bool isDefault,
                                 bool isCurrent) {
        return Node(new CapabilityInstance(value, isDefault, isCurrent));
    };
    const bool running = IsOFARunning(device);
    const bool pending = IsOFAInitiatePending(device);

    // The size class is nested under the address's "0" instance, so a buffer size is offered only
    // together with a buffer address. This matches SimpleFlash, which uses the buffer only when
    // both are given.
    Node address = makeClass(RC::ATTR_NAME_BUFFER_ADDRESS, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                             QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    Node addressValue = makeInstance(Core::AttributeValue("0"), false, false);
    Node size = makeClass(RC::ATTR_NAME_BUFFER_SIZE, QM::ATTR_VALUE_INSTANCE_TYPE_NUMERIC,
                          QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    Publish(*size, QM::ATTR_NAME_MAXIMUM_VALUE, Core::AttributeValue("4294967295"));
    size->AddCapability(makeInstance(Core::AttributeValue("0"), false, false));
    addressValue->AddCapability(size);
    address->AddCapability(addressValue);

    Node file = makeClass(RC::ATTR_NAME_FIRMWARE_FILE_NAME, QM::ATTR_VALUE_INSTANCE_TYPE_FILE,
                          QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
    file->AddCapability(makeInstance(Core::AttributeValue(""), true, false));
    // While an activation is running, neither the buffer nor the file is offered at the root. The
    // same address and file nodes are also added under the simple flash instance, so one node
    // appears in two places.
    if (!running) {
        root->AddCapability(address);
        root->AddCapability(file);
    }
    // TOFU is offered only for the RVM_SKERLAN firmware family with TOFU support. Disable is both
    // the default and the current instance, matching Flash, where anything but ENABLE means no
    // TOFU.
    if (device->HasAttributeValue(AC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                  AC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_RVM_SKERLAN) &&
        device->IsAttributeTrue(AC::ATTR_NAME_IS_TOFU_SUPPORTED)) {
        Node tofu = makeClass(RC::ATTR_NAME_TOFU, QM::ATTR_VALUE_INSTANCE_TYPE_STRING,
                              QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
        tofu->AddCapability(
            makeInstance(Core::AttributeValue(RC::ATTR_VALUE_TOFU_ENABLE), false, false));
        tofu->AddCapability(
            makeInstance(Core::AttributeValue(RC::ATTR_VALUE_TOFU_DISABLE), true, true));
        root->AddCapability(tofu);
    }

    Node cmd = makeClass(RC::ATTR_NAME_CMD, QM::ATTR_VALUE_INSTANCE_TYPE_STRING,
                         QM::ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    const auto simpleFlash = [&] {
        Node simple =
            makeInstance(Core::AttributeValue(RC::ATTR_VALUE_CMD_SIMPLE_FLASH), true, false);
        simple->AddCapability(file);
        simple->AddCapability(address);
        return simple;
    };
    // When OFA is supported and enabled, the commands offered follow the state, mirroring visit's
    // refusals. Abort is offered only while an activation is pending, and validate only when none
    // is running. Simple flash, initiate and soft reset are offered only when none is running or
    // pending. If an activation is running and none is pending, cmd ends up with no instances.
    if (device->IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_OFA_SUPPORTED) &&
        device->IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_OFA_ENABLED)) {
        if (pending) {
            cmd->AddCapability(
                makeInstance(Core::AttributeValue(RC::ATTR_VALUE_CMD_OFA_ABORT), false, false));
        }
        if (!running) {
            cmd->AddCapability(
                makeInstance(Core::AttributeValue(RC::ATTR_VALUE_CMD_OFA_VALIDATE), false, false));
        }
        if (!running && !pending) {
            cmd->AddCapability(simpleFlash());
            Node initiate =
                makeInstance(Core::AttributeValue(RC::ATTR_VALUE_CMD_OFA_INITIATE), false, false);
            Node delay =
                makeClass(RC::ATTR_NAME_OFA_INITIATE_DELAY, QM::ATTR_VALUE_INSTANCE_TYPE_BLOCK,
                          QM::ATTR_VALUE_INSTANCE_RANGE_OPEN);
            // Delay runs from 0 to 65535 with 0 as the default; OFAInitiate caps larger values at
            // 65535 instead of refusing them.
            Publish(*delay, QM::ATTR_NAME_MAXIMUM_VALUE, Core::AttributeValue(65535));
            Publish(*delay, QM::ATTR_NAME_MINIMUM_VALUE, Core::AttributeValue(0));
            delay->AddCapability(makeInstance(Core::AttributeValue(0), true, false));
            initiate->AddCapability(delay);
            cmd->AddCapability(initiate);
            if (device->IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED)) {
                cmd->AddCapability(makeInstance(
                    Core::AttributeValue(RC::ATTR_VALUE_CMD_OFA_SOFT_RESET), false, false));
            }
        }
    } else {
        // Without OFA support or without OFA enabled, simple flash is the only command offered.
        cmd->AddCapability(simpleFlash());
    }
    root->AddCapability(cmd);
    return root;
}

std::string WriteFlashArrayControllerFirmware::GetOperationName() {
    return RC::OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE;
}

int WriteFlashArrayControllerFirmware::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashArrayControllerFirmware::pFilterImpl() {
    class WriteFlashArrayControllerFirmwareFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn result;
            // A null device, or any device that is not an array controller, is not applicable. A
            // controller whose encryption firmware is locked gets its own unavailable reason. Any
            // other controller passes.
            if (!device || !device->HasAttributeValue(QM::ATTR_NAME_TYPE,
                                                      AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
                result.SetUnavailableReason(
                    QM::ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE);
            } else if (device->HasAttributeValue(AC::ATTR_NAME_ENCRYPTION_FW_LOCKED,
                                                 AC::ATTR_VALUE_ENCRYPTION_FW_LOCKED_TRUE)) {
                result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_FW_LOCKED);
            }
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteFlashArrayControllerFirmwareFilter());
}

} // namespace Operations
