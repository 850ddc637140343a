#include "projects/RUVADEZO/operations/writeflashnvram.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteFlashNVRAM::WriteFlashNVRAM() : Core::DeviceOperation(7) {}

WriteFlashNVRAM::~WriteFlashNVRAM() = default;

Core::OperationReturn WriteFlashNVRAM::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string WriteFlashNVRAM::GetOperationName() {
    return Interface::RuvadEzo::BackplaneNVRAM::OPERATION_WRITE_FLASH_NVRAM;
}

int WriteFlashNVRAM::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashNVRAM::pFilterImpl() {
    class WriteFlashNVRAMFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteFlashNVRAMFilter());
}

} // namespace Operations
