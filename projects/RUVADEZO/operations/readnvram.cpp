#include "projects/RUVADEZO/operations/readnvram.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

ReadNVRAM::ReadNVRAM() : Core::DeviceOperation(7) {}

ReadNVRAM::~ReadNVRAM() = default;

Core::OperationReturn ReadNVRAM::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string ReadNVRAM::GetOperationName() {
    return Interface::RuvadEzo::BackplaneNVRAM::OPERATION_READ_NVRAM;
}

int ReadNVRAM::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> ReadNVRAM::pFilterImpl() {
    class ReadNVRAMFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadNVRAMFilter());
}

} // namespace Operations
