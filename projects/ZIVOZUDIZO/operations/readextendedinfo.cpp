#include "projects/ZIVOZUDIZO/operations/readextendedinfo.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

ReadExtendedInfo::ReadExtendedInfo() : Core::DeviceOperation(7) {}

ReadExtendedInfo::~ReadExtendedInfo() = default;

Core::OperationReturn ReadExtendedInfo::visit(Schema::PhysicalDrive& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn ReadExtendedInfo::visit(Schema::NonRavelinPhysicalDrive& /*device*/) {
    return NotSupportedYet();
}

std::string ReadExtendedInfo::GetOperationName() {
    return Interface::ZivozudIzo::PhysicalDrive::OPERATION_READ_EXTENDED_INFO;
}

int ReadExtendedInfo::GetCategory() {
    return CATEGORY_READ;
}

Common::shared_ptr<Core::Filter> ReadExtendedInfo::pFilterImpl() {
    class ReadExtendedInfoFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadExtendedInfoFilter());
}

} // namespace Operations
