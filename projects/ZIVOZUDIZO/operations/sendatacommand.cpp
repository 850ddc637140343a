/*
 * Implements the pass-through operation that sends one ATA command to an ATA device and publishes
 * whether the send worked, along with the returned registers. The caller passes either a pointer
 * to a raw ATA request record or a pointer to a ready ATACommand. The record is copied into a
 * private command and copied back after the send; the ATACommand is sent as it is. The record wins
 * when both are given. The filter offers the operation only on physical drives using the SATA
 * protocol, and only after the controller activation test passes.
 */
#include "projects/ZIVOZUDIZO/operations/sendatacommand.h"

#include <cstring>

#include "projects/COMMANDMOD/core/atacmds.h"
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
namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace NR = Interface::ZivozudIzo::NonRavelinPhysicalDrive;

// DOWNLOAD MICROCODE and DOWNLOAD MICROCODE DMA.
bool IsFirmwareDownload(std::uint8_t command) {
    return command == 0x92 || command == 0x93;
}

// Sends a copy of the caller's 80-byte ATA request record. The copy, with
// what the drive returned, goes back into the caller's record after the
// send, a failed one included, so that the caller's record always shows how
// the command ended.
class PrivateATACommand : public ATACommand {
public:
    explicit PrivateATACommand(Interface::SysMod::Command::ATARequest& record)
        : ATACommand(), caller(record) {
        // The whole record, task file included, is copied, so the command sends exactly what the
        // caller built.
        std::memcpy(&ataRequest, &caller, sizeof ataRequest);
        // A microcode piece is saved, and the last one activated, before the
        // drive answers: the OS layer's one-second default would end it
        // early and report a drive still at work as failed.
        if (IsFirmwareDownload(ataRequest.currentTaskFile[AtaTaskFile::kCommand])) {
            // All other commands keep the default timeout.
            SetTimeout(kFirmwareCommandTimeout);
        }
    }
    // Copying back after the send lets the caller read the drive's answer in its own record.
    void PostProcess() override { WriteBack(); }
    void WriteBack() { std::memcpy(&caller, &ataRequest, sizeof ataRequest); }

private:
    Interface::SysMod::Command::ATARequest& caller;
};

void AtaCommandPublish(Core::OperationReturn& result, const char* name, const std::string& text) {
    Core::AttributePublisher::PublishNonEmpty(
        result, Core::Attribute(name, Core::AttributeValue(text)), false);
}

// Executes the command; the status says only whether the send succeeded,
// and the returned registers follow as text.
template <class Command>
bool Execute(Command& command, ATADevice& device, Core::OperationReturn& result) {
    const bool sent = command.Execute(device);
    AtaCommandPublish(result, QM::ATTR_NAME_STATUS,
                      sent ? QM::ATTR_VALUE_STATUS_SUCCESS : QM::ATTR_VALUE_STATUS_FAILURE);
    AtaCommandPublish(result, QM::ATTR_NAME_ATA_RESULT_REGISTERS,
                      command.GetReturnedRegistersText());
    return sent;
}

} // namespace

SendATACommand::SendATACommand() : Core::DeviceOperation(0) {}

SendATACommand::~SendATACommand() = default;

Core::OperationReturn SendATACommand::visit(Core::Device& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    // A device that is not an ATADevice gets NOT_SUPPORTED before any argument is looked at.
    ATADevice* ata = dynamic_cast<ATADevice*>(&device);
    if (ata == nullptr) {
        return Core::OperationReturn(QM::ATTR_VALUE_STATUS_NOT_SUPPORTED);
    }
    // The record argument is checked first; a command argument given with it is ignored.
    if (HasArgument(PT::ATTR_NAME_ATA_REQUEST)) {
        auto* record = PassThrough::PointerArgument<Interface::SysMod::Command::ATARequest>(
            *this, PT::ATTR_NAME_ATA_REQUEST);
        // A present argument that holds no usable pointer gives ARGUMENT_INVALID, not
        // ARGUMENT_MISSING.
        if (record == nullptr) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, PT::ATTR_NAME_ATA_REQUEST,
                                  result);
            return result;
        }
        PrivateATACommand command(*record);
        // On a failed send the record is copied back here as well; copying the same bytes twice
        // changes nothing.
        if (!Execute(command, *ata, result)) {
            command.WriteBack();
        }
        return result;
    }
    if (!HasArgument(PT::ATTR_NAME_ATA_COMMAND)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, PT::ATTR_NAME_ATA_COMMAND,
                              result);
        return result;
    }
    ATACommand* command =
        PassThrough::PointerArgument<ATACommand>(*this, PT::ATTR_NAME_ATA_COMMAND);
    if (command != nullptr) {
        // The caller's command object is sent in place, without a copy. Its result is already
        // published, so the return value is not needed.
        Execute(*command, *ata, result);
    } else {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, PT::ATTR_NAME_ATA_COMMAND,
                              result);
    }
    return result;
}

std::string SendATACommand::GetOperationName() {
    return Interface::PassThru::OPERATION_SEND_ATA_COMMAND;
}

int SendATACommand::GetCategory() {
    return CATEGORY_READ;
}

Common::shared_ptr<Core::Filter> SendATACommand::pFilterImpl() {
    class SendATACommandFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // An unavailable result from the controller activation test is returned as it is, with
            // its reason.
            Core::FilterReturn result = PassThrough::ControllerActivationFilter(device);
            if (!result.IsAvailable()) {
                return result;
            }
            // Built once and shared by every evaluation.
            static const std::string kNotAta(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_AN_ATA_DEVICE);
            static const std::string kNotApplicable(
                QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
            if (dynamic_cast<ATADevice*>(device.get()) == nullptr) {
                result.SetUnavailableReason(kNotAta);
                return result;
            }
            // Both the ordinary physical drive type and the non-Ravelin one qualify. Any other
            // type, or a protocol other than SATA, gets NOT_APPLICABLE.
            const bool drive =
                device->HasAttributeValue(QM::ATTR_NAME_TYPE, PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) ||
                device->HasAttributeValue(QM::ATTR_NAME_TYPE,
                                          NR::ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE);
            if (!drive ||
                !device->HasAttributeValue(PD::ATTR_NAME_PROTOCOL, PD::ATTR_VALUE_PROTOCOL_SATA)) {
                result.SetUnavailableReason(kNotApplicable);
            }
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new SendATACommandFilter());
}

} // namespace Operations
