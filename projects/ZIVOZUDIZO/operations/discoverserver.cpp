#include "projects/ZIVOZUDIZO/operations/discoverserver.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"

namespace Operations {

DiscoverServer::DiscoverServer() : Core::DeviceOperation(7) {}

DiscoverServer::~DiscoverServer() = default;

Core::OperationReturn DiscoverServer::visit(Schema::ModRoot& /*device*/) {
    return NotSupportedYet();
}

std::string DiscoverServer::GetOperationName() {
    return Interface::ZivozudIzo::Server::OPERATION_DISCOVER_SERVER;
}

int DiscoverServer::GetCategory() {
    return CATEGORY_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverServer::pFilterImpl() {
    class DiscoverServerFilter : public Core::Filter {
    public:
        Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> /*device*/) override {
            return NotImplementedFilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverServerFilter());
}

} // namespace Operations
