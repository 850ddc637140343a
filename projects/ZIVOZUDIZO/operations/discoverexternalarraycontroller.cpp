#include "projects/ZIVOZUDIZO/operations/discoverexternalarraycontroller.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverExternalArrayController::DiscoverExternalArrayController() : Core::DeviceOperation(7) {}

DiscoverExternalArrayController::~DiscoverExternalArrayController() = default;

Core::OperationReturn DiscoverExternalArrayController::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverExternalArrayController::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS;
}

int DiscoverExternalArrayController::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverExternalArrayController::pFilterImpl() {
    class DiscoverExternalArrayControllerFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverExternalArrayControllerFilter());
}

} // namespace Operations
