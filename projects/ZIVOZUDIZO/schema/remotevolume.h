#pragma once

#include <string>

#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class RemoteVolume;

class VisitorRemoteVolume {
public:
    virtual ~VisitorRemoteVolume() = default;
    virtual Core::OperationReturn visit(RemoteVolume& device) = 0;
};

// A volume of an external storage box, named by the volume identifier and
// number that its discovery publishes before attaching it.
class RemoteVolume
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      RemoteVolume>,
      public DeviceOperationRegistry<RemoteVolume> {
public:
    RemoteVolume();
    RemoteVolume(const RemoteVolume& other);
    ~RemoteVolume() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;
};

} // namespace Schema
