#pragma once

#include <string>
#include <vector>

#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"

namespace Operations {

// Adds below the root one controller for every RAID adapter that the
// operating system shows and the controller tables name and allow: a working
// controller when the adapter is healthy and answers identify controller, a
// failed one otherwise. The identity text computed here is what makes a
// controller the same device from one re-enumeration to the next.
class DiscoverArrayController : public Core::DeviceOperation, public Schema::VisitorModRoot {
public:
    DiscoverArrayController();
    ~DiscoverArrayController() override;

    Core::OperationReturn visit(Schema::ModRoot& device) override;
    using Core::DeviceOperation::visit;
    std::string GetOperationName() override;
    int GetCategory() override;

    // The controller of one array-controller adapter, with its attributes;
    // null for an adapter that the tables cannot name or that the
    // allowed-controller setting refuses (nothing is sent to it).
    static Common::shared_ptr<Core::Device> DiscoverAdapter(const std::string& address);
    // The same through the given BMIC part.
    static Common::shared_ptr<Core::Device> DiscoverAdapter(const std::string& address,
                                                            BMICDevice& bmic);
    // Bytewise order of the slot lines (line 5) of two address texts, an
    // "UNKNOWN" slot read as "S:0"; true when the first is strictly less.
    static bool CompareSlotText(const std::string& first, const std::string& second);
    // Bubble sort by CompareSlotText: neighbours are exchanged unless the
    // first is strictly less, so equal slots end in reverse list order.
    static void SortAddressTexts(std::vector<std::string>& addresses);
    // The decimal CRC-32 of the trimmed slot text, the PCI location and the
    // base id, joined by ":", in a zeroed 256-byte buffer.
    static std::string IdentityText(const std::string& slot, const std::string& pciLocation,
                                    const std::string& baseId);
};

} // namespace Operations
