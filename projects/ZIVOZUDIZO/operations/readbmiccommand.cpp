#include "projects/ZIVOZUDIZO/operations/readbmiccommand.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

ReadBMICCommand::ReadBMICCommand() : Core::DeviceOperation(0) {}

ReadBMICCommand::~ReadBMICCommand() = default;

Core::OperationReturn ReadBMICCommand::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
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
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadBMICCommandFilter());
}

} // namespace Operations
