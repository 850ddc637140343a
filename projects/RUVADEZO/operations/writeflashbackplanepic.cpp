#include "projects/RUVADEZO/operations/writeflashbackplanepic.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteFlashBackplanePIC::WriteFlashBackplanePIC() : Core::DeviceOperation(7) {}

WriteFlashBackplanePIC::~WriteFlashBackplanePIC() = default;

Core::OperationReturn WriteFlashBackplanePIC::visit(Schema::StorageEnclosure& /*device*/) {
    return NotSupportedYet();
}

std::string WriteFlashBackplanePIC::GetOperationName() {
    return Interface::RuvadEzo::BackplanePIC::OPERATION_WRITE_FLASH_BACKPLANE_PIC;
}

int WriteFlashBackplanePIC::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashBackplanePIC::pFilterImpl() {
    class WriteFlashBackplanePICFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteFlashBackplanePICFilter());
}

} // namespace Operations
