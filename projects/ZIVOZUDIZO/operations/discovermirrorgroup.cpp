#include "projects/ZIVOZUDIZO/operations/discovermirrorgroup.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverMirrorGroup::DiscoverMirrorGroup() : Core::DeviceOperation(7) {}

DiscoverMirrorGroup::~DiscoverMirrorGroup() = default;

Core::OperationReturn DiscoverMirrorGroup::visit(Schema::LogicalDrive& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverMirrorGroup::GetOperationName() {
    return Interface::ZivozudIzo::LogicalDrive::OPERATION_DISCOVER_MIRROR_GROUPS;
}

int DiscoverMirrorGroup::GetCategory() {
    return CATEGORY_DISCOVER;
}

} // namespace Operations
