#include "projects/ZIVOZUDIZO/operations/sendatacommand.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

SendATACommand::SendATACommand() : Core::DeviceOperation(0) {}

SendATACommand::~SendATACommand() = default;

Core::OperationReturn SendATACommand::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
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
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new SendATACommandFilter());
}

} // namespace Operations
