#include "projects/ZIVOZUDIZO/operations/readportinfo.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

ReadPortInfo::ReadPortInfo() : Core::DeviceOperation(7) {}

ReadPortInfo::~ReadPortInfo() = default;

Core::OperationReturn ReadPortInfo::visit(Schema::Port& /*device*/) {
    return NotSupportedYet();
}

std::string ReadPortInfo::GetOperationName() {
    return Interface::ZivozudIzo::Port::OPERATION_READ_PORT_INFO;
}

int ReadPortInfo::GetCategory() {
    return CATEGORY_READ;
}

Common::shared_ptr<Core::Filter> ReadPortInfo::pFilterImpl() {
    class ReadReadPortInfoFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadReadPortInfoFilter());
}

} // namespace Operations
