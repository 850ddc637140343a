/*
 * Declares the discovery operation that visits the tree root to publish the server; the
 * using-declaration keeps the base class's other visit overloads visible beside the root one.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"

namespace Operations {

class DiscoverServer : public Core::DeviceOperation, public Schema::VisitorModRoot {
public:
    DiscoverServer();
    ~DiscoverServer() override;

    Core::OperationReturn visit(Schema::ModRoot& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
