#pragma once

// Sends one controller command on behalf of an operation and writes a failed
// send into the operation's result. An operation may send a series of
// commands on one result and test the result once: after the first failure
// no later command of the series is sent, and the first failure's details
// stay on the result.

#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/QUORMOD/core/attributesource.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

// True exactly when the command was sent and its answer is in the command's
// buffer: it completed, or its failure status names success. False when it
// failed, and also when nothing was sent because the result already reports
// a failure, so that a caller never reads an unsent command's zeroed buffer
// as an answer. On a failure the result carries the low-level status, or the
// command, SCSI and sense values, and the status name (FAILURE for a failure
// without any status of its own).
template <class Command>
bool ExecuteCommand(Command& command, BMICDevice& device, Core::OperationReturn& result) {
    if (!result.IsSuccess()) {
        return false;
    }
    return publishCommandStatus(command, device, result);
}

// The same, sent to the controller through its own BMIC part.
template <class Command>
bool ExecuteCommand(Command& command, Schema::ArrayController* controller,
                    Core::OperationReturn& result) {
    if (!result.IsSuccess()) {
        return false;
    }
    return publishCommandStatus(command, static_cast<BMICDevice*>(controller), result);
}

} // namespace Operations
