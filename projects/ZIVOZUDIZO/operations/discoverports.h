#pragma once

#include <string>
#include <vector>

#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"

namespace Operations {

// Adds the connector ports of a RAID controller below it, internal ports
// first, each list in name order; the port attributes come from the
// publishers of portpublishers.h.
class DiscoverPorts : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    DiscoverPorts();
    ~DiscoverPorts() override;

    Core::OperationReturn visit(Schema::ArrayController& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // Bubble sort on ATTR_NAME_PORT_NAME: neighbours are exchanged unless
    // the first name is bytewise less, so equal names trade places.
    static void SortPorts(std::vector<Common::shared_ptr<Core::Device>>& ports);
};

} // namespace Operations
