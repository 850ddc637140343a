#include "projects/ZIVOZUDIZO/operations/requeryphysicaldevice.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

RequeryPhysicalDevice::RequeryPhysicalDevice() : Core::DeviceOperation(7) {}

RequeryPhysicalDevice::~RequeryPhysicalDevice() = default;

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::SEP& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::Expander& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn RequeryPhysicalDevice::visit(Schema::PhysicalDrive& /*device*/) {
    return NotSupportedYet();
}

std::string RequeryPhysicalDevice::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_REQUERY_PHYSICAL_DEVICE;
}

int RequeryPhysicalDevice::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> RequeryPhysicalDevice::pFilterImpl() {
    class RequeryPhysicalDeviceFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new RequeryPhysicalDeviceFilter());
}

} // namespace Operations
