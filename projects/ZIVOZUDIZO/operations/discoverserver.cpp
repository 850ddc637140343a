/*
 * Adds the server device under the tree root as a discovery operation. Visiting the root makes an
 * empty server and hands it, with the root, to the SMBIOS publisher, which fills it in and
 * attaches it. The filter returns a default FilterReturn for every device without looking at it.
 */
#include "projects/ZIVOZUDIZO/operations/discoverserver.h"

#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/serversmbiosinfopublisher.h"
#include "projects/ZIVOZUDIZO/schema/server.h"

namespace Operations {

DiscoverServer::DiscoverServer() : Core::DeviceOperation(7) {}

DiscoverServer::~DiscoverServer() = default;

Core::OperationReturn DiscoverServer::visit(Schema::ModRoot& device) {
    // Without an SMBIOS table the publisher hands nothing to the root, and the
    // tree simply has no server.
    Common::shared_ptr<Schema::Server> server(new Schema::Server());
    ServerSMBIOSInfoPublisher publisher;
    publisher.PublishServer(server, device);
    // Success is returned even when nothing was published; the outcome shows only in the tree.
    return Core::OperationReturn(Interface::QUORMod::ATTR_VALUE_STATUS_SUCCESS);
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
            return Core::FilterReturn();
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverServerFilter());
}

} // namespace Operations
