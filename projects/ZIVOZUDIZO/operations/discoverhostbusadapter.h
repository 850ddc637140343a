#pragma once

#include <string>

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"

namespace Operations {

class DiscoverHostBusAdapter : public Schema::VisitorModRoot, public Core::DeviceOperation {
public:
    DiscoverHostBusAdapter();
    ~DiscoverHostBusAdapter() override;

    Core::OperationReturn visit(Schema::ModRoot& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
};

} // namespace Operations
