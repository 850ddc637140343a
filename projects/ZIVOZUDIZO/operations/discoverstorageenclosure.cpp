#include "projects/ZIVOZUDIZO/operations/discoverstorageenclosure.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverStorageEnclosure::DiscoverStorageEnclosure() : Core::DeviceOperation(7) {}

DiscoverStorageEnclosure::~DiscoverStorageEnclosure() = default;

Core::OperationReturn DiscoverStorageEnclosure::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn DiscoverStorageEnclosure::visit(Schema::HostBusAdapter& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverStorageEnclosure::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_STORAGE_ENCLOSURES;
}

int DiscoverStorageEnclosure::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverStorageEnclosure::pFilterImpl() {
    class DiscoverStorageEnclosureFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverStorageEnclosureFilter());
}

} // namespace Operations
