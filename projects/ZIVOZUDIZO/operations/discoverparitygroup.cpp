#include "projects/ZIVOZUDIZO/operations/discoverparitygroup.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverParityGroup::DiscoverParityGroup() : Core::DeviceOperation(7) {}

DiscoverParityGroup::~DiscoverParityGroup() = default;

Core::OperationReturn DiscoverParityGroup::visit(Schema::LogicalDrive& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverParityGroup::GetOperationName() {
    return Interface::ZivozudIzo::LogicalDrive::OPERATION_DISCOVER_PARITY_GROUPS;
}

int DiscoverParityGroup::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverParityGroup::pFilterImpl() {
    class DiscoverParityGroupFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverParityGroupFilter());
}

} // namespace Operations
