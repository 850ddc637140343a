/*
 * Declares the drive-cage discovery: it visits storage enclosures, gives its operation name and
 * discover category, and supplies the filter that gates it on firmware activation.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"

namespace Operations {

class DiscoverDriveCage : public Schema::VisitorStorageEnclosure, public Core::DeviceOperation {
public:
    DiscoverDriveCage();
    ~DiscoverDriveCage() override;

    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
