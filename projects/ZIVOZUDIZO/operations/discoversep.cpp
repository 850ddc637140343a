#include "projects/ZIVOZUDIZO/operations/discoversep.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverSEP::DiscoverSEP() : Core::DeviceOperation(7) {}

DiscoverSEP::~DiscoverSEP() = default;

Core::OperationReturn DiscoverSEP::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn DiscoverSEP::visit(Schema::StorageEnclosure& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverSEP::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_SEPS;
}

int DiscoverSEP::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverSEP::pFilterImpl() {
    class DiscoverSEPFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverSEPFilter());
}

} // namespace Operations
