/*
 * Runs a caller-supplied SCSI pass-through on a device that is a SCSIDevice, and publishes how it
 * ended onto the operation result. visit rejects a device that is not a SCSIDevice with a failure
 * reason. Otherwise it prefers a raw request-record argument, which SendRequest sends, publishing
 * the SCSI status and, for a non-zero status, the sense key, ASC and ASCQ from REQUEST SENSE.
 * Failing a record argument, it runs a ScsiCommand argument through publishCommandStatus. The
 * filter adds the same SCSIDevice test to the controller-activation filter, so such a device is
 * reported unavailable before visit runs.
 */
#include "projects/ZIVOZUDIZO/operations/readscsicommand.h"

#include <algorithm>
#include <cstdint>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/sensedata.h"
#include "projects/ZIVOZUDIZO/operations/passthroughcommand.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace PT = Interface::PassThru;

// Publishes the byte's text form from Common::ToString under the given name on the result, so
// status and sense values sit beside the command status.
void PublishNumber(Core::OperationReturn& result, const char* name, std::uint8_t value) {
    Core::AttributePublisher::PublishNonEmpty(
        result, Core::Attribute(name, Core::AttributeValue(Common::ToString(value))), false);
}

// Sends the caller's record; publishes the SCSI status it ended with and,
// when that is not GOOD, the sense the device gives to REQUEST SENSE.
void SendRequest(Interface::SysMod::Command::SCSIRequest& record, SCSIDevice& device,
                 Core::OperationReturn& result) {
    PassThrough::PrivateSCSICommand command(record, true);
    publishCommandStatus(command, device, result);
    // The status is read from the command's request after publishCommandStatus has taken the
    // command and device, so it is the status left in that request.
    const std::uint8_t status = command.GetRequest().scsiStatus;
    PublishNumber(result, QM::ATTR_NAME_SCSI_STATUS, status);
    // Zero is GOOD in SCSI status, and only other statuses go on to fetch sense.
    if (status == 0) {
        return;
    }
    // The buffer is zeroed, so bytes the device does not return read as zero.
    std::uint8_t sense[128] = {};
    SCSIRequestSense requestSense(sense, sizeof sense);
    // If REQUEST SENSE fails, only the status stays published and no sense attributes are added.
    if (requestSense.Execute(device)) {
        // The reported length is clamped to the buffer, so SenseData never reads past 128 bytes;
        // for example, a reported 252 becomes 128.
        const Interface::SysMod::SenseData fields(
            sense, std::min<std::uint32_t>(requestSense.GetRequest().dataLength, sizeof sense));
        PublishNumber(result, QM::ATTR_NAME_SCSI_SENSE_KEY, fields.Key());
        PublishNumber(result, QM::ATTR_NAME_SCSI_ASC, fields.Asc());
        PublishNumber(result, QM::ATTR_NAME_SCSI_ASCQ, fields.Ascq());
    }
}

} // namespace

ReadSCSICommand::ReadSCSICommand() : Core::DeviceOperation(0) {}

ReadSCSICommand::~ReadSCSICommand() = default;

Core::OperationReturn ReadSCSICommand::visit(Core::Device& device) {
    // The result starts as success, and only the non-SCSI case below replaces it outright.
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    SCSIDevice* scsi = dynamic_cast<SCSIDevice*>(&device);
    if (scsi == nullptr) {
        result = Core::OperationReturn(QM::ATTR_VALUE_STATUS_FAILURE);
        Core::AttributePublisher::PublishNonEmpty(
            result,
            Core::Attribute(
                QM::ATTR_NAME_OPERATION_FAILURE_REASON,
                Core::AttributeValue(PT::ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_SCSI_DEVICE)),
            false);
        return result;
    }
    // The request record takes precedence: when that argument is present, the command argument is
    // never looked at, even if the record proves unusable.
    if (HasArgument(PT::ATTR_NAME_SCSI_REQUEST)) {
        auto* record = PassThrough::PointerArgument<Interface::SysMod::Command::SCSIRequest>(
            *this, PT::ATTR_NAME_SCSI_REQUEST);
        // A record argument that is present but yields no pointer is reported as an invalid
        // argument, and nothing is sent.
        if (record == nullptr) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
                                  PT::ATTR_NAME_SCSI_REQUEST, result);
        } else {
            SendRequest(*record, *scsi, result);
        }
        return result;
    }
    ScsiCommand* command =
        PassThrough::PointerArgument<ScsiCommand>(*this, PT::ATTR_NAME_SCSI_COMMAND);
    if (command != nullptr) {
        publishCommandStatus(*command, *scsi, result);
    } else {
        // Absent or unusable, the command argument is reported as invalid.
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, PT::ATTR_NAME_SCSI_COMMAND,
                              result);
    }
    return result;
}

std::string ReadSCSICommand::GetOperationName() {
    return Interface::PassThru::OPERATION_READ_SCSI_COMMAND;
}

int ReadSCSICommand::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> ReadSCSICommand::pFilterImpl() {
    class ReadSCSICommandFilter : public Core::Filter {
    public:
        // Controller activation is checked first; the SCSI test only turns an available result
        // unavailable, so an earlier unavailable reason is kept.
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            // The static reason string is built once and shared by every evaluation.
            static const std::string kNotScsi(
                Interface::QUORMod::ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_SCSI_DEVICE);
            Core::FilterReturn result = PassThrough::ControllerActivationFilter(device);
            if (result.IsAvailable() && dynamic_cast<SCSIDevice*>(device.get()) == nullptr) {
                result.SetUnavailableReason(kNotScsi);
            }
            return result;
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadSCSICommandFilter());
}

} // namespace Operations
