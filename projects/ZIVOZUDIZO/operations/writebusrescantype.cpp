#include "projects/ZIVOZUDIZO/operations/writebusrescantype.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteBusRescanType::WriteBusRescanType() : Core::DeviceOperation(7) {}

WriteBusRescanType::~WriteBusRescanType() = default;

Core::OperationReturn WriteBusRescanType::visit(Schema::ModRoot& /*device*/) {
    return NotSupportedYet();
}

std::string WriteBusRescanType::GetOperationName() {
    return Interface::ZivozudIzo::ModRoot::OPERATION_WRITE_BUS_RESCAN_TYPE;
}

int WriteBusRescanType::GetCategory() {
    return CATEGORY_WRITE;
}

} // namespace Operations
