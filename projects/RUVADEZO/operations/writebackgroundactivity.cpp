#include "projects/RUVADEZO/operations/writebackgroundactivity.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteBackgroundActivity::WriteBackgroundActivity() : Core::DeviceOperation(7) {}

WriteBackgroundActivity::~WriteBackgroundActivity() = default;

Core::OperationReturn WriteBackgroundActivity::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn WriteBackgroundActivity::visit(Schema::SEP& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn WriteBackgroundActivity::visit(Schema::NonRavelinPhysicalDrive& /*device*/) {
    return NotSupportedYet();
}

std::string WriteBackgroundActivity::GetOperationName() {
    return Interface::RuvadEzo::SEP::OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE;
}

int WriteBackgroundActivity::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteBackgroundActivity::pFilterImpl() {
    class WriteBackgroundActivityFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteBackgroundActivityFilter());
}

} // namespace Operations
