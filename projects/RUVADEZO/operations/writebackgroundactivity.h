#pragma once

#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/nonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"

namespace Operations {

// Pauses or resumes a device's background activity: an array controller's
// with a controller command (optionally with its hot-plug events), a SEP's
// or non-RAID drive's behind a CSMI host bus adapter with a CSMI request.
// A refused pause or resume is a failed result, so that a caller never
// flashes with hot-plug events still live.
class WriteBackgroundActivity : public Schema::VisitorArrayController,
                                public Schema::VisitorSEP,
                                public Schema::VisitorNonRavelinPhysicalDrive,
                                public Core::DeviceOperation,
                                public Core::CapabilityPublisher {
public:
    WriteBackgroundActivity();
    ~WriteBackgroundActivity() override;

    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::SEP& device) override;
    Core::OperationReturn visit(Schema::NonRavelinPhysicalDrive& device) override;
    using Core::DeviceOperation::visit;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

private:
    // The SEP and drive path: one CSMI pause or resume request.
    Core::OperationReturn SetCSMIActivity(Core::OperationReturn result, CSMIDevice& device);
    // Whether the state argument is present and one of its two values; when
    // not, the result names it and nothing may be sent.
    bool CheckState(Core::OperationReturn& result);
};

} // namespace Operations
