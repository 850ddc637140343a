#pragma once

#include <string>

#include "projects/COMMON/map.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"

namespace Operations {

// Adds below the root one host bus adapter for every CSMI adapter, NVMe
// device and plain adapter that the operating system shows with a PCI
// location. It sends no command: everything comes from the adapter's
// address text and the tables of the maker's own adapters.
class DiscoverHostBusAdapter : public Schema::VisitorModRoot, public Core::DeviceOperation {
public:
    DiscoverHostBusAdapter();
    ~DiscoverHostBusAdapter() override;

    Core::OperationReturn visit(Schema::ModRoot& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;

    // Publishes the adapter's first attributes from its address text; true
    // when the PCI location line has exactly 10 characters.
    static bool PublishAdapterAttributes(Core::Device& adapter, const std::string& address);
    // The marketing model text of an adapter from its subsystem id, else its
    // device description, else "Host Bus Adapter".
    static std::string GetModelName(Core::Device& adapter, const std::string& description);
    // ATTR_NAME_HBA_NAME when the adapter's subsystem id is one of the maker's.
    static void PublishHbaName(Core::Device& adapter);

    // The maker's adapters by the decimal text of their subsystem id: model
    // texts and ATTR_VALUE_HBA_NAME_* codes. Filled once, then only read.
    static const Common::map<std::string, std::string>& HbaModelNameMap();
    static const Common::map<std::string, std::string>& HbaCodeNameMap();
};

} // namespace Operations
