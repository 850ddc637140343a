#include "projects/ZIVOZUDIZO/operations/writescsicommand.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteSCSICommand::WriteSCSICommand() : Core::DeviceOperation(7) {}

WriteSCSICommand::~WriteSCSICommand() = default;

Core::OperationReturn WriteSCSICommand::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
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
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteSCSICommandFilter());
}

} // namespace Operations
