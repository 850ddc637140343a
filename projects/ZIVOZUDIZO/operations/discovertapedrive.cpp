#include "projects/ZIVOZUDIZO/operations/discovertapedrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverTapeDrive::DiscoverTapeDrive() : Core::DeviceOperation(7) {}

DiscoverTapeDrive::~DiscoverTapeDrive() = default;

Core::OperationReturn DiscoverTapeDrive::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn DiscoverTapeDrive::visit(Schema::DriveCage& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverTapeDrive::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_TAPE_DRIVES;
}

int DiscoverTapeDrive::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverTapeDrive::pFilterImpl() {
    class DiscoverTapeDriveFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverTapeDriveFilter());
}

} // namespace Operations
