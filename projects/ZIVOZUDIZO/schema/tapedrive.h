/*
 * Declares the tape-drive device and the VisitorTapeDrive interface that Accept dispatches to. The
 * device combines the composite base, BMIC forwarding, a SCSI address and an operation registry.
 * Its device number is fixed at construction and serves as its identity.
 */
#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class TapeDrive;

class VisitorTapeDrive {
public:
    virtual ~VisitorTapeDrive() = default;
    // Visitors that handle tape drives implement this, and TapeDrive::Accept reaches it through
    // AcceptAs.
    virtual Core::OperationReturn visit(TapeDrive& device) = 0;
};

// A tape drive that a controller reports.
class TapeDrive : public Common::CloneableInherit<Core::DeviceComposite,
                                                  Common::shared_ptr<Core::Device>, TapeDrive>,
                  public BMICForwardDevice,
                  public ConcreteSCSIDevice,
                  public DeviceOperationRegistry<TapeDrive> {
public:
    TapeDrive(const std::string& address, unsigned short deviceNumber);
    TapeDrive(const TapeDrive& other);
    ~TapeDrive() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

    unsigned short GetDeviceNumber() const { return deviceNumber; }

private:
    // Being unsigned short, the number ranges from 0 to 65535. Only the constructors set it.
    unsigned short deviceNumber;
};

} // namespace Schema
