#pragma once

#include <string>

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/logicaldrive.h"

namespace Operations {

// Admits a logical drive whose rebuild or expansion the full read has seen.
class ReadExpandRebuildInfoFilter : public Core::Filter {
public:
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override;
};

class ReadExpandRebuildInfo : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    ReadExpandRebuildInfo();
    ~ReadExpandRebuildInfo() override;

    Core::OperationReturn visit(Schema::LogicalDrive& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
