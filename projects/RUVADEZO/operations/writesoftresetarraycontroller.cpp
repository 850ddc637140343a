#include "projects/RUVADEZO/operations/writesoftresetarraycontroller.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteSoftResetArrayController::WriteSoftResetArrayController() : Core::DeviceOperation(7) {}

WriteSoftResetArrayController::~WriteSoftResetArrayController() = default;

Core::OperationReturn WriteSoftResetArrayController::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string WriteSoftResetArrayController::GetOperationName() {
    return Interface::RuvadEzo::ArrayController::OPERATION_WRITE_SOFT_RESET_ARRAY_CONTROLLER;
}

int WriteSoftResetArrayController::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSoftResetArrayController::pFilterImpl() {
    class WriteSoftResetArrayControllerFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteSoftResetArrayControllerFilter());
}

} // namespace Operations
