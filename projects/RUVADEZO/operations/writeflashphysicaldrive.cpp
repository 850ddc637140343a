#include "projects/RUVADEZO/operations/writeflashphysicaldrive.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteFlashPhysicalDrive::WriteFlashPhysicalDrive() : Core::DeviceOperation(7) {}

WriteFlashPhysicalDrive::~WriteFlashPhysicalDrive() = default;

Core::OperationReturn WriteFlashPhysicalDrive::visit(Schema::PhysicalDrive& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn WriteFlashPhysicalDrive::visit(Schema::NonRavelinPhysicalDrive& /*device*/) {
    return NotSupportedYet();
}

std::string WriteFlashPhysicalDrive::GetOperationName() {
    return Interface::RuvadEzo::PhysicalDrive::OPERATION_WRITE_FLASH_PHYSICAL_DRIVE;
}

int WriteFlashPhysicalDrive::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashPhysicalDrive::pFilterImpl() {
    class WriteFlashPhysicalDriveFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteFlashPhysicalDriveFilter());
}

} // namespace Operations
