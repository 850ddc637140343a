#include "projects/ZIVOZUDIZO/operations/discoverports.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverPorts::DiscoverPorts() : Core::DeviceOperation(7) {}

DiscoverPorts::~DiscoverPorts() = default;

Core::OperationReturn DiscoverPorts::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverPorts::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_PORTS;
}

int DiscoverPorts::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverPorts::pFilterImpl() {
    class DiscoverPortsFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverPortsFilter());
}

} // namespace Operations
