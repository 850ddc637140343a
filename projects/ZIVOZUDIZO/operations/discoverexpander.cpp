#include "projects/ZIVOZUDIZO/operations/discoverexpander.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverExpander::DiscoverExpander() : Core::DeviceOperation(7) {}

DiscoverExpander::~DiscoverExpander() = default;

Core::OperationReturn DiscoverExpander::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn DiscoverExpander::visit(Schema::StorageEnclosure& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverExpander::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_EXPANDERS;
}

int DiscoverExpander::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverExpander::pFilterImpl() {
    class DiscoverExpanderFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverExpanderFilter());
}

} // namespace Operations
