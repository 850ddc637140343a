#include "projects/ZIVOZUDIZO/operations/discoverphy.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverPhy::DiscoverPhy() : Core::DeviceOperation(7) {}

DiscoverPhy::~DiscoverPhy() = default;

Core::OperationReturn DiscoverPhy::visit(Schema::Expander& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn DiscoverPhy::visit(Schema::PhysicalDrive& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn DiscoverPhy::visit(Schema::SEP& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn DiscoverPhy::visit(Schema::TapeDrive& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverPhy::GetOperationName() {
    return Interface::ZivozudIzo::PhysicalDrive::OPERATION_DISCOVER_PHYS;
}

int DiscoverPhy::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverPhy::pFilterImpl() {
    class WriteDiscoverPhyFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteDiscoverPhyFilter());
}

} // namespace Operations
