#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "projects/COMMON/sharedptr.h"
#include "projects/QUORMOD/core/attributesource.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

// Reads the controller's online firmware activation state (controller
// command 0xD4, sub-page 3) and publishes it on the controller, replacing
// what an earlier read left: ATTR_NAME_OFA_STATUS and, by the status code,
// the percent complete and the two delay times. A controller without OFA
// support keeps none of them; one with support that is not enabled shows
// NOT_ENABLED and is sent nothing. When the read fails the status is
// UNKNOWN, so that work the activation would disturb stays refused until a
// read succeeds; the failure's details stay on `result`.
void PublishOFAStatus(Core::Device& controller, Core::OperationReturn& result);

// Whether the controller's published OFA status says an activation is under
// way: any status but the not-running ones, NOT_ENABLED and
// INITIATE_DELAYING (UNKNOWN counts as running). False without a status.
bool IsOFARunning(Common::shared_ptr<Core::Device> controller);
// Whether the published status is INITIATE_DELAYING or INITIATE_PENDING.
bool IsOFAInitiatePending(Common::shared_ptr<Core::Device> controller);

namespace OFAStatusDetail {
// Publishes the attributes of one initiate-status answer (at least 6 bytes
// are read; a shorter answer publishes UNKNOWN alone).
void PublishAnswer(Core::Device& controller, const std::uint8_t* answer, std::size_t size);
} // namespace OFAStatusDetail

class ReadOFAStatus : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    ReadOFAStatus();
    ~ReadOFAStatus() override;

    Core::OperationReturn visit(Schema::ArrayController& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
