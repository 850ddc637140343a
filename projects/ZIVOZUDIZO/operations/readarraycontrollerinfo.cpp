#include "projects/ZIVOZUDIZO/operations/readarraycontrollerinfo.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

ReadArrayControllerInfo::ReadArrayControllerInfo() : Core::DeviceOperation(15) {}

ReadArrayControllerInfo::~ReadArrayControllerInfo() = default;

Core::OperationReturn ReadArrayControllerInfo::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string ReadArrayControllerInfo::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_READ_ARRAY_CONTROLLER_INFO;
}

int ReadArrayControllerInfo::GetCategory() {
    return CATEGORY_READ;
}

Common::shared_ptr<Core::Filter> ReadArrayControllerInfo::pFilterImpl() {
    class ReadArrayControllerInfoFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadArrayControllerInfoFilter());
}

} // namespace Operations
