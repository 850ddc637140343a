#include "projects/ZIVOZUDIZO/operations/discoverarray.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverArray::DiscoverArray() : Core::DeviceOperation(7) {}

DiscoverArray::~DiscoverArray() = default;

Core::OperationReturn DiscoverArray::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverArray::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_ARRAYS;
}

int DiscoverArray::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverArray::pFilterImpl() {
    class DiscoverArrayFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverArrayFilter());
}

} // namespace Operations
