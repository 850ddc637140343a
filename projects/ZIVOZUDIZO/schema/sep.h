/*
 * Declares the SEP node and its visitor. The node is reachable both as a SCSI device and as a CSMI
 * device. Construction fixes three things: the number parsed from the address, whether the key
 * uses the identity text, and that text. Accept in sep.cpp hands a VisitorDevice to
 * VisitorSEP::visit.
 */
#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class SEP;

class VisitorSEP {
public:
    virtual ~VisitorSEP() = default;
    virtual Core::OperationReturn visit(SEP& device) = 0;
};

// A storage enclosure processor: the management device of an enclosure or
// backplane.
class SEP
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, SEP>,
      public BMICForwardDevice,
      public ConcreteSCSIDevice,
      public ConcreteCSMIDevice,
      public DeviceOperationRegistry<SEP> {
public:
    SEP(const std::string& address, bool textNamed, const std::string& identity);
    SEP(const SEP& other);
    ~SEP() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

    // The device number held in the address text.
    unsigned short GetDeviceNumber() const;
    bool IsTextNamed() const { return textNamed; }
    const std::string& GetIdentity() const { return identity; }

private:
    // Parsed from the address once in the constructor and used by GetKey.
    unsigned short deviceNumber;
    // When true, GetKey uses identity in place of deviceNumber.
    bool textNamed;
    std::string identity;
};

} // namespace Schema
