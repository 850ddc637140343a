/*
 * Reads the controller's online firmware activation (OFA) state with one sense command and turns
 * the answer into controller attributes. It also answers running and pending questions from those
 * published attributes. PublishOFAStatus clears the four OFA attributes and checks the supported
 * and enabled attributes. It then sends the command and hands the answer bytes to PublishAnswer,
 * which maps byte 0 to a status name and adds the percent and delay times that go with that code.
 * IsOFARunning and IsOFAInitiatePending send no command: they read the status under the
 * controller's lock, so they see only what the last publish left.
 */
#include "projects/ZIVOZUDIZO/operations/readofastatus.h"

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMON/synchronization.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace Operations {

namespace {

namespace AC = Interface::ZivozudIzo::ArrayController;
namespace QM = Interface::QUORMod;

using SenseOFAInitiateStatus = SenseOFAClass<SenseControllerCommand<SenseOFAInitiateStatusTrait>,
                                             SenseOFAInitiateStatusTrait, 3>;

// Status codes whose answers carry the delay times in bytes 2 to 5. 251 is also the highest code
// that gets a percent complete.
constexpr std::uint8_t kInitiateDelaying = 251;
constexpr std::uint8_t kInitiatePending = 253;

// Maps answer byte 0 to a status value. Codes 0, 7 to 250 and any other unlisted value become
// UNKNOWN.
const char* StatusName(std::uint8_t code) {
    switch (code) {
    case 1:
        return AC::ATTR_VALUE_OFA_STATUS_FLUSHING;
    case 2:
        return AC::ATTR_VALUE_OFA_STATUS_PAUSING_BKGND;
    case 3:
        return AC::ATTR_VALUE_OFA_STATUS_FINAL_CHECK;
    case 4:
        return AC::ATTR_VALUE_OFA_STATUS_HOST_CALMING;
    case 5:
        return AC::ATTR_VALUE_OFA_STATUS_METADATA_PREP;
    case 6:
        return AC::ATTR_VALUE_OFA_STATUS_RESETTING;
    case 251:
        return AC::ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING;
    case 252:
        return AC::ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_ABORTED;
    case 253:
        return AC::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING;
    case 254:
        return AC::ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_FAILED;
    case 255:
        return AC::ATTR_VALUE_OFA_STATUS_NOT_RUNNING;
    default:
        return AC::ATTR_VALUE_OFA_STATUS_UNKNOWN;
    }
}

void SetStatus(Core::Device& controller, const char* value) {
    controller.SetAttribute(Core::Attribute(AC::ATTR_NAME_OFA_STATUS, Core::AttributeValue(value)));
}

// Little-endian: bytes {0x34, 0x12} give 0x1234.
std::uint16_t Read16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// The published status, read under the controller's tree lock: a flash on
// the pool's worker asks while a re-enumeration may be rewriting it.
bool StatusOf(const Common::shared_ptr<Core::Device>& controller, std::string& status) {
    if (!controller) {
        return false;
    }
    // The lock is held until return, so the presence check and the read see the same attribute.
    const Common::shared_ptr<Core::Device::Mutex> mutex = controller->GetLock();
    Common::Synchronization::ScopedMutexLock<Core::Device::Mutex> lock(*mutex);
    if (!controller->HasAttribute(AC::ATTR_NAME_OFA_STATUS)) {
        return false;
    }
    status = controller->GetAttribute(AC::ATTR_NAME_OFA_STATUS);
    return true;
}

} // namespace

namespace OFAStatusDetail {

void PublishAnswer(Core::Device& controller, const std::uint8_t* answer, std::size_t size) {
    // The delay fields end at byte 5, so an answer under 6 bytes is not decoded at all.
    if (answer == nullptr || size < 6) {
        SetStatus(controller, AC::ATTR_VALUE_OFA_STATUS_UNKNOWN);
        return;
    }
    const std::uint8_t code = answer[0];
    SetStatus(controller, StatusName(code));
    // Every code up to 251 gets byte 1 as its percent, including 0 and the unnamed codes. Codes
    // 252 to 255 get none.
    if (code <= kInitiateDelaying) {
        controller.SetAttribute(Core::Attribute(AC::ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE,
                                                Core::AttributeValue(answer[1])));
    }
    if (code == kInitiateDelaying || code == kInitiatePending) {
        // For example, bytes 4 and 5 of 0x2C and 0x01 give 300.
        std::uint16_t remaining = Read16(answer + 4);
        // A delay that has run out is still shown as pending for a moment.
        if (remaining == 0) {
            remaining = 1;
        }
        // The delay that was set comes from bytes 2 and 3 and is published unchanged, even when it
        // is zero.
        controller.SetAttribute(Core::Attribute(AC::ATTR_NAME_OFA_DELAY_TIME_SET,
                                                Core::AttributeValue(Read16(answer + 2))));
        controller.SetAttribute(Core::Attribute(AC::ATTR_NAME_OFA_DELAY_TIME_REMAINING,
                                                Core::AttributeValue(remaining)));
    }
}

} // namespace OFAStatusDetail

void PublishOFAStatus(Core::Device& controller, Core::OperationReturn& result) {
    // Clearing first keeps an earlier read's percent or delays from surviving a read that
    // publishes fewer of them.
    controller.RemoveAttribute(AC::ATTR_NAME_OFA_STATUS);
    controller.RemoveAttribute(AC::ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE);
    controller.RemoveAttribute(AC::ATTR_NAME_OFA_DELAY_TIME_SET);
    controller.RemoveAttribute(AC::ATTR_NAME_OFA_DELAY_TIME_REMAINING);
    // Without support, the controller keeps none of the four attributes.
    if (!controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_OFA_SUPPORTED)) {
        return;
    }
    if (!controller.IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_OFA_ENABLED)) {
        SetStatus(controller, AC::ATTR_VALUE_OFA_STATUS_NOT_ENABLED);
        return;
    }
    SenseOFAInitiateStatus command;
    command.SetBypassCache(true);
    // The command's outcome is written into `result`, which the caller sees.
    publishCommandStatus(command, &controller, result);
    if (!result.IsSuccess()) {
        // Without a status the flash operations and filters would take the
        // controller for idle; an unread state is treated as running.
        SetStatus(controller, AC::ATTR_VALUE_OFA_STATUS_UNKNOWN);
        return;
    }
    OFAStatusDetail::PublishAnswer(controller, command.dataBuffer.Bytes(),
                                   command.dataBuffer.Size());
}

