/*
 * Declares the disk-extent discovery: it visits storage volumes, gives its operation name and
 * discover category, and supplies the filter that gates it on the controller above the volume.
 */
#pragma once

#include <string>

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/storagevolume.h"

namespace Operations {

class DiscoverDiskExtent : public Schema::VisitorStorageVolume, public Core::DeviceOperation {
public:
    DiscoverDiskExtent();
    ~DiscoverDiskExtent() override;

    Core::OperationReturn visit(Schema::StorageVolume& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
