#include "projects/RUVADEZO/operations/physicaldrivewritedeferredupdate.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

PhysicalDriveWriteDeferredUpdate::PhysicalDriveWriteDeferredUpdate() : Core::DeviceOperation(7) {}

PhysicalDriveWriteDeferredUpdate::~PhysicalDriveWriteDeferredUpdate() = default;

Core::OperationReturn PhysicalDriveWriteDeferredUpdate::visit(Schema::PhysicalDrive& /*device*/) {
    return NotSupportedYet();
}

std::string PhysicalDriveWriteDeferredUpdate::GetOperationName() {
    return Interface::RuvadEzo::PhysicalDrive::OPERATION_PHYSICAL_DRIVE_WRITE_DEFERRED_UPDATE;
}

int PhysicalDriveWriteDeferredUpdate::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> PhysicalDriveWriteDeferredUpdate::pFilterImpl() {
    class SenseDeferredUpdateFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new SenseDeferredUpdateFilter());
}

} // namespace Operations
