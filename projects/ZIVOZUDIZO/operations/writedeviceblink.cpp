#include "projects/ZIVOZUDIZO/operations/writedeviceblink.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteDeviceBlink::WriteDeviceBlink() : Core::DeviceOperation(7) {}

WriteDeviceBlink::~WriteDeviceBlink() = default;

Core::OperationReturn WriteDeviceBlink::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::Array& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::DriveCage& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::LogicalDrive& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::PhysicalDrive& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn WriteDeviceBlink::visit(Schema::StorageEnclosure& /*device*/) {
    return NotSupportedYet();
}

std::string WriteDeviceBlink::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_WRITE_DEVICE_BLINK;
}

int WriteDeviceBlink::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteDeviceBlink::pFilterImpl() {
    class WriteDeviceBlinkFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteDeviceBlinkFilter());
}

} // namespace Operations
