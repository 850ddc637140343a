#include "projects/ZIVOZUDIZO/operations/readarraycontrollerbootablestatus.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

ReadArrayControllerBootableStatus::ReadArrayControllerBootableStatus() : Core::DeviceOperation(7) {}

ReadArrayControllerBootableStatus::~ReadArrayControllerBootableStatus() = default;

Core::OperationReturn
ReadArrayControllerBootableStatus::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string ReadArrayControllerBootableStatus::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS;
}

int ReadArrayControllerBootableStatus::GetCategory() {
    return CATEGORY_READ;
}

Common::shared_ptr<Core::Filter> ReadArrayControllerBootableStatus::pFilterImpl() {
    class ReadArrayControllerBootableStatus : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadArrayControllerBootableStatus());
}

} // namespace Operations
