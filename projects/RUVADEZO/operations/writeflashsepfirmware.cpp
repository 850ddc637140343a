#include "projects/RUVADEZO/operations/writeflashsepfirmware.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteFlashSEPFirmware::WriteFlashSEPFirmware() : Core::DeviceOperation(7) {}

WriteFlashSEPFirmware::~WriteFlashSEPFirmware() = default;

Core::OperationReturn WriteFlashSEPFirmware::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn WriteFlashSEPFirmware::visit(Schema::SEP& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn WriteFlashSEPFirmware::visit(Schema::HostBusAdapter& /*device*/) {
    return NotSupportedYet();
}

std::string WriteFlashSEPFirmware::GetOperationName() {
    return Interface::RuvadEzo::SEP::OPERATION_WRITE_FLASH_SEP_FIRMWARE;
}

int WriteFlashSEPFirmware::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashSEPFirmware::pFilterImpl() {
    class WriteFlashSEPFirmwareFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteFlashSEPFirmwareFilter());
}

} // namespace Operations
