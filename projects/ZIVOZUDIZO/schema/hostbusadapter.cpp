/*
 * Builds host bus adapter devices whose key comes from the first identity attribute group present,
 * in a fixed priority. The order is node name, port WWN, SAS address, PCI location, then device
 * id, subsystem id or marketing name, and last the base id of the address. Which branch is taken
 * depends on which attributes were set before the key is asked for.
 */
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"

#include "projects/COMMON/stringutils.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/schema/schemahelpers.h"

namespace Schema {

namespace Names = Interface::ZivozudIzo::HostBusAdapter;

HostBusAdapter::HostBusAdapter(const std::string& address) : ConcreteSCSIDevice(address) {
    PublishText(*this, Interface::QUORMod::ATTR_NAME_TYPE, Names::ATTR_VALUE_TYPE_HBA);
}

HostBusAdapter::HostBusAdapter(const HostBusAdapter& other)
    : CloneableInherit(other),
      ConcreteSCSIDevice(other), DeviceOperationRegistry<HostBusAdapter>() {}

HostBusAdapter::~HostBusAdapter() = default;

// Compares unique ids rather than addresses.
bool HostBusAdapter::IsSameDevice(Core::Device& other) {
    auto* adapter = dynamic_cast<HostBusAdapter*>(&other);
    return adapter != nullptr && adapter->GetUniqueId() == GetUniqueId();
}

std::string HostBusAdapter::GetKey() {
    std::string key = "HBA:";
    if (HasAttribute(Names::ATTR_NAME_DEVICE_NODE_NAME)) {
        const std::string node = GetAttribute(Names::ATTR_NAME_DEVICE_NODE_NAME);
        // The node name is replaced by its Crc32 value, seeded with 0; an IDE channel, when
        // present, is appended after ":".
        key += Common::ToString(Crc32(0, node.data(), node.size()));
        if (HasAttribute(Names::ATTR_NAME_DEVICE_IDE_CHANNEL)) {
            key += ":" + GetAttribute(Names::ATTR_NAME_DEVICE_IDE_CHANNEL);
        }
        return key;
    }
    if (HasAttribute(Names::ATTR_NAME_WWN_PORT)) {
        return key + GetAttribute(Names::ATTR_NAME_WWN_PORT);
    }
    if (HasAttribute(Names::ATTR_NAME_SAS_ADDRESS)) {
        Core::AttributeValue::List addresses =
            GetAttributeValue(Names::ATTR_NAME_SAS_ADDRESS).ToList();
        // Only the first SAS address in the list is used; an empty list leaves the key as "HBA:".
        return key + (addresses.Begin() == addresses.End() ? std::string()
                                                           : addresses.Begin()->ToString());
    }
    const char* const pci[] = {Names::ATTR_NAME_PCI_DOMAIN, Names::ATTR_NAME_PCI_BUS,
                               Names::ATTR_NAME_PCI_DEVICE, Names::ATTR_NAME_PCI_FUNCTION};
    bool anyPci = false;
    // Each present PCI part is appended, with "_" after every part but the function; for example,
    // domain 0, bus 3, device 0 and function 1 give "HBA:0_3_0_1". Missing parts are skipped along
    // with their separator.
    for (int i = 0; i < 4; ++i) {
        if (HasAttribute(pci[i])) {
            anyPci = true;
            key += GetAttribute(pci[i]);
            if (i < 3) {
                key += "_";
            }
        }
    }
    if (anyPci) {
        return key;
    }
    for (const char* name : {Names::ATTR_NAME_DEVICE_ID, Names::ATTR_NAME_SUBSYSTEM_ID,
                             Names::ATTR_NAME_MARKETING_NAME}) {
        if (HasAttribute(name)) {
            return key + GetAttribute(name);
        }
    }
    // Adapters without any identity attribute would all share one key and be
    // merged into one another; the adapter's base id keeps them apart.
    return key + ":Fallthru:" + Interface::SysMod::GetBaseIdFromAddress(GetAddress());
}

Core::OperationReturn HostBusAdapter::Accept(Core::VisitorDevice& visitor) {
    return AcceptAs<VisitorHostBusAdapter>(*this, visitor);
}

} // namespace Schema
