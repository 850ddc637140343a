#include "projects/ZIVOZUDIZO/operations/readexpandrebuildinfo.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

ReadExpandRebuildInfo::ReadExpandRebuildInfo() : Core::DeviceOperation(0) {}

ReadExpandRebuildInfo::~ReadExpandRebuildInfo() = default;

Core::OperationReturn ReadExpandRebuildInfo::visit(Schema::LogicalDrive& /*device*/) {
    return NotSupportedYet();
}

std::string ReadExpandRebuildInfo::GetOperationName() {
    return Interface::ZivozudIzo::LogicalDrive::OPERATION_READ_EXPAND_REBUILD_INFO;
}

int ReadExpandRebuildInfo::GetCategory() {
    return CATEGORY_READ;
}

Common::shared_ptr<Core::Filter> ReadExpandRebuildInfo::pFilterImpl() {
    class ReadExpandRebuildInfoFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadExpandRebuildInfoFilter());
}

} // namespace Operations
