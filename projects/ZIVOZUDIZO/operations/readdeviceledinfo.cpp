#include "projects/ZIVOZUDIZO/operations/readdeviceledinfo.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

ReadDeviceLEDInfo::ReadDeviceLEDInfo() : Core::DeviceOperation(7) {}

ReadDeviceLEDInfo::~ReadDeviceLEDInfo() = default;

Core::OperationReturn ReadDeviceLEDInfo::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string ReadDeviceLEDInfo::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_READ_DEVICE_LED_INFO;
}

int ReadDeviceLEDInfo::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> ReadDeviceLEDInfo::pFilterImpl() {
    class ReadDeviceLEDInfoFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadDeviceLEDInfoFilter());
}

} // namespace Operations
