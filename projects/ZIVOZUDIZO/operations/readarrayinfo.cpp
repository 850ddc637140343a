#include "projects/ZIVOZUDIZO/operations/readarrayinfo.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

ReadArrayInfo::ReadArrayInfo() : Core::DeviceOperation(15) {}

ReadArrayInfo::~ReadArrayInfo() = default;

Core::OperationReturn ReadArrayInfo::visit(Schema::Array& /*device*/) {
    return NotSupportedYet();
}

std::string ReadArrayInfo::GetOperationName() {
    return Interface::ZivozudIzo::Array::OPERATION_READ_ARRAY_INFO;
}

int ReadArrayInfo::GetCategory() {
    return CATEGORY_READ;
}

} // namespace Operations
