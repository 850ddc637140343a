// A whole re-enumeration of a machine whose drives sit behind host bus
// adapters: a SAS adapter with an enclosure and a direct drive, two NVMe
// drives (one answering only through the operating system's query) and a
// plain adapter with a SAS and a SATA disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/ZIVOZUDIZO/operations/discovernonravelinphysicaldrive.h"
#include "projects/ZIVOZUDIZO/operations/registerdeviceoperations.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/storageenclosure.h"
#include "sim/Machine.h"
#include "tests/projects/ZIVOZUDIZO/operations/operationliststestsupport.h"

namespace {

using NreDevicePtr = Common::shared_ptr<Core::Device>;

std::string NreAttr(Core::Device& d, const char* name) {
    return d.HasAttribute(name) ? d.GetAttribute(name) : "-";
}

// One line per device below the adapters, indented by depth: the type and
// the attributes that a flash of that device relies on.
void NreDescribe(const NreDevicePtr& device, int depth, std::vector<std::string>& out) {
    Core::Device& d = *device;
    const std::string type = NreAttr(d, "ATTR_NAME_TYPE");
    std::string line = std::string(2 * depth, ' ') + type.substr(16);
    if (type == "ATTR_VALUE_TYPE_HBA") {
        line += " " + NreAttr(d, "ATTR_NAME_ADAPTER_TYPE").substr(24) + " " +
                NreAttr(d, "ATTR_NAME_NVME_DATA_EXTRACTION_METHOD");
    } else if (type == "ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE") {
        line += " " + NreAttr(d, "ATTR_NAME_WWID") + " " + NreAttr(d, "ATTR_NAME_INTERFACE") + " " +
                NreAttr(d, "ATTR_NAME_PROTOCOL") + " " + NreAttr(d, "ATTR_NAME_TOTAL_BLOCKS") +
                " " + NreAttr(d, "ATTR_NAME_BLOCK_SIZE") + " " +
                NreAttr(d, "ATTR_NAME_FIRMWARE_REVISION");
    } else if (type == "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE") {
        line += " box " + NreAttr(d, "ATTR_NAME_BOX") + " " + NreAttr(d, "ATTR_NAME_SERIAL_NUMBER");
    } else if (type == "ATTR_VALUE_TYPE_SEP") {
        line += " " + NreAttr(d, "ATTR_NAME_PRODUCT_ID") + " " + NreAttr(d, "ATTR_NAME_WWID");
    } else if (type == "ATTR_VALUE_TYPE_STORAGE_VOLUME") {
        line += " " + NreAttr(d, "ATTR_NAME_DRIVE_ACCESS_NAME") + " " +
                NreAttr(d, "ATTR_NAME_VOLUME_BUS_TYPE") + " " +
                NreAttr(d, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER") + " " +
                NreAttr(d, "ATTR_NAME_USEABLE_BLOCKS");
    } else if (type == "ATTR_VALUE_TYPE_DISK_EXTENT") {
        line += " " + NreAttr(d, "ATTR_NAME_DISK_EXTENT_NUMBER") + " " +
                NreAttr(d, "ATTR_NAME_DISK_EXTENT_MOUNT_POINT") + " [" +
                NreAttr(d, "ATTR_NAME_DISK_EXTENT_GUID") + "]";
    }
    out.push_back(line);
    for (auto it = d.ChildrenBegin(); it != d.ChildrenEnd(); ++it)
        NreDescribe(*it, depth + 1, out);
}

// Each drive once, under its adapter or its enclosure, and the enclosure's
// processor once below it; the 4096-byte NVMe
// namespace read natively keeps "_4K" through the later information reads;
// the NVMe drive whose pass-through fails is read through the operating
// system's query; the plain adapter routes its disks by bus type (SCSI
// commands to the SAS disk, ATA to the SATA disk); each OS disk is a
// volume, with its partitions as extents (an MBR one without GUIDs).
// The host enables processor discovery on enclosures (the registration alone
// does not); the enclosure list is put back for the program's later tests.
class NreProcessorDiscovery {
public:
    NreProcessorDiscovery() {
        kept.Keep<Schema::StorageEnclosure>();
        Core::EnableOperation("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_SEPS");
    }

private:
    OperationListsTest::KeptOperationLists kept;
};

const std::vector<std::string> kNreExpected = {
    "HBA CSMI_HBA -",
    "  STORAGE_ENCLOSURE box 1 QJENC1",
    "    NON_RAVELIN_PHYSICAL_DRIVE 5000C7A1000F0101 ATTR_VALUE_INTERFACE_SAS "
    "ATTR_VALUE_PROTOCOL_SAS 4000 512 QJ10",
    "    NON_RAVELIN_PHYSICAL_DRIVE 5000C7A1000F0102 ATTR_VALUE_INTERFACE_SAS "
    "ATTR_VALUE_PROTOCOL_SAS 4000 512 QJ10",
    "    SEP QJENCLOSUR       500605B0000F0001",
    "  NON_RAVELIN_PHYSICAL_DRIVE 5000C7A1000F0103 ATTR_VALUE_INTERFACE_SAS "
    "ATTR_VALUE_PROTOCOL_SAS 8000 512 QJ10",
    "HBA NVME ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NATIVE",
    "  NON_RAVELIN_PHYSICAL_DRIVE 00C7A10000000401 ATTR_VALUE_INTERFACE_NVME_SSD_4K "
    "ATTR_VALUE_PROTOCOL_NVME 100000 4096 QJ20",
    "  STORAGE_VOLUME \\\\.\\PhysicalDrive1 ATTR_VALUE_VOLUME_BUS_TYPE_NVME 00C7A10000000401 "
    "100000",
    "    DISK_EXTENT 1 G:\\ [11112222333344445555666677778888]",
    "HBA NVME ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK",
    "  NON_RAVELIN_PHYSICAL_DRIVE 00C7A10000000402 ATTR_VALUE_INTERFACE_NVME_SSD "
    "ATTR_VALUE_PROTOCOL_NVME 200000 512 QJ21",
    "  STORAGE_VOLUME \\\\.\\PhysicalDrive2 ATTR_VALUE_VOLUME_BUS_TYPE_NVME 00C7A10000000402 -",
    "HBA GENERIC_HBA -",
    "  NON_RAVELIN_PHYSICAL_DRIVE 5000C7A100000301 ATTR_VALUE_INTERFACE_SAS "
    "ATTR_VALUE_PROTOCOL_SAS 10000 512 QJ30",
    "  NON_RAVELIN_PHYSICAL_DRIVE 5000C7A100000401 ATTR_VALUE_INTERFACE_SATA "
    "ATTR_VALUE_PROTOCOL_SATA 20000 512 QJ41",
    "  STORAGE_VOLUME \\\\.\\PhysicalDrive3 ATTR_VALUE_VOLUME_BUS_TYPE_SCSI 5000C7A100000301 "
    "10000",
    "    DISK_EXTENT 1 H:\\ []",
    "  STORAGE_VOLUME \\\\.\\PhysicalDrive4 ATTR_VALUE_VOLUME_BUS_TYPE_ATA 5000C7A100000401 -",
};

TEST(NonRavelinReenumeration, EveryDriveOnceWithItsIdentity) {
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/nonravelin-reenumeration.json");
    CommandCache::ResetForTesting();
    Core::RegisterDeviceOperations();
    NreProcessorDiscovery processors;
    NreDevicePtr root = Schema::ModRoot::Create();
    Core::Device::ReenumeratePredicate full;
    std::vector<std::string> first;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        root->Reenumerate(full);
        std::vector<std::string> tree;
        for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it)
            if (NreAttr(**it, "ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_HBA")
                NreDescribe(*it, 0, tree);
        EXPECT_EQ(tree, kNreExpected);
        if (pass == 0)
            first = tree;
        else
            EXPECT_EQ(tree, first); // a second re-enumeration changes nothing
    }
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}

// The route of an OS disk follows its bus type exactly: "SCSI" sends SCSI
// commands, "ATA" the OS's ATA pass-through and "SCSIPT" ATA commands
// through SCSI; "RAID", "OTHER" or nothing make no drive; an NVMe adapter
// sends a disk down the NVMe route, which falls back to SCSI with the NVMe
// interface when neither NVMe read answers.
TEST(NonRavelinReenumeration, OsDiskRouteByBusType) {
    namespace Sys = Interface::SysMod;
    sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/nonravelin-reenumeration.json");
    CommandCache::ResetForTesting();
    Sys::DeviceAddressLines adapterLines;
    adapterLines[Sys::kLineBaseId] = "PCI\\VEN_C7A1&DEV_0600&SUBSYS_0011C7A1\\4&21&0";
    const std::string adapterAddress = Sys::JoinAddress(adapterLines);
    CommandCache::AddressList disks;
    CommandCache::GetStorageVolumeList(adapterAddress, disks);
    ASSERT_EQ(disks.size(), 2u);
    const std::string sasDisk = *disks.Begin();
    const std::string sataDisk = *++disks.Begin();
    struct Case {
        const std::string* disk;
        const char* bus;
        bool nvmeAdapter;
        const char* found; // the drive's interface, or "-" for no drive
    };
    const Case cases[] = {
        {&sasDisk, "SCSI", false, "ATTR_VALUE_INTERFACE_SAS"},
        {&sataDisk, "ATA", false, "ATTR_VALUE_INTERFACE_SATA"},
        {&sataDisk, "SCSIPT", false, "ATTR_VALUE_INTERFACE_SATA"},
        {&sasDisk, "ATA", false, "-"}, // a SAS disk answers no ATA command
        {&sasDisk, "RAID", false, "-"},
        {&sasDisk, "OTHER", false, "-"},
        {&sasDisk, "", false, "-"},
        {&sasDisk, "scsi", false, "-"},
        {&sasDisk, "SCSI", true, "ATTR_VALUE_INTERFACE_NVME_HDD"},
        {&sasDisk, "NVME", false, "ATTR_VALUE_INTERFACE_NVME_HDD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bus) + (c.nvmeAdapter ? " on an NVMe adapter" : ""));
        Sys::DeviceAddressLines lines;
        Sys::SplitAddress(*c.disk, lines);
        lines[Sys::kLineOsBusType] = c.bus;
        // The adapter hangs below a root, as discovery leaves it.
        const NreDevicePtr root = Schema::ModRoot::Create();
        const NreDevicePtr adapter(new Schema::HostBusAdapter(adapterAddress));
        root->AddDevice(adapter);
        Operations::DiscoverNonRavelinPhysicalDrive op;
        op.DiscoverOsDisk(*adapter, Sys::JoinAddress(lines), c.nvmeAdapter, adapterAddress);
        std::vector<std::string> found;
        for (auto it = adapter->ChildrenBegin(); it != adapter->ChildrenEnd(); ++it)
            found.push_back(NreAttr(**it, "ATTR_NAME_INTERFACE"));
        EXPECT_EQ(found, c.found == std::string("-") ? std::vector<std::string>()
                                                     : std::vector<std::string>{c.found});
    }
    CommandCache::ResetForTesting();
    sim::Machine::unload();
}

// A drive pulled from the enclosure and put on the adapter's own phy between
// two re-enumerations of one tree: the adapter still reaches it by its SAS
// address, and the second re-enumeration lists it once, at its new place.
// The drive that stays in the enclosure stays listed there.
TEST(NonRavelinReenumeration, ADriveMovedOutOfItsEnclosureIsListedOnceAtItsNewPlace) {
    const std::string fixture =
        std::string(CP_TEST_FIXTURES) + "/machines/nonravelin-reenumeration.json";
    nlohmann::json machine;
    std::ifstream(fixture) >> machine;
    nlohmann::json& adapter = machine["adapters"][0];
    nlohmann::json& expanderPhys = adapter["devices"][3]["smp"]["phys"];
    ASSERT_EQ(expanderPhys[1]["attachedSasAddress"], "5000C7A1000F0002");
    expanderPhys[1] = nlohmann::json::object();
    adapter["csmi"]["phys"].push_back({{"attachedDeviceType", 16},
                                       {"targetProtocols", 8},
                                       {"attachedSasAddress", "5000C7A1000F0002"}});
    const std::filesystem::path moved =
        std::filesystem::path(testing::TempDir()) / "nre-drive-moved.json";
    std::ofstream(moved) << machine.dump(2);

    sim::Machine::load(fixture);
    CommandCache::ResetForTesting();
    Core::RegisterDeviceOperations();
    NreDevicePtr root = Schema::ModRoot::Create();
    Core::Device::ReenumeratePredicate full;
    root->Reenumerate(full);
    sim::Machine::load(moved.string());
    root->Reenumerate(full);

    // Where each drive of the SAS adapter is listed: its WWID below the
    // type of the device that holds it.
    std::vector<std::string> places;
    for (auto a = root->ChildrenBegin(); a != root->ChildrenEnd(); ++a) {
        if (NreAttr(**a, "ATTR_NAME_ADAPTER_TYPE") != "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA")
            continue;
        const auto list = [&places](Core::Device& holder, const std::string& where) {
            for (auto d = holder.ChildrenBegin(); d != holder.ChildrenEnd(); ++d)
                if (NreAttr(**d, "ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_NON_RAVELIN_PHYSICAL_DRIVE")
                    places.push_back(where + " " + NreAttr(**d, "ATTR_NAME_WWID"));
        };
        list(**a, "adapter");
        for (auto e = (*a)->ChildrenBegin(); e != (*a)->ChildrenEnd(); ++e)
            if (NreAttr(**e, "ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE")
                list(**e, "enclosure");
    }
    std::sort(places.begin(), places.end());
    EXPECT_EQ(places,
              (std::vector<std::string>{"adapter 5000C7A1000F0102", "adapter 5000C7A1000F0103",
                                        "enclosure 5000C7A1000F0101"}));
    CommandCache::ResetForTesting();
    sim::Machine::unload();
    std::filesystem::remove(moved);
}

} // namespace
