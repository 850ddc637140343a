#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class HostBusAdapter;

class VisitorHostBusAdapter {
public:
    virtual ~VisitorHostBusAdapter() = default;
    virtual Core::OperationReturn visit(HostBusAdapter& device) = 0;
};

// A storage adapter not driven as a RAID controller. Its key comes from the
// identity attributes that its discovery publishes before attaching it.
class HostBusAdapter
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      HostBusAdapter>,
      public ConcreteSCSIDevice,
      public DeviceOperationRegistry<HostBusAdapter> {
public:
    explicit HostBusAdapter(const std::string& address);
    HostBusAdapter(const HostBusAdapter& other);
    ~HostBusAdapter() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;
};

} // namespace Schema
