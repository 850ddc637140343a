#include "projects/ZIVOZUDIZO/operations/readscsicommand.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

ReadSCSICommand::ReadSCSICommand() : Core::DeviceOperation(0) {}

ReadSCSICommand::~ReadSCSICommand() = default;

Core::OperationReturn ReadSCSICommand::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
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
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadSCSICommandFilter());
}

} // namespace Operations
