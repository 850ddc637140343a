/*
 * Discovers host bus adapters below the root. visit walks the operating system's storage adapters
 * in three lists (CSMI, NVMe, others) and builds a HostBusAdapter for each address. It publishes
 * the adapter only when PublishAdapterAttributes finds a 10-character PCI location. The attributes
 * come from the address text split into lines. Model and code names come from tables keyed by the
 * decimal subsystem id, which are filled once on first use.
 */
#include "projects/ZIVOZUDIZO/operations/discoverhostbusadapter.h"

#include <cstdint>
#include <mutex>

#include "platform/Module.h"
#include "projects/COMMON/stringutils.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/storageadapterdiscovery.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"

namespace Operations {

namespace {

namespace QM = Interface::QUORMod;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
namespace SM = Interface::SysMod;
// Texts that the host bus adapter shares with the classes that declare them.
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace PD = Interface::ZivozudIzo::PhysicalDrive;

// GetModelName compares against this text to tell whether the table lookup already chose a model.
const char* const kDefaultModelName = "Host Bus Adapter";

// The maker's host bus adapters, by subsystem id (subsystem vendor in the
// high 16 bits).
struct HbaRow {
    std::uint32_t subsystemId;
    const char* model;
    const char* code;
};
// Each row becomes one entry in both tables, under the decimal text of its subsystem id.
const HbaRow kHbaRows[] = {
    {0xC7A10001u, "QJ HB-S208 SAS Host Bus Adapter", HB::ATTR_VALUE_HBA_NAME_QJ_HB_S208},
    {0xC7A10011u, "QJ HB-S216 SAS Host Bus Adapter", HB::ATTR_VALUE_HBA_NAME_QJ_HB_S216},
    {0xC7A10012u, "QJ HB-S416 Tri-Mode Host Bus Adapter", HB::ATTR_VALUE_HBA_NAME_QJ_HB_S416},
    {0xE5D20101u, "OEM HB-S208 SAS Host Bus Adapter", HB::ATTR_VALUE_HBA_NAME_OEM_HB_S208},
    {0xB3E40030u, "MELDRA HV-8 Host Bus Adapter", HB::ATTR_VALUE_HBA_NAME_MELDRA_HV_8},
};

struct HbaTables {
    Common::map<std::string, std::string> models;
    Common::map<std::string, std::string> codes;
};

const HbaTables& Tables() {
    static platform::LibraryStatic<HbaTables> tables;
    static std::once_flag filled;
    // call_once fills the tables exactly once, even when the first callers run at the same time.
    std::call_once(filled, [] {
        for (const HbaRow& row : kHbaRows) {
            // The decimal key matches the SUBSYSTEM_ID attribute, which is also published with
            // Common::ToString, so lookups by that attribute find it.
            const std::string key = Common::ToString(row.subsystemId);
            tables->models[key] = row.model;
            tables->codes[key] = row.code;
        }
    });
    return *tables;
}

void AdapterPublish(Core::Device& device, const char* name, const std::string& text) {
    Core::AttributePublisher::PublishNonEmpty(
        device, Core::Attribute(name, Core::AttributeValue(text)), false);
}

// A line read as hexadecimal; 0 for a line the reader refuses (empty, not
// hexadecimal, longer than 8 digits), never a partly read value.
std::uint32_t HexLine(const std::string& line) {
    std::uint32_t value = 0;
    // A nonzero result from the reader is a refusal, and the value is then discarded.
    if (Common::HexStringToUInt32(line, value) != 0) {
        return 0;
    }
    return value;
}

// One part of the PCI location in unsigned decimal; empty (not published)
// for the part's all-F "unknown" text and for a part that is not
// hexadecimal.
std::string PciPart(const std::string& part) {
    // The empty text also has no character other than 'F', so it gives an empty result as well.
    if (part.find_first_not_of('F') == std::string::npos) {
        return std::string();
    }
    std::uint32_t value = 0;
    if (Common::HexStringToUInt32(part, value) != 0) {
        return std::string();
    }
    return Common::ToString(value);
}

std::string AdapterLookup(const Common::map<std::string, std::string>& table,
                          const std::string& key) {
    auto it = table.Find(key);
    // A missing key gives the empty text.
    return it == table.End() ? std::string() : it->second;
}

} // namespace

DiscoverHostBusAdapter::DiscoverHostBusAdapter() : Core::DeviceOperation(7) {}

DiscoverHostBusAdapter::~DiscoverHostBusAdapter() = default;

const Common::map<std::string, std::string>& DiscoverHostBusAdapter::HbaModelNameMap() {
    return Tables().models;
}

const Common::map<std::string, std::string>& DiscoverHostBusAdapter::HbaCodeNameMap() {
    return Tables().codes;
}

Core::OperationReturn DiscoverHostBusAdapter::visit(Schema::ModRoot& device) {
    SM::StorageAdapterIterator adapters;
    // Adapters are handled in list order: CSMI first, then NVMe, then the rest.
    for (const SM::Discovery::AdapterList* list :
         {&adapters.csmiAdapters, &adapters.nvmeDevices, &adapters.otherAdapters}) {
        for (auto it = list->Begin(); it != list->End(); ++it) {
            Common::shared_ptr<Core::Device> adapter(new Schema::HostBusAdapter(*it));
            // An adapter without a usable PCI location gets its attributes but is dropped rather
            // than published.
            if (PublishAdapterAttributes(*adapter, *it)) {
                Core::DevicePublisher::PublishDevice(device, adapter);
            }
        }
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

bool DiscoverHostBusAdapter::PublishAdapterAttributes(Core::Device& adapter,
                                                      const std::string& address) {
    SM::DeviceAddressLines lines;
    SM::SplitAddress(address, lines);

    const std::string& kind = lines[SM::kLineDeviceKind];
    AdapterPublish(adapter, HB::ATTR_NAME_ADAPTER_TYPE,
                   kind == "CSMI_HBA"      ? HB::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA
                   : kind == "NVME_DEVICE" ? HB::ATTR_VALUE_ADAPTER_TYPE_NVME
                                           : HB::ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA);

    // A refused subsystem id becomes 0, is published as "0" and then finds no table entry.
    const std::uint32_t subsystemId = HexLine(lines[SM::kLineSubsystemId]);
    const std::uint32_t deviceId = HexLine(lines[SM::kLineDeviceId]);

    AdapterPublish(adapter, HB::ATTR_NAME_BUS_TYPE, HB::ATTR_VALUE_BUS_TYPE_PCI);

    bool located = false;
    const std::string& location = lines[SM::kLinePciLocation];
    // Layout: 4 domain, 2 bus, 2 device and 2 function characters. Example: "00001A0300" gives
    // domain 0, bus 26, device 3 and function 0.
    if (location.size() == 10) {
        AdapterPublish(adapter, HB::ATTR_NAME_PCI_DOMAIN, PciPart(location.substr(0, 4)));
        AdapterPublish(adapter, HB::ATTR_NAME_PCI_BUS, PciPart(location.substr(4, 2)));
        AdapterPublish(adapter, HB::ATTR_NAME_PCI_DEVICE, PciPart(location.substr(6, 2)));
        AdapterPublish(adapter, HB::ATTR_NAME_PCI_FUNCTION, PciPart(location.substr(8, 2)));
        located = true;
    }

    // "S:3" gives slot "3". "UNKNOWN", text without a colon or a prefix other than "S" keeps the
    // unknown value.
    std::string slot = HB::ATTR_VALUE_SLOT_UNKNOWN;
    const std::string& slotText = lines[SM::kLineSlot];
    if (slotText != "UNKNOWN") {
        const std::size_t colon = slotText.find(':');
        if (colon != std::string::npos && slotText.compare(0, colon, "S") == 0) {
            slot = slotText.substr(colon + 1);
        }
    }
    AdapterPublish(adapter, HB::ATTR_NAME_SLOT, slot);

    AdapterPublish(adapter, HB::ATTR_NAME_SUBSYSTEM_ID, Common::ToString(subsystemId));
    AdapterPublish(adapter, HB::ATTR_NAME_SUBSYSTEM_ID_HEX, Common::ToHexString(subsystemId));
    AdapterPublish(adapter, HB::ATTR_NAME_DEVICE_ID, Common::ToString(deviceId));
    AdapterPublish(adapter, HB::ATTR_NAME_DEVICE_ID_HEX, Common::ToHexString(deviceId));

    // The HBA name and the model name both read the SUBSYSTEM_ID attribute published above, so
    // they must come after it.
    PublishHbaName(adapter);
    AdapterPublish(adapter, HB::ATTR_NAME_MARKETING_NAME,
                   GetModelName(adapter, lines[SM::kLineDeviceDescription]));
    AdapterPublish(adapter, HB::ATTR_NAME_STATUS, HB::ATTR_VALUE_STATUS_OK);

    AdapterPublish(adapter, AC::ATTR_NAME_FIRMWARE_VERSION, lines[SM::kLineFirmwareVersion]);
    AdapterPublish(adapter, AC::ATTR_NAME_OPTION_ROM_VERSION, lines[SM::kLineOptionRomVersion]);
    AdapterPublish(adapter, PD::ATTR_NAME_SERIAL_NUMBER, lines[SM::kLineSerialNumber]);
    AdapterPublish(adapter, HB::ATTR_NAME_DEVICE_NODE_NAME, lines[SM::kLineNodePath]);
    AdapterPublish(adapter, HB::ATTR_NAME_DEVICE_IDE_CHANNEL, lines[SM::kLineChannelLocation]);
    // Only the PCI location decides publication; the other lines may be missing.
    return located;
}

std::string DiscoverHostBusAdapter::GetModelName(Core::Device& adapter,
                                                 const std::string& description) {
    std::string model = kDefaultModelName;
    // Order of choice: the table model for the subsystem id, then the operating system's
    // description, then the default text.
    if (adapter.HasAttribute(HB::ATTR_NAME_SUBSYSTEM_ID)) {
        const std::string known =
            AdapterLookup(HbaModelNameMap(), adapter.GetAttribute(HB::ATTR_NAME_SUBSYSTEM_ID));
        if (!known.empty()) {
            model = known;
        }
    }
    if (model == kDefaultModelName && !description.empty()) {
        model = description;
    }
    return model;
}

void DiscoverHostBusAdapter::PublishHbaName(Core::Device& adapter) {
    // Without a subsystem id attribute no HBA name is published. With an id the table lacks, the
    // lookup gives the empty text.
    if (!adapter.HasAttribute(HB::ATTR_NAME_SUBSYSTEM_ID)) {
        return;
    }
    AdapterPublish(
        adapter, HB::ATTR_NAME_HBA_NAME,
        AdapterLookup(HbaCodeNameMap(), adapter.GetAttribute(HB::ATTR_NAME_SUBSYSTEM_ID)));
}

std::string DiscoverHostBusAdapter::GetOperationName() {
    return Interface::ZivozudIzo::ModRoot::OPERATION_DISCOVER_HOST_BUS_ADAPTERS;
}

int DiscoverHostBusAdapter::GetCategory() {
    return CATEGORY_DISCOVER;
}

} // namespace Operations
