#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class NonRavelinPhysicalDrive;

class VisitorNonRavelinPhysicalDrive {
public:
    virtual ~VisitorNonRavelinPhysicalDrive() = default;
    virtual Core::OperationReturn visit(NonRavelinPhysicalDrive& device) = 0;
};

// A drive outside the RAID controllers, reached only by commands sent
// straight to its address. Its key is a checksum of its address texts, so it
// does not depend on its place in the tree.
class NonRavelinPhysicalDrive
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      NonRavelinPhysicalDrive>,
      public ConcreteSCSIDevice,
      public ConcreteATADevice,
      public ConcreteCSMIDevice,
      public ConcreteNVMEDevice,
      public DeviceOperationRegistry<NonRavelinPhysicalDrive> {
public:
    NonRavelinPhysicalDrive(const std::string& address, const std::string& nvmeAddress);
    NonRavelinPhysicalDrive(const NonRavelinPhysicalDrive& other);
    ~NonRavelinPhysicalDrive() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> newer) override;

private:
    std::string keyText;
};

} // namespace Schema
