#include "projects/ZIVOZUDIZO/operations/discoverremotevolumes.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverRemoteVolumes::DiscoverRemoteVolumes() : Core::DeviceOperation(7) {}

DiscoverRemoteVolumes::~DiscoverRemoteVolumes() = default;

Core::OperationReturn DiscoverRemoteVolumes::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverRemoteVolumes::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_REMOTE_VOLUMES;
}

int DiscoverRemoteVolumes::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverRemoteVolumes::pFilterImpl() {
    class DiscoverRemoteVolumeFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverRemoteVolumeFilter());
}

} // namespace Operations
