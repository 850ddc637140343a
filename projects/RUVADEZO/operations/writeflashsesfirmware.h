#pragma once

#include <cstdint>
#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"

namespace Operations {

// The low-level firmware write to one enclosure's SEP: one WRITE BUFFER
// sequence in the mode, buffer id and transfer size the caller chooses, then,
// behind an array controller, a wait until the SEP answers again. No product
// rules and no pause of the controller's background activity.
// No installer road: tests only (docs/roads.md#ses-enclosure).
class WriteFlashSESFirmware : public Schema::VisitorSEP,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    WriteFlashSESFirmware();
    ~WriteFlashSESFirmware() override;

    Core::OperationReturn visit(Schema::SEP& device) override;
    using Core::DeviceOperation::visit;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The largest single WRITE BUFFER transfer to the SEP: small behind the
    // older RAID stack's drivers, else the 24-bit length limit (also for a
    // SEP without an array controller above it).
    static std::uint32_t MaxWriteBufferSize(Common::shared_ptr<Core::Device> sep);
};

} // namespace Operations
