#include "projects/ZIVOZUDIZO/operations/discoverarraycontroller.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverArrayController::DiscoverArrayController() : Core::DeviceOperation(7) {}

DiscoverArrayController::~DiscoverArrayController() = default;

Core::OperationReturn DiscoverArrayController::visit(Schema::ModRoot& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverArrayController::GetOperationName() {
    return Interface::ZivozudIzo::ModRoot::OPERATION_DISCOVER_ARRAY_CONTROLLERS;
}

int DiscoverArrayController::GetCategory() {
    return CATEGORY_DISCOVER;
}

} // namespace Operations
