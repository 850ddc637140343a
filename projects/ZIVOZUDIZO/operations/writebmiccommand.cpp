#include "projects/ZIVOZUDIZO/operations/writebmiccommand.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteBMICCommand::WriteBMICCommand() : Core::DeviceOperation(7) {}

WriteBMICCommand::~WriteBMICCommand() = default;

Core::OperationReturn WriteBMICCommand::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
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
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteBMICCommandFilter());
}

} // namespace Operations
