#pragma once

#include <string>

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

// The remote volume of one external logical device's address text, its
// identifier (line 18), box (the CISS target) and number (line 19) set; an
// empty line leaves its attribute unset, so its unique id lacks that part.
Common::shared_ptr<Core::Device> MakeRemoteVolume(const std::string& address);

class DiscoverRemoteVolumes : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    DiscoverRemoteVolumes();
    ~DiscoverRemoteVolumes() override;

    Core::OperationReturn visit(Schema::ArrayController& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
