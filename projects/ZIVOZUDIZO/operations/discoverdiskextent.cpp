#include "projects/ZIVOZUDIZO/operations/discoverdiskextent.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverDiskExtent::DiscoverDiskExtent() : Core::DeviceOperation(7) {}

DiscoverDiskExtent::~DiscoverDiskExtent() = default;

Core::OperationReturn DiscoverDiskExtent::visit(Schema::StorageVolume& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverDiskExtent::GetOperationName() {
    return Interface::ZivozudIzo::StorageVolume::OPERATION_DISCOVER_DISK_EXTENTS;
}

int DiscoverDiskExtent::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverDiskExtent::pFilterImpl() {
    class DiscoverDiskExtentFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverDiskExtentFilter());
}

} // namespace Operations
