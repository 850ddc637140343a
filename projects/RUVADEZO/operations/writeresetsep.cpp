#include "projects/RUVADEZO/operations/writeresetsep.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteResetSEP::WriteResetSEP() : Core::DeviceOperation(7) {}

WriteResetSEP::~WriteResetSEP() = default;

Core::OperationReturn WriteResetSEP::visit(Schema::SEP& /*device*/) {
    return NotSupportedYet();
}

std::string WriteResetSEP::GetOperationName() {
    return Interface::RuvadEzo::SEP::OPERATION_WRITE_RESET_SEP;
}

int WriteResetSEP::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteResetSEP::pFilterImpl() {
    class WriteResetSEPFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteResetSEPFilter());
}

} // namespace Operations
