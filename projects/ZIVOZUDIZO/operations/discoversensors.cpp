#include "projects/ZIVOZUDIZO/operations/discoversensors.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverSensors::DiscoverSensors() : Core::DeviceOperation(7) {}

DiscoverSensors::~DiscoverSensors() = default;

Core::OperationReturn DiscoverSensors::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverSensors::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_SENSORS;
}

int DiscoverSensors::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverSensors::pFilterImpl() {
    class DiscoverSensorsFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverSensorsFilter());
}

} // namespace Operations
