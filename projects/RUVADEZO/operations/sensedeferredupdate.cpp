#include "projects/RUVADEZO/operations/sensedeferredupdate.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

SenseDeferredUpdate::SenseDeferredUpdate() : Core::DeviceOperation(7) {}

SenseDeferredUpdate::~SenseDeferredUpdate() = default;

Core::OperationReturn SenseDeferredUpdate::visit(Schema::PhysicalDrive& /*device*/) {
    return NotSupportedYet();
}

std::string SenseDeferredUpdate::GetOperationName() {
    return Interface::RuvadEzo::PhysicalDrive::OPERATION_SENSE_DEFERRED_UPDATE_STATUS;
}

int SenseDeferredUpdate::GetCategory() {
    return CATEGORY_READ;
}

Common::shared_ptr<Core::Filter> SenseDeferredUpdate::pFilterImpl() {
    class SenseDeferredUpdateFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new SenseDeferredUpdateFilter());
}

} // namespace Operations
