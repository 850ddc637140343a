#include "projects/ZIVOZUDIZO/operations/discovernonravelinphysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverNonRavelinPhysicalDrive::DiscoverNonRavelinPhysicalDrive() : Core::DeviceOperation(7) {}

DiscoverNonRavelinPhysicalDrive::~DiscoverNonRavelinPhysicalDrive() = default;

Core::OperationReturn DiscoverNonRavelinPhysicalDrive::visit(Schema::HostBusAdapter& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn DiscoverNonRavelinPhysicalDrive::visit(Schema::StorageEnclosure& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverNonRavelinPhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::StorageEnclosure::OPERATION_DISCOVER_NON_RAVELIN_PHYSICAL_DRIVES;
}

int DiscoverNonRavelinPhysicalDrive::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverNonRavelinPhysicalDrive::pFilterImpl() {
    class DiscoverNonRavelinPhysicalDriveFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverNonRavelinPhysicalDriveFilter());
}

} // namespace Operations
