#include "projects/ZIVOZUDIZO/operations/sendsmpcommand.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

SendSMPCommand::SendSMPCommand() : Core::DeviceOperation(0) {}

SendSMPCommand::~SendSMPCommand() = default;

Core::OperationReturn SendSMPCommand::visit(Schema::Expander& /*device*/) {
    return NotSupportedYet();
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
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new SendSMPCommandFilter());
}

} // namespace Operations
