#pragma once

#include <string>

#include "projects/QUORMOD/core/capability.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"

namespace Operations {

// The library-wide filter of the controllers that discovery may take into
// the tree: a mask type ("enabled": only the listed names; "disabled": all
// but the listed names; anything else: none) and a list of controller-name
// codes. The state is kept by the controller identification tables, which
// the adapter walk and the controller discovery consult; this operation only
// replaces it, so a change shows at the next re-enumeration.
class WriteAllowedControllerDiscovery : public Schema::VisitorModRoot,
                                        public Core::DeviceOperation,
                                        public Core::CapabilityPublisher {
public:
    WriteAllowedControllerDiscovery();
    ~WriteAllowedControllerDiscovery() override;

    Core::OperationReturn visit(Schema::ModRoot& device) override;
    using Core::DeviceOperation::visit;
    Common::shared_ptr<Core::Capability>
    GetCapabilities(Common::shared_ptr<Core::Device> device) override;
    std::string GetOperationName() override;
    int GetCategory() override;

    // Whether the stored setting lets discovery take a controller of that
    // name code into the tree.
    static bool IsDiscoveryAllowed(const std::string& controllerName);
};

} // namespace Operations
