#pragma once

#include <string>

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/filterreturn.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

// Whether an array controller is the one the server boots from: its slot and
// subsystem id compared with the first record of the boot-order table, set as
// ATTR_NAME_IS_BOOT_CONTROLLER on the controller.
class ReadArrayControllerBootableStatus : public Schema::VisitorArrayController,
                                          public Core::DeviceOperation {
public:
    ReadArrayControllerBootableStatus();
    ~ReadArrayControllerBootableStatus() override;

    Core::OperationReturn visit(Schema::ArrayController& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

namespace BootableStatusDetail {
// The filter's verdict with the boot-order support answer given, so that the
// checks behind it can be exercised where the table cannot be read.
Core::FilterReturn Evaluate(const Common::shared_ptr<Core::Device>& device, bool tableSupported);
} // namespace BootableStatusDetail

} // namespace Operations
