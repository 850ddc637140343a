/*
 * Declares the operation that discovers UBM backplanes by visiting SEP devices; the
 * using-declaration keeps the base operation's other visit overloads in scope for every other
 * device kind.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"

namespace Operations {

class DiscoverUBMBackplane : public Schema::VisitorSEP, public Core::DeviceOperation {
public:
    DiscoverUBMBackplane();
    ~DiscoverUBMBackplane() override;

    Core::OperationReturn visit(Schema::SEP& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
