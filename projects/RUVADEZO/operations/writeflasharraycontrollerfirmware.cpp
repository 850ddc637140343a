#include "projects/RUVADEZO/operations/writeflasharraycontrollerfirmware.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteFlashArrayControllerFirmware::WriteFlashArrayControllerFirmware() : Core::DeviceOperation(7) {}

WriteFlashArrayControllerFirmware::~WriteFlashArrayControllerFirmware() = default;

Core::OperationReturn
WriteFlashArrayControllerFirmware::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string WriteFlashArrayControllerFirmware::GetOperationName() {
    return Interface::RuvadEzo::ArrayController::OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE;
}

int WriteFlashArrayControllerFirmware::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashArrayControllerFirmware::pFilterImpl() {
    class WriteFlashArrayControllerFirmwareFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteFlashArrayControllerFirmwareFilter());
}

} // namespace Operations
