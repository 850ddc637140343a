/*
 * Declares the Phy node and its visitor interface. Accept in phy.cpp routes a VisitorDevice to
 * VisitorPhy::visit. The copy constructor carries only the PHY number beside the composite base,
 * and starts the other bases fresh.
 */
#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class Phy;

class VisitorPhy {
public:
    virtual ~VisitorPhy() = default;
    virtual Core::OperationReturn visit(Phy& device) = 0;
};

// One PHY of a SAS device, numbered from 0 below its device.
class Phy
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, Phy>,
      public BMICForwardDevice,
      public DeviceOperationRegistry<Phy> {
public:
    explicit Phy(unsigned short phyNumber);
    Phy(const Phy& other);
    ~Phy() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

    unsigned short GetPhyNumber() const { return phyNumber; }

private:
    // Set once by the constructor; the key and sameness both rest on it.
    unsigned short phyNumber;
};

} // namespace Schema
