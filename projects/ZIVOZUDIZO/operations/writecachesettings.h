#pragma once

#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperation.h"

namespace Operations {

// Switches the command cache: on the root the cache as a whole and the
// default caching state of devices; on an array controller the caching of
// that controller (named to the cache by its controller-command address) and
// the dropping of its cached reads. Other devices are left alone.
class WriteCacheSettings : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    WriteCacheSettings();
    ~WriteCacheSettings() override;

    Core::OperationReturn visit(Core::Device& device) override;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
