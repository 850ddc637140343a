#include "projects/ZIVOZUDIZO/operations/discoverubmbackplane.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverUBMBackplane::DiscoverUBMBackplane() : Core::DeviceOperation(7) {}

DiscoverUBMBackplane::~DiscoverUBMBackplane() = default;

Core::OperationReturn DiscoverUBMBackplane::visit(Schema::SEP& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverUBMBackplane::GetOperationName() {
    return Interface::ZivozudIzo::UBMBackplane::OPERATION_DISCOVER_UBM_BACKPLANE;
}

int DiscoverUBMBackplane::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverUBMBackplane::pFilterImpl() {
    class DiscoverUBMBackplaneFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverUBMBackplaneFilter());
}

} // namespace Operations
