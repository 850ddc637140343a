/*
 * Runs a BMIC command handed in as an operation argument against a device. visit checks that the
 * argument exists, takes it as a command pointer and runs it through ExecuteCommand with the
 * device viewed as a BMIC device. Argument problems are recorded as statuses on the returned
 * result. The filter only defers to the pass-through BMIC filter.
 */
#include "projects/ZIVOZUDIZO/operations/readbmiccommand.h"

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

} // namespace

ReadBMICCommand::ReadBMICCommand() : Core::DeviceOperation(0) {}

ReadBMICCommand::~ReadBMICCommand() = default;

Core::OperationReturn ReadBMICCommand::visit(Core::Device& device) {
    Core::OperationReturn result(QM::ATTR_VALUE_STATUS_SUCCESS);
    if (!HasArgument(PT::ATTR_NAME_BMIC_COMMAND)) {
        // This only records the status; the command below runs only while the result still reports
        // success.
        PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_MISSING, PT::ATTR_NAME_BMIC_COMMAND,
                              result);
    }
    BMICDevice* bmic = dynamic_cast<BMICDevice*>(&device);
    // A device that is not a BMIC device runs nothing and gets the result back as it stands.
    if (result.IsSuccess() && bmic != nullptr) {
        BmicCommand* command =
            PassThrough::PointerArgument<BmicCommand>(*this, PT::ATTR_NAME_BMIC_COMMAND);
        if (command != nullptr) {
            ExecuteCommand(*command, *bmic, result);
        } else {
            PublishArgumentStatus(QM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
                                  PT::ATTR_NAME_BMIC_COMMAND, result);
        }
    }
    return result;
}

std::string ReadBMICCommand::GetOperationName() {
    return Interface::PassThru::OPERATION_READ_BMIC_COMMAND;
}

int ReadBMICCommand::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> ReadBMICCommand::pFilterImpl() {
    class ReadBMICCommandFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            return PassThrough::BMICFilter(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadBMICCommandFilter());
}

} // namespace Operations
