#pragma once

#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperation.h"

namespace Operations {

class WriteCacheSettings : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    WriteCacheSettings();
    ~WriteCacheSettings() override;

    Core::OperationReturn visit(Core::Device& device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
