#include "projects/ZIVOZUDIZO/operations/writebmiccommand.h"

#include <cstring>

#include "projects/COMMANDMOD/core/bmiccommand.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/executecommand.h"
#include "projects/ZIVOZUDIZO/operations/passthroughcommand.h"
#include "projects/ZIVOZUDIZO/operations/publishargumentstatus.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace PT = Interface::PassThru;

// Sends the caller's 64-byte BMIC request record as it stands: its opcode,
// request fields, data and sense buffers and time-out. The controller's sense
// bytes arrive in the record's own sense buffer, which the execution reads
// only within the record's sense length. The outcome fields go back into the
// caller's record after every send, so that a caller reading only its record
// never takes a failed command for a good one.
class PrivateBMICCommand : public BmicCommand {
public:
    explicit PrivateBMICCommand(Interface::SysMod::Command::BMICRequest& record)
        : BmicCommand(), caller(record) {}

protected:
    void ConvertOut() override {}
    bool Send(BMICDevice& device) override {
        Request& r = GetRequest();
        std::memcpy(&r, &caller, sizeof r);
        r.lowLevelStatus = 0;
        r.commandStatus = 0;
        r.scsiStatus = 0;
        const bool result = device.Send(*this);
        caller.lowLevelStatus = r.lowLevelStatus;
        caller.commandStatus = r.commandStatus;
        caller.scsiStatus = r.scsiStatus;
        return result;
    }
    void ConvertIn() override {}

private:
    Interface::SysMod::Command::BMICRequest& caller;
};

} // namespace

WriteBMICCommand::WriteBMICCommand() : Core::DeviceOperation(7) {}

WriteBMICCommand::~WriteBMICCommand() = default;

Core::OperationReturn WriteBMICCommand::visit(Core::Device& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    BMICDevice* bmic = dynamic_cast<BMICDevice*>(&device);
    if (bmic == nullptr) {
        return result;
    }
    if (HasArgument(PT::ATTR_NAME_BMIC_COMMAND)) {
        BmicCommand* command =
            PassThrough::PointerArgument<BmicCommand>(*this, PT::ATTR_NAME_BMIC_COMMAND);
        if (command != nullptr) {
            ExecuteCommand(*command, *bmic, result);
        } else {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
                                  PT::ATTR_NAME_BMIC_COMMAND, result);
        }
        return result;
    }
    if (HasArgument(PT::ATTR_NAME_BMIC_REQUEST)) {
        auto* record = PassThrough::PointerArgument<Interface::SysMod::Command::BMICRequest>(
            *this, PT::ATTR_NAME_BMIC_REQUEST);
        if (record == nullptr) {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
                                  PT::ATTR_NAME_BMIC_REQUEST, result);
            return result;
        }
        PrivateBMICCommand command(*record);
        ExecuteCommand(command, *bmic, result);
        return result;
    }
    // Without either argument the command argument is reported, as invalid.
    PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID, PT::ATTR_NAME_BMIC_COMMAND,
                          result);
    return result;
}

std::string WriteBMICCommand::GetOperationName() {
    return Interface::PassThru::OPERATION_WRITE_BMIC_COMMAND;
}

int WriteBMICCommand::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteBMICCommand::pFilterImpl() {
    class WriteBMICCommandFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            return PassThrough::BMICFilter(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteBMICCommandFilter());
}

} // namespace Operations
