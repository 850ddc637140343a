#include "projects/ZIVOZUDIZO/operations/discoverstoragevolume.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverStorageVolume::DiscoverStorageVolume() : Core::DeviceOperation(7) {}

DiscoverStorageVolume::~DiscoverStorageVolume() = default;

Core::OperationReturn DiscoverStorageVolume::visit(Schema::ArrayController& /*device*/) {
    return NotSupportedYet();
}

Core::OperationReturn DiscoverStorageVolume::visit(Schema::HostBusAdapter& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverStorageVolume::GetOperationName() {
    return Interface::ZivozudIzo::ArrayController::OPERATION_DISCOVER_STORAGE_VOLUMES;
}

int DiscoverStorageVolume::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverStorageVolume::pFilterImpl() {
    class DiscoverStorageVolumeFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverStorageVolumeFilter());
}

} // namespace Operations
