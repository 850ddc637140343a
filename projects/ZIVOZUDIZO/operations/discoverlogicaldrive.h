/*
 * Declares the discovery operation that visits an array and publishes a LogicalDrive below it for
 * each logical drive, with a filter deciding when it may run.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/array.h"

namespace Operations {

class DiscoverLogicalDrive : public Schema::VisitorArray, public Core::DeviceOperation {
public:
    DiscoverLogicalDrive();
    ~DiscoverLogicalDrive() override;

    Core::OperationReturn visit(Schema::Array& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
