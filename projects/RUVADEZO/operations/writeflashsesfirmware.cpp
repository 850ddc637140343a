#include "projects/RUVADEZO/operations/writeflashsesfirmware.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteFlashSESFirmware::WriteFlashSESFirmware() : Core::DeviceOperation(7) {}

WriteFlashSESFirmware::~WriteFlashSESFirmware() = default;

Core::OperationReturn WriteFlashSESFirmware::visit(Schema::SEP& /*device*/) {
    return NotSupportedYet();
}

std::string WriteFlashSESFirmware::GetOperationName() {
    return Interface::RuvadEzo::SEP::OPERATION_WRITE_FLASH_SES_FIRMWARE;
}

int WriteFlashSESFirmware::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashSESFirmware::pFilterImpl() {
    class WriteFlashSESFirmwareFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteFlashSESFirmwareFilter());
}

} // namespace Operations
