/*
 * Performs a SCSI pass-through on a SCSI device and decides on which devices the operation is
 * offered. The visit takes the command from one of two pointer arguments: a SCSI request record or
 * a ready command object. It hands the command, the device and the result to publishCommandStatus,
 * which fills the result. Argument problems are recorded on the result through
 * PublishArgumentStatus instead. The filter from pFilterImpl runs the controller activation check
 * first, then refuses physical drives whose status is not OK and devices that are not SCSI
 * devices.
 */
#include "projects/ZIVOZUDIZO/operations/writescsicommand.h"

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/passthroughcommand.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace PT = Interface::PassThru;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

} // namespace

WriteSCSICommand::WriteSCSICommand() : Core::DeviceOperation(7) {}

WriteSCSICommand::~WriteSCSICommand() = default;

Core::OperationReturn WriteSCSICommand::visit(Core::Device& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    SCSIDevice* scsi = dynamic_cast<SCSIDevice*>(&device);
    // A device that is not a SCSI device gets the success result, and no command is sent.
    if (scsi == nullptr) {
        return result;
    }
    // The request argument is checked first, so when both arguments are given the command argument
    // is never read.
    if (HasArgument(PT::ATTR_NAME_SCSI_REQUEST)) {
        auto* record = PassThrough::PointerArgument<Interface::SysMod::Command::SCSIRequest>(
            *this, PT::ATTR_NAME_SCSI_REQUEST);
        if (record == nullptr) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
                                  PT::ATTR_NAME_SCSI_REQUEST, result);
        } else {
            // The request record is wrapped in a PrivateSCSICommand and then published the same
            // way as a command argument.
            PassThrough::PrivateSCSICommand command(*record, false);
            publishCommandStatus(command, *scsi, result);
        }
        return result;
    }
    // With neither argument present, the missing argument is reported under the command argument's
    // name.
    if (!HasArgument(PT::ATTR_NAME_SCSI_COMMAND)) {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, PT::ATTR_NAME_SCSI_COMMAND,
                              result);
        return result;
    }
    ScsiCommand* command =
        PassThrough::PointerArgument<ScsiCommand>(*this, PT::ATTR_NAME_SCSI_COMMAND);
    if (command != nullptr) {
        publishCommandStatus(*command, *scsi, result);
    } else {
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, PT::ATTR_NAME_SCSI_COMMAND,
                              result);
    }
    return result;
}

std::string WriteSCSICommand::GetOperationName() {
    return Interface::PassThru::OPERATION_WRITE_SCSI_COMMAND;
}

int WriteSCSICommand::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSCSICommand::pFilterImpl() {
    class WriteSCSICommandFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            static const std::string kFailedDrive(
                PT::ATTR_VALUE_UNAVAILABLE_REASON_HAS_FAILED_PHYSICAL_DRIVE);
            static const std::string kNotScsi(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_SCSI_DEVICE);
            Core::FilterReturn result = PassThrough::ControllerActivationFilter(device);
            // Each check runs only while the device is still available, so the first refusal's
            // reason is the one kept. A failed physical drive that is also not a SCSI device
            // reports the failed-drive reason.
            if (result.IsAvailable() && device &&
                device->HasAttributeValue(QM::ATTR_NAME_TYPE, PD::ATTR_VALUE_TYPE_PHYSICAL_DRIVE) &&
                !device->HasAttributeValue(QM::ATTR_NAME_STATUS, PD::ATTR_VALUE_STATUS_OK)) {
                result.SetUnavailableReason(kFailedDrive);
            }
            if (result.IsAvailable() && dynamic_cast<SCSIDevice*>(device.get()) == nullptr) {
                result.SetUnavailableReason(kNotScsi);
            }
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteSCSICommandFilter());
}

} // namespace Operations
