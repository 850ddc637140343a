/*
 * Tests discovery below the root. Host bus adapter topics are parsed from joined device-address
 * lines, and the adapter maker tables are checked against each other. On simulated machines the
 * tests cover adapter, server and slot discovery and a full re-enumeration. RootDiscoveryOnMachine
 * loads a machine file and resets the command cache; TearDown resets the cache again and unloads
 * the machine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/discoverhostbusadapter.h"
#include "projects/ZIVOZUDIZO/operations/discoverserver.h"
#include "projects/ZIVOZUDIZO/operations/discoverslot.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/server.h"

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/SYSMOD/core/storageadapterdiscovery.h"
#include "projects/ZIVOZUDIZO/operations/registerdeviceoperations.h"
#include "sim/Machine.h"
#include "tests/projects/ZIVOZUDIZO/operations/operationliststestsupport.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
namespace QM = Interface::QUORMod;
namespace AC = Interface::ZivozudIzo::ArrayController;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
namespace SL = Interface::ZivozudIzo::Slot;
namespace SM = Interface::SysMod;

template <class Op> Common::shared_ptr<Core::DeviceOperation> MakeOperation() {
    // Builds the operation through the same creator used for registered operations, so
    // PerformOperation gets a shared DeviceOperation.
    return DeviceOperationCreator<Op>().Create();
}

std::vector<DevicePtr> Children(const DevicePtr& device) {
    // A snapshot copy; later discoveries do not change it, which the pointer comparisons rely on.
    return std::vector<DevicePtr>(device->ChildrenBegin(), device->ChildrenEnd());
}

// The named attributes of a device, "-" for an absent one.
std::vector<std::string> Attributes(const Core::Device& device,
                                    const std::vector<const char*>& names) {
    std::vector<std::string> out;
    for (const char* name : names) {
        // "-" marks an absent attribute, distinct from a published empty one.
        out.push_back(device.HasAttribute(name) ? device.GetAttribute(name) : "-");
    }
    return out;
}

// Thirteen names; each Row::expected and each expected adapter list follows this order.
const std::vector<const char*> kIdentity = {
    HB::ATTR_NAME_ADAPTER_TYPE, HB::ATTR_NAME_DEVICE_ID,        HB::ATTR_NAME_DEVICE_ID_HEX,
    HB::ATTR_NAME_SUBSYSTEM_ID, HB::ATTR_NAME_SUBSYSTEM_ID_HEX, HB::ATTR_NAME_PCI_DOMAIN,
    HB::ATTR_NAME_PCI_BUS,      HB::ATTR_NAME_PCI_DEVICE,       HB::ATTR_NAME_PCI_FUNCTION,
    HB::ATTR_NAME_SLOT,         HB::ATTR_NAME_MARKETING_NAME,   HB::ATTR_NAME_HBA_NAME,
    HB::ATTR_NAME_STATUS};

TEST(HostBusAdapterAttributes, FromTheAddressLines) {
    struct Row {
        const char* what;
        const char* kind;
        const char* deviceId;
        const char* subsystemId;
        const char* slot;
        const char* location;
        const char* description;
        // Expected return of PublishAdapterAttributes. The rows make it true exactly when the
        // location line has ten characters, even all-unknown or partly non-hexadecimal ones.
        bool located;
        std::vector<std::string> expected; // in the order of kIdentity
    };
    // Worked example: "c7a10500" reads as 0xC7A10500 = 3349218560, republished in upper case.
    // Location "0000210000" splits as domain 0000, bus 21 (33), device 00 and function 00. An
    // all-F part (FFFF for domain, FF otherwise) is published as absent.
    const std::vector<Row> rows = {
        {"CSMI adapter of the maker's table, lower-case line 0",
         "CSMI_HBA",
         "c7a10500",
         "C7A10001",
         "S:4",
         "0000210000",
         "Simulated SAS host bus adapter",
         true,
         {"ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA", "3349218560", "C7A10500", "3349217281", "C7A10001",
          "0", "33", "0", "0", "4", "QJ HB-S208 SAS Host Bus Adapter",
          "ATTR_VALUE_HBA_NAME_QJ_HB_S208", "ATTR_VALUE_STATUS_OK"}},
        {"NVMe device whose location did not parse",
         "NVME_DEVICE",
         "C7A10A00",
         "C7A10002",
         "UNKNOWN",
         "FFFFFFFFFF",
         "Simulated NVMe drive",
         true,
         {"ATTR_VALUE_ADAPTER_TYPE_NVME", "3349219840", "C7A10A00", "3349217282", "C7A10002", "-",
          "-", "-", "-", "ATTR_VALUE_SLOT_UNKNOWN", "Simulated NVMe drive", "-",
          "ATTR_VALUE_STATUS_OK"}},
        {"plain adapter without location, description or S slot",
         "DUMB_HBA",
         "C7A10600",
         "C7A10444",
         "C:0:0:0:0:0:01",
         "",
         "",
         false,
         {"ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA", "3349218816", "C7A10600", "3349218372", "C7A10444",
          "-", "-", "-", "-", "ATTR_VALUE_SLOT_UNKNOWN", "Host Bus Adapter", "-",
          "ATTR_VALUE_STATUS_OK"}},
        {"location of another length",
         "DUMB_HBA",
         "00000001",
         "00000002",
         "S:12",
         "00002100000",
         "Adapter",
         false,
         {"ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA", "1", "00000001", "2", "00000002", "-", "-", "-",
          "-", "12", "Adapter", "-", "ATTR_VALUE_STATUS_OK"}},
        // Unknown parts one by one: segment known, bus unknown.
        {"partly known location",
         "IDE",
         "00000001",
         "00000002",
         "S:7",
         "0001FF0203",
         "Adapter",
         true,
         {"ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA", "1", "00000001", "2", "00000002", "1", "-", "2",
          "3", "7", "Adapter", "-", "ATTR_VALUE_STATUS_OK"}},
        // Lines the hexadecimal reader refuses give 0, never a partly read
        // value; a PCI part that is not hexadecimal is left out.
        {"lines that are not hexadecimal",
         "DUMB_HBA",
         "XYZ12345",
         "123456789",
         "S:",
         "FFFF3G0001",
         "Adapter",
         true,
         {"ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA", "0", "00000000", "0", "00000000", "-", "-", "0",
          "1", "-", "Adapter", "-", "ATTR_VALUE_STATUS_OK"}},
        {"empty identity lines",
         "DUMB_HBA",
         "",
         "",
         "UNKNOWN",
         "0000000000",
         "Adapter",
         true,
         {"ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA", "0", "00000000", "0", "00000000", "0", "0", "0",
          "0", "ATTR_VALUE_SLOT_UNKNOWN", "Adapter", "-", "ATTR_VALUE_STATUS_OK"}},
    };
    // Each row builds a new adapter from one joined address, so no topic carries over between
    // rows.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SM::DeviceAddressLines lines;
        lines[SM::kLineDeviceKind] = row.kind;
        lines[SM::kLineDeviceId] = row.deviceId;
        lines[SM::kLineSubsystemId] = row.subsystemId;
        lines[SM::kLineSlot] = row.slot;
        lines[SM::kLinePciLocation] = row.location;
        lines[SM::kLineDeviceDescription] = row.description;
        // The same address is passed both to the adapter and to the publisher, whose attributes
        // are read from the lines in it.
        const std::string address = SM::JoinAddress(lines);
        Schema::HostBusAdapter adapter(address);
        EXPECT_EQ(Operations::DiscoverHostBusAdapter::PublishAdapterAttributes(adapter, address),
                  row.located);
        // Whole-vector comparison also catches topics published where "-" is expected.
        EXPECT_EQ(Attributes(adapter, kIdentity), row.expected);
    }
}

TEST(HostBusAdapterAttributes, TheMakersTablesAgree) {
    const auto& models = Operations::DiscoverHostBusAdapter::HbaModelNameMap();
    const auto& codes = Operations::DiscoverHostBusAdapter::HbaCodeNameMap();
    // Both tables must hold five entries, so no model or code can be missing on one side alone.
    ASSERT_EQ(models.size(), 5u);
    ASSERT_EQ(codes.size(), 5u);
    for (auto it = models.Begin(); it != models.End(); ++it) {
        auto code = codes.Find(it->first);
        ASSERT_NE(code, codes.End()) << it->first;
        // Checks that every code entry's value starts with the 20-character "ATTR_VALUE_HBA_NAME_"
        // prefix.
        EXPECT_EQ(code->second.compare(0, 20, "ATTR_VALUE_HBA_NAME_"), 0) << code->second;
    }
}


class RootDiscoveryOnMachine : public ::testing::Test {
protected:
    void Load(const std::string& path) {
        // Load must run before any discovery; it also clears cached answers from the previous
        // machine.
        sim::Machine::load(path);
        CommandCache::ResetForTesting();
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    static std::string Fixture(const char* name) {
        return std::string(CP_TEST_FIXTURES) + "/machines/" + name;
    }
};

TEST_F(RootDiscoveryOnMachine, AdaptersByKindThenInListOrderAndOnlyWithALocation) {
    Load(Fixture("hba-discovery.json"));
    DevicePtr root = Schema::ModRoot::Create();
    EXPECT_TRUE(
        root->PerformOperation(MakeOperation<Operations::DiscoverHostBusAdapter>()).IsSuccess());
    const std::vector<DevicePtr> adapters = Children(root);
    // Four adapters, in kind order: CSMI, then NVMe, then plain adapters in list order. Only
    // adapters with a location line are included.
    ASSERT_EQ(adapters.size(), 4u);
    const std::vector<std::vector<std::string>> expected = {
        {"ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA", "3349218560", "C7A10500", "3349217281", "C7A10001",
         "0", "33", "0", "0", "6", "QJ HB-S208 SAS Host Bus Adapter",
         "ATTR_VALUE_HBA_NAME_QJ_HB_S208", "ATTR_VALUE_STATUS_OK"},
        {"ATTR_VALUE_ADAPTER_TYPE_NVME", "3349219840", "C7A10A00", "3349217282", "C7A10002", "-",
         "7", "0", "0", "4", "Simulated NVMe drive", "-", "ATTR_VALUE_STATUS_OK"},
        {"ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA", "3349218816", "C7A10600", "3349217297", "C7A10011",
         "-", "2", "3", "1", "1", "QJ HB-S216 SAS Host Bus Adapter",
         "ATTR_VALUE_HBA_NAME_QJ_HB_S216", "ATTR_VALUE_STATUS_OK"},
        {"ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA", "3349218817", "C7A10601", "3349218372", "C7A10444",
         "-", "-", "-", "-", "ATTR_VALUE_SLOT_UNKNOWN", "Simulated plain adapter B", "-",
         "ATTR_VALUE_STATUS_OK"},
    };
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(adapters[i]->GetAttribute(QM::ATTR_NAME_TYPE), HB::ATTR_VALUE_TYPE_HBA);
        EXPECT_EQ(Attributes(*adapters[i], kIdentity), expected[i]);
        EXPECT_FALSE(adapters[i]->GetAttribute(HB::ATTR_NAME_DEVICE_NODE_NAME).empty());
        EXPECT_FALSE(adapters[i]->GetAttribute(QM::ATTR_NAME_UNIQUE_ID).empty());
    }
    // Read by its literal name, since no constant for it is imported here.
    EXPECT_EQ(adapters[0]->GetAttribute("ATTR_NAME_SERIAL_NUMBER"), "SIMHBA000042");

    // A second discovery keeps the adapters as they were.
    EXPECT_TRUE(
        root->PerformOperation(MakeOperation<Operations::DiscoverHostBusAdapter>()).IsSuccess());
    const std::vector<DevicePtr> again = Children(root);
    ASSERT_EQ(again.size(), adapters.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        // Pointer equality shows the second discovery reused the existing adapters instead of
        // replacing them.
        EXPECT_EQ(again[i].get(), adapters[i].get()) << i;
    }
}

TEST_F(RootDiscoveryOnMachine, ServerAndSlotsInTableOrder) {
    Load(Fixture("server-slots.json"));
    DevicePtr root = Schema::ModRoot::Create();
    EXPECT_TRUE(root->PerformOperation(MakeOperation<Operations::DiscoverServer>()).IsSuccess());
    const std::vector<DevicePtr> servers = Children(root);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0]->GetAttribute("ATTR_NAME_PRODUCT_NAME"), "SimServer DL100");

    EXPECT_TRUE(
        servers[0]->PerformOperation(MakeOperation<Operations::DiscoverSlot>()).IsSuccess());
    const std::vector<DevicePtr> slots = Children(servers[0]);
    ASSERT_EQ(slots.size(), 3u);
    const std::vector<const char*> names = {
        SL::ATTR_NAME_SLOT_DESIGNATION,   SL::ATTR_NAME_SLOT_IN_USE,
        SL::ATTR_NAME_SLOT_TYPE,          SL::ATTR_NAME_SLOT_ID,
        SL::ATTR_NAME_SLOT_BUS,           SL::ATTR_NAME_SLOT_DEVICE_FUNCTION,
        SL::ATTR_NAME_SLOT_SEGMENT_NUMBER};
    const std::vector<std::vector<std::string>> expected = {
        {"PCIe Slot 1", "ATTR_VALUE_SLOT_IN_USE_FALSE", "182", "258", "58", "8", "0"},
        {"PCIe Slot 2", "ATTR_VALUE_SLOT_IN_USE_TRUE", "170", "7", "92", "16", "1"},
        // An older, shorter structure: the fields beyond it are not published,
        // and its designation string number lies outside its string set.
        {"-", "ATTR_VALUE_SLOT_IN_USE_TRUE", "165", "9", "-", "-", "-"},
    };
    for (std::size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(slots[i]->GetAttribute(QM::ATTR_NAME_TYPE), SL::ATTR_VALUE_TYPE_SLOT);
        EXPECT_EQ(Attributes(*slots[i], names), expected[i]);
    }
}

TEST_F(RootDiscoveryOnMachine, WithoutATableNoServerAndNoSlotsButSuccess) {
    Load(Fixture("hba-discovery.json"));
    DevicePtr root = Schema::ModRoot::Create();
    EXPECT_TRUE(root->PerformOperation(MakeOperation<Operations::DiscoverServer>()).IsSuccess());
    EXPECT_TRUE(Children(root).empty());
    // A server built by hand and attached to no root still gets a successful, empty slot
    // discovery.
    DevicePtr server(new Schema::Server());
    EXPECT_TRUE(server->PerformOperation(MakeOperation<Operations::DiscoverSlot>()).IsSuccess());
    EXPECT_TRUE(Children(server).empty());
}

TEST_F(RootDiscoveryOnMachine, ReenumeratingTheDefaultMachinesRoot) {
    Load(std::string(CP_SOURCE_DIR) + "/sim/machines/default.json");
    OperationListsTest::KeptOperationLists kept;
    // Both kept lists are restored by the KeptOperationLists object, so the enables below do not
    // leak into other tests.
    kept.Keep<Schema::ModRoot>();
    kept.Keep<Schema::Server>();
    // Server and slot discovery are optional; starting from none enabled keeps the counts below
    // exact.
    ASSERT_EQ(std::vector<std::string>{}, OperationListsTest::EnabledOptionalDiscoveries())
        << "an earlier test left these discoveries on";
    Core::EnableOperation(Interface::ZivozudIzo::ModRoot::ATTR_VALUE_TYPE_MOD_ROOT,
                          Interface::ZivozudIzo::Server::OPERATION_DISCOVER_SERVER);
    Core::EnableOperation(Interface::ZivozudIzo::Server::ATTR_VALUE_TYPE_SERVER,
                          SL::OPERATION_DISCOVER_SLOTS);

    // One adapter per listed CSMI adapter, NVMe device and plain adapter
    // that has a location line.
    std::size_t located = 0;
    {
        // Counts located adapters with the same ten-character location rule the adapter attributes
        // test shows, giving the expected adapter count.
        SM::StorageAdapterIterator iterator;
        for (const SM::Discovery::AdapterList* list :
             {&iterator.csmiAdapters, &iterator.nvmeDevices, &iterator.otherAdapters}) {
            for (auto it = list->Begin(); it != list->End(); ++it) {
                SM::DeviceAddressLines lines;
                SM::SplitAddress(*it, lines);
                located += lines[SM::kLinePciLocation].size() == 10 ? 1 : 0;
            }
        }
    }
    ASSERT_GT(located, 0u);

    DevicePtr root = Schema::ModRoot::Create();
    Core::Device::ReenumeratePredicate full;
    std::vector<DevicePtr> first;
    // Two passes over the same root; the second must reuse every object the first created.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        root->Reenumerate(full);
        std::vector<DevicePtr> adapters, servers, devices, controllers;
        for (const DevicePtr& child : Children(root)) {
            devices.push_back(child);
            const std::string type = child->GetAttribute(QM::ATTR_NAME_TYPE);
            if (type == HB::ATTR_VALUE_TYPE_HBA) {
                adapters.push_back(child);
            } else if (type == Interface::ZivozudIzo::Server::ATTR_VALUE_TYPE_SERVER) {
                servers.push_back(child);
            } else if (type == AC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER) {
                controllers.push_back(child);
            }
        }
        // Every located adapter, and no other, must appear on the root.
        EXPECT_EQ(adapters.size(), located);
        // The RAID controllers in slot order: the SIS S400 in slot 2, then
        // the X900 in slot 3.
        ASSERT_EQ(controllers.size(), 2u);
        EXPECT_EQ(controllers[0]->GetAttribute(AC::ATTR_NAME_CONTROLLER_NAME),
                  AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_S400);
        EXPECT_EQ(controllers[1]->GetAttribute(AC::ATTR_NAME_CONTROLLER_NAME),
                  AC::ATTR_VALUE_CONTROLLER_NAME_QJ_RA_X900);
        EXPECT_EQ(controllers[1]->GetAttribute(AC::ATTR_NAME_SLOT), "3");
        EXPECT_EQ(controllers[1]->GetAttribute(AC::ATTR_NAME_MARKETING_NAME),
                  "QJ Ravelin X900 Controller");
        // Two controllers of different models must still get distinct unique identifiers.
        EXPECT_NE(controllers[0]->GetUniqueId(), controllers[1]->GetUniqueId());
        ASSERT_EQ(servers.size(), 1u);
        const std::vector<DevicePtr> slots = Children(servers[0]);
        ASSERT_EQ(slots.size(), 2u);
        EXPECT_EQ(slots[0]->GetAttribute(SL::ATTR_NAME_SLOT_DESIGNATION), "PCIe Slot 1");
        EXPECT_EQ(slots[1]->GetAttribute(SL::ATTR_NAME_SLOT_DESIGNATION), "PCIe Slot 2");
        // Slots are appended after the root children, so the pass comparison also covers them.
        devices.insert(devices.end(), slots.begin(), slots.end());
        if (pass == 0) {
            first = devices;
        } else {
            // The second re-enumeration keeps every object.
            ASSERT_EQ(devices.size(), first.size());
            for (std::size_t i = 0; i < devices.size(); ++i) {
                // Compared by index, so the second pass must also keep the order of the first.
                EXPECT_EQ(devices[i].get(), first[i].get()) << i;
            }
        }
    }
}

// Without storage drivers (a machine with no adapter) there is nothing to
// find, and that is no failure.
TEST_F(RootDiscoveryOnMachine, FindsNoAdapterOnAMachineWithoutAndFailsNowhere) {
    Load(Fixture("os-full.json"));
    DevicePtr root = Schema::ModRoot::Create();
    // The os-full machine lists no adapter: discovery succeeds with an empty root, and server
    // discovery also succeeds.
    EXPECT_TRUE(
        root->PerformOperation(MakeOperation<Operations::DiscoverHostBusAdapter>()).IsSuccess());
    EXPECT_TRUE(Children(root).empty());
    EXPECT_TRUE(root->PerformOperation(MakeOperation<Operations::DiscoverServer>()).IsSuccess());
}

} // namespace
