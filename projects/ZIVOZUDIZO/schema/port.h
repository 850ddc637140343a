/*
 * Declares the Port node and its visitor. A port is told apart by its number alone. Accept in
 * port.cpp hands a VisitorDevice to VisitorPort::visit.
 */
#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class Port;

class VisitorPort {
public:
    virtual ~VisitorPort() = default;
    virtual Core::OperationReturn visit(Port& device) = 0;
};

// A port (connector) of an array controller.
class Port : public Common::CloneableInherit<Core::DeviceComposite,
                                             Common::shared_ptr<Core::Device>, Port>,
             public BMICForwardDevice,
             public DeviceOperationRegistry<Port> {
public:
    Port(const std::string& address, unsigned short portNumber);
    Port(const Port& other);
    ~Port() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

    unsigned short GetPortNumber() const { return portNumber; }

private:
    // Copied by the copy constructor; the address given to the constructor is stored nowhere.
    unsigned short portNumber;
};

} // namespace Schema
