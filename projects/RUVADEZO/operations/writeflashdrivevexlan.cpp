#include "projects/RUVADEZO/operations/writeflashdrivevexlan.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteFlashDriveVexlan::WriteFlashDriveVexlan() : Core::DeviceOperation(7) {}

WriteFlashDriveVexlan::~WriteFlashDriveVexlan() = default;

Core::OperationReturn WriteFlashDriveVexlan::visit(Schema::PhysicalDrive& /*device*/) {
    return NotSupportedYet();
}

std::string WriteFlashDriveVexlan::GetOperationName() {
    return Interface::RuvadEzo::DriveCarrier::OPERATION_WRITE_FLASH_DRIVE_VEXLAN;
}

int WriteFlashDriveVexlan::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashDriveVexlan::pFilterImpl() {
    class WriteFlashDriveVexlanFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteFlashDriveVexlanFilter());
}

} // namespace Operations