bool IsOFARunning(Common::shared_ptr<Core::Device> controller) {
    std::string status;
    if (!StatusOf(controller, status)) {
        return false;
    }
    // INITIATE_PENDING, UNKNOWN and the active codes 1 to 6 all count as running.
    return !(status == AC::ATTR_VALUE_OFA_STATUS_NOT_RUNNING ||
             status == AC::ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_FAILED ||
             status == AC::ATTR_VALUE_OFA_STATUS_NOT_ENABLED ||
             status == AC::ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING ||
             status == AC::ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_ABORTED);
}

bool IsOFAInitiatePending(Common::shared_ptr<Core::Device> controller) {
    std::string status;
    if (!StatusOf(controller, status)) {
        return false;
    }
    return status == AC::ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING ||
           status == AC::ATTR_VALUE_OFA_STATUS_INITIATE_PENDING;
}

ReadOFAStatus::ReadOFAStatus() : Core::DeviceOperation(15) {}

ReadOFAStatus::~ReadOFAStatus() = default;

// Returns what PublishOFAStatus left in `result`. That is success when no command was sent or the
// command succeeded.
Core::OperationReturn ReadOFAStatus::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    PublishOFAStatus(device, result);
    return result;
}

std::string ReadOFAStatus::GetOperationName() {
    return AC::OPERATION_READ_CONTROLLER_OFA_STATUS;
}

int ReadOFAStatus::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> ReadOFAStatus::pFilterImpl() {
    class ReadOFAStatusFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn result;
            // A null device is treated the same as a controller without OFA support.
            if (!device || !device->IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_OFA_SUPPORTED)) {
                result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
                result.SetUnavailableReasonComment("OFA Not supported on this controller");
            } else if (!device->IsAttributeTrue(AC::ATTR_NAME_CONTROLLER_OFA_ENABLED)) {
                result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
                result.SetUnavailableReasonComment(
                    "OFA supported but not Enabled on this controller");
            }
            // An enabled controller gets a default result with no unavailable reason set.
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadOFAStatusFilter());
}

} // namespace Operations
