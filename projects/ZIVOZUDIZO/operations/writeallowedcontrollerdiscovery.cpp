#include "projects/ZIVOZUDIZO/operations/writeallowedcontrollerdiscovery.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

WriteAllowedControllerDiscovery::WriteAllowedControllerDiscovery() : Core::DeviceOperation(7) {}

WriteAllowedControllerDiscovery::~WriteAllowedControllerDiscovery() = default;

Core::OperationReturn WriteAllowedControllerDiscovery::visit(Schema::ModRoot& /*device*/) {
    return NotSupportedYet();
}

std::string WriteAllowedControllerDiscovery::GetOperationName() {
    return Interface::ZivozudIzo::ModRoot::OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY;
}

int WriteAllowedControllerDiscovery::GetCategory() {
    return CATEGORY_WRITE;
}

} // namespace Operations
