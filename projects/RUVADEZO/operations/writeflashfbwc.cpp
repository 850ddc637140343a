#include "projects/RUVADEZO/operations/writeflashfbwc.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteFlashFBWC::WriteFlashFBWC() : Core::DeviceOperation(7) {}

WriteFlashFBWC::~WriteFlashFBWC() = default;

Core::OperationReturn WriteFlashFBWC::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string WriteFlashFBWC::GetOperationName() {
    return Interface::RuvadEzo::FBWC::OPERATION_WRITE_FLASH_FBWC;
}

int WriteFlashFBWC::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashFBWC::pFilterImpl() {
    class WriteFlashFBWCFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteFlashFBWCFilter());
}

} // namespace Operations
