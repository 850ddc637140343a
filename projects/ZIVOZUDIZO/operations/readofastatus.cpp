#include "projects/ZIVOZUDIZO/operations/readofastatus.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

ReadOFAStatus::ReadOFAStatus() : Core::DeviceOperation(15) {}

ReadOFAStatus::~ReadOFAStatus() = default;

Core::OperationReturn ReadOFAStatus::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string ReadOFAStatus::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_READ_CONTROLLER_OFA_STATUS;
}

int ReadOFAStatus::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> ReadOFAStatus::pFilterImpl() {
    class ReadOFAStatusFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadOFAStatusFilter());
}

} // namespace Operations
