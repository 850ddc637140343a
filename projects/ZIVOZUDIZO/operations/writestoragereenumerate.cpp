#include "projects/ZIVOZUDIZO/operations/writestoragereenumerate.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteStorageReenumerate::WriteStorageReenumerate() : Core::DeviceOperation(7) {}

WriteStorageReenumerate::~WriteStorageReenumerate() = default;

Core::OperationReturn WriteStorageReenumerate::visit(Core::Device& /*device*/) {
    return NotSupportedYet();
}

std::string WriteStorageReenumerate::GetOperationName() {
    return Interface::PassThru::OPERATION_WRITE_REENUMERATE;
}

int WriteStorageReenumerate::GetCategory() {
    return CATEGORY_WRITE;
}

Common::shared_ptr<Core::Filter> WriteStorageReenumerate::pFilterImpl() {
    class WriteStorageReenumerateFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteStorageReenumerateFilter());
}

} // namespace Operations
