#include "projects/RUVADEZO/operations/writeflashtapedrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteFlashTapeDrive::WriteFlashTapeDrive() : Core::DeviceOperation(7) {}

WriteFlashTapeDrive::~WriteFlashTapeDrive() = default;

Core::OperationReturn WriteFlashTapeDrive::visit(Schema::TapeDrive& /*device*/) {
    return NotSupportedYet();
}

std::string WriteFlashTapeDrive::GetOperationName() {
    return Interface::RuvadEzo::TapeDrive::OPERATION_WRITE_FLASH_TAPE_DRIVE;
}

int WriteFlashTapeDrive::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashTapeDrive::pFilterImpl() {
    class WriteFlashTapeDriveFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteFlashTapeDriveFilter());
}

} // namespace Operations
