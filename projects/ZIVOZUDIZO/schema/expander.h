#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class Expander;

class VisitorExpander {
public:
    virtual ~VisitorExpander() = default;
    virtual Core::OperationReturn visit(Expander& device) = 0;
};

// A SAS expander behind a controller, identified by its device address.
class Expander : public Common::CloneableInherit<Core::DeviceComposite,
                                                 Common::shared_ptr<Core::Device>, Expander>,
                 public BMICForwardDevice,
                 public ConcreteSCSIDevice,
                 public DeviceOperationRegistry<Expander> {
public:
    explicit Expander(const std::string& address);
    Expander(const Expander& other);
    ~Expander() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

    // The device number held in the address text.
    unsigned short GetDeviceNumber() const;
};

} // namespace Schema
