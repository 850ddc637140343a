/*
 * Implements the pass-through operation that sends one SMP request through an expander and
 * publishes only whether the send succeeded. The caller may pass a raw SMP request record or a
 * ready SMPCommand object. The record is copied into a private command, and only the answer's
 * header fields and status are copied back; the object is sent in place. The record wins when both
 * are present. The filter refuses any device that is not a SCSIDevice supporting SMP.
 */
#include "projects/ZIVOZUDIZO/operations/sendsmpcommand.h"

#include <cstring>

#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/passthroughcommand.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace PT = Interface::PassThru;

// Sends a copy of the caller's 48-byte SMP request record.
class PrivateSMPCommand : public SMPCommand {
public:
    explicit PrivateSMPCommand(const Interface::SysMod::Command::SMPRequest& record) {
        // The whole record is copied, so the request frame goes out as the caller built it.
        std::memcpy(&smpRequest, &record, sizeof smpRequest);
    }
    // The response's frame type, function, function result and length byte,
    // and the status word that tells the caller why a send failed.
    void CopyAnswerTo(Interface::SysMod::Command::SMPRequest& record) const {
        // Only these five fields go back; everything else in the caller's record stays as the
        // caller wrote it.
        record.frameType = smpRequest.frameType;
        record.function = smpRequest.function;
        record.functionResult = smpRequest.functionResult;
        record.responseByte3 = smpRequest.responseByte3;
        record.lowLevelStatus = smpRequest.lowLevelStatus;
    }
};

void PublishStatus(Core::OperationReturn& result, bool sent) {
    Core::AttributePublisher::PublishNonEmpty(
        result,
        Core::Attribute(QM::ATTR_NAME_STATUS,
                        Core::AttributeValue(sent ? QM::ATTR_VALUE_STATUS_SUCCESS
                                                  : QM::ATTR_VALUE_STATUS_FAILURE)),
        false);
}

} // namespace

SendSMPCommand::SendSMPCommand() : Core::DeviceOperation(0) {}

SendSMPCommand::~SendSMPCommand() = default;

Core::OperationReturn SendSMPCommand::visit(Schema::Expander& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    SCSIDevice& scsi = device;
    // The record argument is checked first, and a command argument beside it is ignored. Having
    // neither gives ARGUMENT_MISSING; a null pointer gives ARGUMENT_INVALID.
    if (HasArgument(PT::ATTR_NAME_SMP_REQUEST)) {
        auto* record = PassThrough::PointerArgument<Interface::SysMod::Command::SMPRequest>(
            *this, PT::ATTR_NAME_SMP_REQUEST);
        if (record == nullptr) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, PT::ATTR_NAME_SMP_REQUEST,
                                  result);
            return result;
        }
        PrivateSMPCommand command(*record);
        const bool sent = command.Execute(scsi);
        // Copied back whether or not the send succeeded, so the caller always sees the low-level
        // status.
        command.CopyAnswerTo(*record);
        PublishStatus(result, sent);
        return result;
    }
    if (!HasArgument(PT::ATTR_NAME_SMP_COMMAND)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, PT::ATTR_NAME_SMP_COMMAND,
                              result);
        return result;
    }
    SMPCommand* command =
        PassThrough::PointerArgument<SMPCommand>(*this, PT::ATTR_NAME_SMP_COMMAND);
    if (command != nullptr) {
        // The caller's command is sent without a copy, and only its success is published.
        PublishStatus(result, command->Execute(scsi));
    } else {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, PT::ATTR_NAME_SMP_COMMAND,
                              result);
    }
    return result;
}

std::string SendSMPCommand::GetOperationName() {
    return Interface::PassThru::OPERATION_SEND_SMP_COMMAND;
}

int SendSMPCommand::GetCategory() {
    return CATEGORY_READ;
}

Common::shared_ptr<Core::Filter> SendSMPCommand::pFilterImpl() {
    class SendSMPCommandFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn result = PassThrough::ControllerActivationFilter(device);
            // Whatever the activation test found, a device that cannot carry
            // SMP is refused as such.
            SCSIDevice* scsi = dynamic_cast<SCSIDevice*>(device.get());
            if (scsi == nullptr || !scsi->SupportsSMP()) {
                result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
            }
            // An SMP-capable SCSI device keeps the activation test's result as it was.
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new SendSMPCommandFilter());
}

} // namespace Operations
