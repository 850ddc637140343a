#include "projects/ZIVOZUDIZO/operations/discoverdrivecage.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverDriveCage::DiscoverDriveCage() : Core::DeviceOperation(7) {}

DiscoverDriveCage::~DiscoverDriveCage() = default;

Core::OperationReturn DiscoverDriveCage::visit(Schema::StorageEnclosure& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverDriveCage::GetOperationName() {
    return Interface::ZivozudIzo::StorageEnclosure::OPERATION_DISCOVER_DRIVE_CAGES;
}

int DiscoverDriveCage::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverDriveCage::pFilterImpl() {
    class DiscoverDriveCageFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverDriveCageFilter());
}

} // namespace Operations
