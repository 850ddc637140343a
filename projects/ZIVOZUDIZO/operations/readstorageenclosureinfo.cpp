#include "projects/ZIVOZUDIZO/operations/readstorageenclosureinfo.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

ReadStorageEnclosureInfo::ReadStorageEnclosureInfo() : Core::DeviceOperation(7) {}

ReadStorageEnclosureInfo::~ReadStorageEnclosureInfo() = default;

Core::OperationReturn ReadStorageEnclosureInfo::visit(Schema::StorageEnclosure& /*device*/) {
    return NotSupportedYet();
}

std::string ReadStorageEnclosureInfo::GetOperationName() {
    return Interface::ZivozudIzo::StorageEnclosure::OPERATION_READ_STORAGE_ENCLOSURE_INFO;
}

int ReadStorageEnclosureInfo::GetCategory() {
    return CATEGORY_READ;
}

Common::shared_ptr<Core::Filter> ReadStorageEnclosureInfo::pFilterImpl() {
    class ReadStorageEnclosureInfoFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadStorageEnclosureInfoFilter());
}

} // namespace Operations
