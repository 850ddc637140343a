#include "projects/ZIVOZUDIZO/operations/discoverhostbusadapter.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverHostBusAdapter::DiscoverHostBusAdapter() : Core::DeviceOperation(7) {}

DiscoverHostBusAdapter::~DiscoverHostBusAdapter() = default;

Core::OperationReturn DiscoverHostBusAdapter::visit(Schema::ModRoot& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverHostBusAdapter::GetOperationName() {
    return Interface::ZivozudIzo::ModRoot::OPERATION_DISCOVER_HOST_BUS_ADAPTERS;
}

int DiscoverHostBusAdapter::GetCategory() {
    return CATEGORY_DISCOVER;
}

} // namespace Operations
