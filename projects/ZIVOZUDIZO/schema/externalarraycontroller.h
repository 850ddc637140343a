#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class ExternalArrayController;

class VisitorExternalArrayController {
public:
    virtual ~VisitorExternalArrayController() = default;
    virtual Core::OperationReturn visit(ExternalArrayController& device) = 0;
};

// A controller in an external enclosure, reached over a port of an array
// controller: controller commands go up to that controller, SCSI commands to
// its own address.
class ExternalArrayController
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      ExternalArrayController>,
      public BMICForwardDevice,
      public ConcreteSCSIDevice,
      public DeviceOperationRegistry<ExternalArrayController> {
public:
    explicit ExternalArrayController(const std::string& address);
    ExternalArrayController(const ExternalArrayController& other);
    ~ExternalArrayController() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

    // The device number of its address (line 19).
    unsigned short GetDeviceNumber() const;
};

} // namespace Schema
