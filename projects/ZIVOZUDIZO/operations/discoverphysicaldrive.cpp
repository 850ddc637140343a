#include "projects/ZIVOZUDIZO/operations/discoverphysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverPhysicalDrive::DiscoverPhysicalDrive() : Core::DeviceOperation(7) {}

DiscoverPhysicalDrive::~DiscoverPhysicalDrive() = default;

Core::OperationReturn DiscoverPhysicalDrive::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn DiscoverPhysicalDrive::visit(Schema::DriveCage& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverPhysicalDrive::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_PHYSICAL_DRIVES;
}

int DiscoverPhysicalDrive::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverPhysicalDrive::pFilterImpl() {
    class DiscoverPhysicalDriveFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverPhysicalDriveFilter());
}

} // namespace Operations
