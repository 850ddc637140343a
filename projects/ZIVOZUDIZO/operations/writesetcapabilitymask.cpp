#include "projects/ZIVOZUDIZO/operations/writesetcapabilitymask.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteSetCapabilityMask::WriteSetCapabilityMask() : Core::DeviceOperation(7) {}

WriteSetCapabilityMask::~WriteSetCapabilityMask() = default;

Core::OperationReturn WriteSetCapabilityMask::visit(Schema::ModRoot& /*device*/) {
    return NotSupportedYet();
}

std::string WriteSetCapabilityMask::GetOperationName() {
    return Interface::ZivozudIzo::ModRoot::OPERATION_WRITE_SET_CAPABILITY_MASK;
}

int WriteSetCapabilityMask::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetCapabilityMask::pFilterImpl() {
    class WriteSetCapabilityMaskFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteSetCapabilityMaskFilter());
}

} // namespace Operations
