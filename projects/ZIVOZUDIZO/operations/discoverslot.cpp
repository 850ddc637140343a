#include "projects/ZIVOZUDIZO/operations/discoverslot.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverSlot::DiscoverSlot() : Core::DeviceOperation(7) {}

DiscoverSlot::~DiscoverSlot() = default;

Core::OperationReturn DiscoverSlot::visit(Schema::Server& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverSlot::GetOperationName() {
    return Interface::ZivozudIzo::Slot::OPERATION_DISCOVER_SLOTS;
}

int DiscoverSlot::GetCategory() {
    return CATEGORY_DISCOVER;
}

} // namespace Operations
