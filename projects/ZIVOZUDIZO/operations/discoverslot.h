/*
 * Declares the discovery operation that visits a server to publish its SMBIOS slots; unlike the
 * server operation, this class declares no filter override.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/server.h"

namespace Operations {

class DiscoverSlot : public Core::DeviceOperation, public Schema::VisitorServer {
public:
    DiscoverSlot();
    ~DiscoverSlot() override;

    Core::OperationReturn visit(Schema::Server& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
};

} // namespace Operations
