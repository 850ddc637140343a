#pragma once

// The port read: refreshes a controller port's speed limit, modes and
// managed cable from the controller's subsystem information, and reads the
// backplane discovery protocol of the port's connection (now, after the next
// reboot and by default, the protocol found on the connector, link widths,
// the protocols the connection supports and the direct-attach target
// counts). A pending protocol change is flagged on the controller.

#include <cstdint>
#include <string>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/port.h"

namespace Operations {

class ReadPortInfo : public Schema::VisitorPort,
                     public Core::DeviceOperation,
                     public Core::CapabilityPublisher {
public:
    ReadPortInfo();
    ~ReadPortInfo() override;

    Core::OperationReturn visit(Schema::Port& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The read of one port of an array controller, through the controller's
    // own BMIC part. A failed identify ends it; the result carries the
    // failure of identify or of a discovery-protocol read.
    Core::OperationReturn ReadControllerPort(Schema::Port& port,
                                             Schema::ArrayController& controller,
                                             ConcreteBMICDevice& bmic);
};

// The backplane discovery protocol of connection `connection` (0 to 15) on
// the port, read only when the controller reports the command. A failed
// protocol read goes into `result`; the feature-page read has a result of
// its own, so its failure only leaves the supported-protocol, link-width and
// target-count attributes unwritten.
void PublishBackplaneDiscoveryProtocol(Schema::ArrayController& controller,
                                       ConcreteBMICDevice& bmic, Core::Device& port,
                                       std::uint8_t connection, Core::OperationReturn& result);

} // namespace Operations
