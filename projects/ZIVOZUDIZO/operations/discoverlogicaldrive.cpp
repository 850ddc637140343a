#include "projects/ZIVOZUDIZO/operations/discoverlogicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverLogicalDrive::DiscoverLogicalDrive() : Core::DeviceOperation(7) {}

DiscoverLogicalDrive::~DiscoverLogicalDrive() = default;

Core::OperationReturn DiscoverLogicalDrive::visit(Schema::Array& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverLogicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::Array::OPERATION_DISCOVER_LOGICAL_DRIVES;
}

int DiscoverLogicalDrive::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverLogicalDrive::pFilterImpl() {
    class DiscoverLogicalDriveFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverLogicalDriveFilter());
}

} // namespace Operations
