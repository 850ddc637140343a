#include "projects/RUVADEZO/operations/writesoftresetarraycontroller.h"

#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/QUORMOD/core/filter.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/genericfilters.h"

namespace Operations {

WriteSoftResetArrayController::WriteSoftResetArrayController() : Core::DeviceOperation(7) {}

WriteSoftResetArrayController::~WriteSoftResetArrayController() = default;

Core::OperationReturn WriteSoftResetArrayController::visit(Schema::ArrayController& device) {
    // The controller restarts: whether it answered before going away says
    // nothing about the reset.
    NoTransferControllerCommand<SoftResetControllerTrait> command;
    BMICDevice& bmic = device;
    command.Execute(bmic);
    return Core::OperationReturn(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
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
        // A controller whose status is not OK is still offered the reset:
        // a reset may be what brings it back.
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
            return FilterOFAStatus(1).Evaluate(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteSoftResetArrayControllerFilter());
}

} // namespace Operations
