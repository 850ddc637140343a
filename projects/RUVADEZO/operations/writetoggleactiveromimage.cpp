#include "projects/RUVADEZO/operations/writetoggleactiveromimage.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteToggleActiveRomImage::WriteToggleActiveRomImage() : Core::DeviceOperation(7) {}

WriteToggleActiveRomImage::~WriteToggleActiveRomImage() = default;

Core::OperationReturn WriteToggleActiveRomImage::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string WriteToggleActiveRomImage::GetOperationName() {
    return Interface::RuvadEzo::ArrayController::OPERATION_WRITE_TOGGLE_ACTIVE_ROM_IMAGE;
}

int WriteToggleActiveRomImage::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteToggleActiveRomImage::pFilterImpl() {
    class WriteToggleActiveRomImageFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteToggleActiveRomImageFilter());
}

} // namespace Operations
