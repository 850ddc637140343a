#pragma once

// Runs one command of an operation's chain and, when it fails, publishes its
// status into the operation's result, so that later steps of the same visit
// see a failed result and send nothing.

#include <type_traits>

#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/COMMANDMOD/core/commandrecords.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/attributesource.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace CommandStatusPublishing {

// The access part a command is sent through: BMIC commands go through a
// BMICDevice, NVMe commands through an NVMEDevice, every other command of
// this family through a SCSIDevice.
template <class Command>
using AccessPart = typename std::conditional<
    std::is_base_of<BmicCommand, Command>::value, BMICDevice,
    typename std::conditional<std::is_base_of<NVMECommand, Command>::value, NVMEDevice,
                              SCSIDevice>::type>::type;

inline void Publish(Core::OperationReturn& result, const char* name, const std::string& text) {
    Core::AttributePublisher::PublishNonEmpty(
        result, Core::Attribute(name, Core::AttributeValue(text)), false);
}

// The completion values of a command that reached its device.
template <class Command> void PublishCompletion(Command& command, Core::OperationReturn& result) {
    namespace QM = Interface::QUORMod;
    if constexpr (std::is_base_of<NVMECommand, Command>::value) {
        // An NVMe completion has no SCSI bytes: its 16-bit status (type in
        // the high byte, code in the low byte) stands for them.
        const std::string status = Common::UShortToString(command.GetCommandStatus());
        Publish(result, QM::ATTR_NAME_SCSI_COMMAND_STATUS, status);
        Publish(result, QM::ATTR_NAME_NVME_COMMAND_STATUS, status);
    } else {
        Publish(result, QM::ATTR_NAME_SCSI_COMMAND_STATUS,
                Common::UShortToString(command.GetCommandStatus()));
        Publish(result, QM::ATTR_NAME_SCSI_STATUS,
                Common::ToString(static_cast<unsigned char>(command.GetSCSIStatus())));
        Publish(result, QM::ATTR_NAME_SCSI_SENSE_KEY,
                Common::ToString(static_cast<unsigned char>(command.GetSenseKey())));
        Publish(result, QM::ATTR_NAME_SCSI_ASC,
                Common::ToString(static_cast<unsigned char>(command.GetASC())));
        Publish(result, QM::ATTR_NAME_SCSI_ASCQ,
                Common::ToString(static_cast<unsigned char>(command.GetASCQ())));
    }
}

// Publishes the failed command's values and status name; true when that
// name is the success name.
template <class Command>
bool PublishFailure(Command& command, Core::OperationReturn& result, bool sent) {
    namespace QM = Interface::QUORMod;
    if (command.GetLowLevelStatus() != 0) {
        Publish(result, QM::ATTR_NAME_LOW_LEVEL_STATUS,
                Common::ToString(static_cast<int>(command.GetLowLevelStatus())));
    } else {
        PublishCompletion(command, result);
    }
    // A command that could not even be handed to a device has no outcome of
    // its own to look up: it failed.
    std::string name = QM::ATTR_VALUE_STATUS_FAILURE;
    if (sent && command.HasStatusName()) {
        name = command.GetStatusName();
    }
    Publish(result, QM::ATTR_NAME_STATUS, name);
    return name == QM::ATTR_VALUE_STATUS_SUCCESS;
}

template <class Command, class Part>
bool Run(Command& command, Part* part, Core::OperationReturn& result) {
    if (!result.IsSuccess()) {
        return true;
    }
    if (part != nullptr && command.Execute(*part)) {
        return true;
    }
    return PublishFailure(command, result, part != nullptr);
}

} // namespace CommandStatusPublishing

// The access part given directly.
template <class Command>
bool publishCommandStatus(Command& command, CommandStatusPublishing::AccessPart<Command>& device,
                          Core::OperationReturn& result) {
    return CommandStatusPublishing::Run(command, &device, result);
}

// A device node of the tree: its access part for the command's protocol.
// A node without that part (or no node) sends nothing and fails.
template <class Command, class Node>
bool publishCommandStatus(Command& command, Node* node, Core::OperationReturn& result) {
    using Part = CommandStatusPublishing::AccessPart<Command>;
    Part* part = node == nullptr ? nullptr : dynamic_cast<Part*>(node);
    return CommandStatusPublishing::Run(command, part, result);
}

// A controller command through an array controller's controller-command
// access: sends nothing once the result has failed; a failure publishes the
// command's status values and name into the result.
inline bool publishControllerCommandStatus(BmicCommand& command, BMICDevice& controller,
                                           Core::OperationReturn& result) {
    return publishCommandStatus(command, controller, result);
}
