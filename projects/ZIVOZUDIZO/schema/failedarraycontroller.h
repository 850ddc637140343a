#pragma once

#include <string>

#include "projects/ZIVOZUDIZO/schema/frame.h"

namespace Schema {

class FailedArrayController;

class VisitorFailedArrayController {
public:
    virtual ~VisitorFailedArrayController() = default;
    virtual Core::OperationReturn visit(FailedArrayController& device) = 0;
};

// A controller that did not answer its identify command. It carries the
// identity the working controller would have had, so that the devices below
// it keep their keys; no command can be sent through it.
class FailedArrayController
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      FailedArrayController>,
      public DeviceOperationRegistry<FailedArrayController> {
public:
    explicit FailedArrayController(const std::string& identity);
    FailedArrayController(const FailedArrayController& other);
    ~FailedArrayController() override;

    bool IsSameDevice(Core::Device& other) override;
    std::string GetKey() override;
    Core::OperationReturn Accept(Core::VisitorDevice& visitor) override;

private:
    std::string identity;
};

} // namespace Schema
