/*
 * Runs storage adapter discovery against simulated machines loaded from JSON fixtures.
 * StorageAdapterIterator sorts adapters into array controller, CSMI, NVMe and other lists, and the
 * tests check them line by line of each 28-line address. OpenedPaths wraps the platform DeviceIo
 * to record which node paths discovery opens, showing which adapters were probed. Further tests
 * pass controller and CSMI HBA addresses to physical and logical device discovery and check
 * counts, addresses, and that oversized counts reported by a device stay within the buffers. Each
 * test loads its machine through MachineTest, whose TearDown unloads it.
 */
#include "tests/sim/devices/SimDevicesSupport.h"

#include "platform/DeviceIo.h"
#include "projects/SYSMOD/core/controlleridtables.h"
#include "projects/SYSMOD/core/discoverphysicaldevices.h"
#include "projects/SYSMOD/core/storageadapterdiscovery.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Interface::SysMod;

namespace {

// Each test gets MachineTest's Load and the unload in its TearDown.
class AdapterDiscovery : public simdevicestest::MachineTest {};

// Splits each address into its lines and also checks the line count of the raw text.
std::vector<DeviceAddressLines> Split(const Discovery::AdapterList& list) {
    std::vector<DeviceAddressLines> out;
    for (const std::string& address : list) {
        DeviceAddressLines lines;
        SplitAddress(address, lines);
        out.push_back(lines);
        // Every address is exactly 28 lines, whatever a driver reported.
        std::size_t breaks = 0;
        // Counts CRLF pairs: 28 lines joined by CRLF give 27 breaks, so a value with its own line
        // break would add one more.
        for (std::size_t at = address.find("\r\n"); at != std::string::npos;
             at = address.find("\r\n", at + 2))
            ++breaks;
        EXPECT_EQ(breaks, 27u);
    }
    return out;
}

// Returns the nth address with a matching driver name, counting from 0. Because && short-circuits,
// nth-- runs only on matches, so nth 1 skips the first match. Returns null when fewer addresses
// match. The pointer points into list, so it is valid only while list lives.
const DeviceAddressLines* ByService(const std::vector<DeviceAddressLines>& list,
                                    const std::string& service, std::size_t nth = 0) {
    for (const DeviceAddressLines& lines : list)
        if (lines[kLineDriverName] == service && nth-- == 0)
            return &lines;
    return nullptr;
}

TEST_F(AdapterDiscovery, OneMachineOfEveryKind) {
    Load("discovery.json");
    // Constructing the iterator runs discovery; the four lists are complete once it exists.
    StorageAdapterIterator adapters;
    const auto arrays = Split(adapters.arrayControllers);
    const auto csmi = Split(adapters.csmiAdapters);
    const auto nvme = Split(adapters.nvmeDevices);
    const auto others = Split(adapters.otherAdapters);
    ASSERT_EQ(arrays.size(), 4u); // CISS, SIS with SEP, MELDRA under SIS, PQI
    ASSERT_EQ(csmi.size(), 1u);
    ASSERT_EQ(nvme.size(), 1u);
    ASSERT_EQ(others.size(), 3u); // SIS without SEP, unknown RAID, IDE channel

    const DeviceAddressLines* ciss = ByService(arrays, "QJCISSS3");
    ASSERT_TRUE(ciss);
    const DeviceAddressLines& c = *ciss;
    // The device id and subsystem id are read from the VEN, DEV and SUBSYS parts of the base id
    // checked next.
    EXPECT_EQ(c[kLineDeviceId], "C7A10323");
    EXPECT_EQ(c[kLineSubsystemId], "C7A13245");
    EXPECT_EQ(c[kLineBaseId], "PCI\\VEN_C7A1&DEV_0323&SUBSYS_3245C7A1\\4&1&0");
    EXPECT_EQ(c[kLineNodePath], "\\\\.\\Scsi0:");
    EXPECT_EQ(c[kLineSlot], "S:3");
    EXPECT_EQ(c[kLineSerialNumber], ""); // "0000000000" reads as no serial
    EXPECT_EQ(c[kLineAdapterStatus], "OK");
    EXPECT_EQ(c[kLineDriverFile], "qjcisss3.sys");
    EXPECT_EQ(c[kLineDriverVersion], "7.10.0.0 Pass 3");
    EXPECT_EQ(c[kLineDriverMode], "YES:ENABLED");
    EXPECT_EQ(c[kLinePciLocation], "0001040000");
    EXPECT_EQ(c[kLineDeviceDescription], "Simulated RAID controller K100");
    EXPECT_EQ(c[kLineProtocol], "0");
    EXPECT_EQ(c[kLineProtocolAddress], "CISS:0000000000000000");
    EXPECT_EQ(c[kLineDeviceKind], "ARRAY_CONTROLLER");

    const DeviceAddressLines& h = csmi[0];
    EXPECT_EQ(h[kLineDriverName], "TSR_SAS2");
    EXPECT_EQ(h[kLineDeviceKind], "CSMI_HBA");
    // A failed adapter carries its status code in the status line, and the driver mode reads NO.
    EXPECT_EQ(h[kLineAdapterStatus], "FAILED:0012");
    EXPECT_EQ(h[kLineDriverMode], "NO");
    EXPECT_EQ(h[kLineDriverVersion], "4.1.12.0");
    EXPECT_EQ(h[kLineSerialNumber], ""); // configuration is read only when OK
    // The protocol stays empty for the failed adapter.
    EXPECT_EQ(h[kLineProtocol], "");

    const DeviceAddressLines& n = nvme[0];
    EXPECT_EQ(n[kLineDeviceKind], "NVME_DEVICE");
    EXPECT_EQ(n[kLinePciLocation], "FFFF070000");
    EXPECT_EQ(n[kLineDriverMode], "NO");
    // The NVMe device reports no adapter status at all.
    EXPECT_EQ(n[kLineAdapterStatus], "");

    const DeviceAddressLines* sis = ByService(arrays, "VAVOVE");
    ASSERT_TRUE(sis);
    EXPECT_EQ((*sis)[kLineAdapterStatus], "OK");
    EXPECT_EQ((*sis)[kLineDriverFile], "vavove.sys");
    // The SIS adapter uses protocol 2, with a SCSI protocol address instead of CISS.
    EXPECT_EQ((*sis)[kLineProtocol], "2");
    EXPECT_EQ((*sis)[kLineProtocolAddress], "SCSI:1:5:0");
    EXPECT_EQ((*sis)[kLinePciLocation], "FFFF080000");

    // The second VAVOVE entry among the arrays is the MELDRA controller. Its status is BAD_DRIVER,
    // and its driver file is just the service name instead of a .sys file.
    const DeviceAddressLines* meldra = ByService(arrays, "VAVOVE", 1);
    ASSERT_TRUE(meldra);
    EXPECT_EQ((*meldra)[kLineAdapterStatus], "BAD_DRIVER");
    EXPECT_EQ((*meldra)[kLineDriverFile], "VAVOVE");
    EXPECT_EQ((*meldra)[kLinePciLocation], "FFFF090000");
    EXPECT_EQ((*meldra)[kLineProtocol], "");

    const DeviceAddressLines* pqi = ByService(arrays, "TARVOPQI");
    ASSERT_TRUE(pqi);
    // A serial holding a line break stays on its own line.
    EXPECT_EQ((*pqi)[kLineSerialNumber], "PQISERIAL");
    EXPECT_EQ((*pqi)[kLineProtocol], "4");
    EXPECT_EQ((*pqi)[kLineProtocolAddress], "CISS:0000000000000000");
    EXPECT_EQ((*pqi)[kLineDriverVersion], "2.4.0.0"); // pass 0 adds nothing
    EXPECT_EQ((*pqi)[kLinePciLocation], "0002410000");
    EXPECT_EQ((*pqi)[kLineDriverMode], "NO");

    const DeviceAddressLines* noSep = ByService(others, "VAVOVE");
    ASSERT_TRUE(noSep);
    // The SIS adapter without a SEP lands among the others as DUMB_HBA, while the same service
    // with a SEP is an array controller.
    EXPECT_EQ((*noSep)[kLineDeviceKind], "DUMB_HBA");
    EXPECT_EQ((*noSep)[kLineDeviceDescription], "Simulated SIS controller without SEP");

    const DeviceAddressLines* unknown = ByService(others, "QJRN3");
    ASSERT_TRUE(unknown);
    EXPECT_EQ((*unknown)[kLineDeviceKind], "DUMB_HBA");
    EXPECT_EQ((*unknown)[kLineDriverFile], "QJRN3");
    // An unknown RAID adapter also becomes DUMB_HBA, with no adapter status.
    EXPECT_EQ((*unknown)[kLineAdapterStatus], "");

    const DeviceAddressLines* channel = ByService(others, "ATAPI");
    ASSERT_TRUE(channel);
    // The IDE channel's location text comes with its own line.
    EXPECT_EQ((*channel)[kLineChannelLocation], "Channel 0");
    EXPECT_EQ((*channel)[kLineBaseId], "PCI\\VEN_C7A1&DEV_0B00&SUBSYS_0003C7A1\\3&5&0");
    EXPECT_EQ((*channel)[kLineDeviceId], "C7A10B00");
    EXPECT_EQ((*channel)[kLineSubsystemId], "C7A10003");
    EXPECT_EQ((*channel)[kLineDeviceDescription], "Simulated IDE controller");
    EXPECT_EQ((*channel)[kLinePciLocation], "FFFF001F02");

    // The adapter without SUBSYS is in no list.
    for (const auto* list : {&arrays, &csmi, &nvme, &others})
        EXPECT_EQ(ByService(*list, "SOMEPORT"), nullptr);
}

// Records every path the walk opens and passes the calls on.
class OpenedPaths : public platform::DeviceIo {
public:
    // Installs itself as the process DeviceIo and restores the previous one on destruction.
    // Instances must therefore be destroyed in reverse order of creation.
    OpenedPaths() : previous(platform::setDeviceIo(this)) {}
    ~OpenedPaths() override { platform::setDeviceIo(previous); }
    platform::DeviceHandle createFileA(const std::string& path, std::uint32_t access,
                                       std::uint32_t share, std::uint32_t disposition,
                                       std::uint32_t flags, std::uint32_t& lastError) override {
        paths.push_back(path);
        // Records the path, then forwards the call, so discovery sees the same results as without
        // the wrapper.
        return real().createFileA(path, access, share, disposition, flags, lastError);
    }
    bool deviceIoControl(platform::DeviceHandle handle, std::uint32_t code, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& returned, std::uint32_t& lastError) override {
        return real().deviceIoControl(handle, code, in, inLength, out, outLength, returned,
                                      lastError);
    }
    bool closeHandle(platform::DeviceHandle handle) override { return real().closeHandle(handle); }
    bool Opened(const std::string& path) const {
        for (const std::string& p : paths)
            if (p == path)
                return true;
        return false;
    }
    std::vector<std::string> paths;

private:
    // When nothing was installed before, previous is null and calls go to systemDeviceIo.
    platform::DeviceIo& real() { return previous ? *previous : platform::systemDeviceIo(); }
    platform::DeviceIo* previous;
};

TEST_F(AdapterDiscovery, AMeldraControllerUnderTheSisDriverIsNeverProbed) {
    Load("discovery.json");
    // It is installed before the iterator, so every open during discovery is recorded.
    OpenedPaths opened;
    StorageAdapterIterator adapters;
    const auto arrays = Split(adapters.arrayControllers);
    const DeviceAddressLines* meldra = ByService(arrays, "VAVOVE", 1);
    ASSERT_TRUE(meldra);
    ASSERT_EQ((*meldra)[kLineAdapterStatus], "BAD_DRIVER");
    // The BAD_DRIVER controller's node path is never opened.
    EXPECT_FALSE(opened.Opened((*meldra)[kLineNodePath]));
    // The SIS adapter beside it is probed, and so is the CISS controller.
    EXPECT_TRUE(opened.Opened("\\\\.\\Scsi2:"));
    EXPECT_TRUE(opened.Opened("\\\\.\\Scsi0:"));
}

TEST_F(AdapterDiscovery, ExcludedControllersAreListedAsPlainAdapters) {
    Load("discovery.json");
    Common::list<std::string> names;
    names.push_back("ATTR_VALUE_CONTROLLER_NAME_QJ_RA_K100");
    // The names are set only for this one discovery.
    ControllerIdTables::SetAllowedControllerNames(names);
    StorageAdapterIterator adapters;
    // The names are cleared right after discovery, before any assertion can return early, so later
    // tests start with an empty list.
    ControllerIdTables::SetAllowedControllerNames(Common::list<std::string>());
    const auto others = Split(adapters.otherAdapters);
    const DeviceAddressLines* ciss = ByService(others, "QJCISSS3");
    ASSERT_TRUE(ciss);
    // With the names set, the CISS controller is listed among the others as DUMB_HBA, with driver
    // mode NO and the service name as its driver file.
    EXPECT_EQ((*ciss)[kLineDeviceKind], "DUMB_HBA");
    EXPECT_EQ((*ciss)[kLineDriverMode], "NO");
    EXPECT_EQ((*ciss)[kLineDriverFile], "QJCISSS3");
}

TEST_F(AdapterDiscovery, CellSlotsAndAdaptersWithoutTheMiniportProperty) {
    Load("discovery-cell.json");
    StorageAdapterIterator adapters;
    const auto arrays = Split(adapters.arrayControllers);
    ASSERT_EQ(arrays.size(), 2u);
    // A cell slot is written as C: followed by six numbers.
    EXPECT_EQ(arrays[0][kLineSlot], "C:0:0:0:0:0:12");
    EXPECT_EQ(arrays[0][kLineAdapterStatus], "OK");
    EXPECT_EQ(arrays[0][kLineSerialNumber], "PCELL0001");
    EXPECT_EQ(arrays[0][kLineDriverVersion], "7.10.0.1");
    // Without the miniport property nothing is asked of the driver.
    EXPECT_EQ(arrays[1][kLineSlot], "C:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN");
    // The adapter without the property has an empty status, serial and driver file, yet still has
    // a driver version.
    EXPECT_EQ(arrays[1][kLineAdapterStatus], "");
    EXPECT_EQ(arrays[1][kLineSerialNumber], "");
    EXPECT_EQ(arrays[1][kLineDriverVersion], "7.10.0.0");
    EXPECT_EQ(arrays[1][kLineDriverFile], "");
}

// Builds a minimal controller address; the base id is derived from the path, so each path gives a
// distinct controller.
DeviceAddress Controller(const std::string& path, const std::string& protocol) {
    DeviceAddressLines lines;
    lines[kLineBaseId] = "PCI\\SIM\\" + path;
    lines[kLineNodePath] = path;
    lines[kLineProtocol] = protocol;
    lines[kLineProtocolAddress] = "CISS:0000000000000000";
    lines[kLineDeviceKind] = "ARRAY_CONTROLLER";
    return JoinAddress(lines);
}

// Picks one line from each address, keeping the list order.
std::vector<std::string> Line(const AddressList& list, std::size_t line) {
    std::vector<std::string> out;
    for (const std::string& address : list) {
        DeviceAddressLines lines;
        SplitAddress(address, lines);
        out.push_back(lines[line]);
    }
    return out;
}

TEST_F(AdapterDiscovery, ControllersReportTheirDevices) {
    Load("reports.json");
    DeviceTypeAddressMap found;
    // There are four devices: one each of physical drive, tape, expander and SEP, as the checks
    // below show.
    EXPECT_EQ(DiscoverUnmaskedPhysicalDevices(Controller("\\\\.\\Scsi0:", "0"), found), 4u);
    EXPECT_EQ(Line(found[kDeviceTypePhysicalDrive], kLineProtocolAddress),
              std::vector<std::string>{"CISS:0000000000000501"});
    EXPECT_EQ(Line(found[kDeviceTypePhysicalDrive], kLineDeviceNumber),
              std::vector<std::string>{"5"});
    EXPECT_EQ(Line(found[kDeviceTypeTapeDrive], kLineDeviceNumber), std::vector<std::string>{"6"});
    EXPECT_EQ(Line(found[kDeviceTypeExpander], kLineDeviceNumber), std::vector<std::string>{"7"});
    EXPECT_EQ(Line(found[kDeviceTypeSep], kLineDeviceNumber), std::vector<std::string>{"8"});

    AddressList external;
    LogicalDeviceAddressMap local;
    // The two logical devices are one local, mapped by its unique identifier, and one external.
    EXPECT_EQ(DiscoverCISSLogicalDevices(Controller("\\\\.\\Scsi0:", "0"), external, local), 2u);
    ASSERT_EQ(local.size(), 1u);
    DeviceAddressLines lines;
    SplitAddress(local.Begin()->second, lines);
    EXPECT_EQ(lines[kLineUniqueIdentifier], "600508B1001C0000000000000000AB01");
    EXPECT_EQ(Line(external, kLineDeviceKind), std::vector<std::string>{"EXTERNAL_LOGICAL_DEVICE"});

    // A PQI controller answers through CSMI SSP to SAS address 0.
    EXPECT_EQ(DiscoverUnmaskedPhysicalDevices(Controller("\\\\.\\Scsi1:", "4"), found), 1u);
    EXPECT_EQ(Line(found[kDeviceTypePhysicalDrive], kLineDeviceNumber),
              std::vector<std::string>{"3"});
    EXPECT_EQ(Line(found[kDeviceTypePhysicalDrive], kLineProtocol), std::vector<std::string>{"4"});
}

TEST_F(AdapterDiscovery, AReportClaimingAHugeListIsReadWithinBounds) {
    Load("reports.json");
    DeviceTypeAddressMap found;
    // The header claims 0xFFFFFFF0 bytes; the second read holds one entry.
    EXPECT_EQ(DiscoverUnmaskedPhysicalDevices(Controller("\\\\.\\Scsi2:", "0"), found), 1u);
    // Only the one entry of the second read becomes a drive.
    EXPECT_EQ(Line(found[kDeviceTypePhysicalDrive], kLineDeviceNumber),
              std::vector<std::string>{"1"});
}

TEST_F(AdapterDiscovery, TheDefaultMachineListsItsAdapters) {
    // Uses the default machine instead of a fixture; TearDown still unloads it.
    sim::Machine::load(sim::defaultMachinePath());
    StorageAdapterIterator adapters;
    const auto arrays = Split(adapters.arrayControllers);
    const auto csmi = Split(adapters.csmiAdapters);
    const auto nvme = Split(adapters.nvmeDevices);
    const auto others = Split(adapters.otherAdapters);
    // The two RAID controllers and the one whose status is failed.
    ASSERT_EQ(arrays.size(), 3u);
    EXPECT_EQ(arrays[0][kLineDriverName], "QJCISSS3");
    EXPECT_EQ(arrays[0][kLineAdapterStatus], "OK");
    EXPECT_EQ(arrays[0][kLineSerialNumber], "SIM0000C0001");
    EXPECT_EQ(arrays[0][kLineDriverFile], "simciss");
    EXPECT_EQ(arrays[0][kLineDriverVersion], "10.2.0.31");
    EXPECT_EQ(arrays[0][kLinePciLocation], "0000040000");
    // These are counted instead of indexed, because only the first array's position is asserted.
    std::size_t sis = 0, failed = 0;
    for (const auto& array : arrays) {
        if (array[kLineDriverName] == "VAVOVE") {
            ++sis;
            EXPECT_EQ(array[kLineProtocolAddress], "SCSI:1:5:0");
        }
        if (array[kLineAdapterStatus] == "FAILED:0012")
            ++failed;
    }
    EXPECT_EQ(1u, sis);
    EXPECT_EQ(1u, failed);
    ASSERT_EQ(csmi.size(), 1u);
    EXPECT_EQ(csmi[0][kLineSerialNumber], "SIMHBA000042");
    EXPECT_EQ(csmi[0][kLineFirmwareVersion], "7.20-3.1");
    EXPECT_EQ(csmi[0][kLineOptionRomVersion], "1.4-0.9");
    EXPECT_EQ(csmi[0][kLinePciLocation], "0000210000");
    ASSERT_EQ(nvme.size(), 1u);
    EXPECT_EQ(nvme[0][kLineDeviceKind], "NVME_DEVICE");
    // The IDE channel and the plain adapter of the OS disks.
    ASSERT_EQ(others.size(), 2u);
    // Maps each device id to its channel location; the plain adapter has an empty one.
    std::map<std::string, std::string> channels;
    for (const auto& other : others)
        channels[other[kLineDeviceId]] = other[kLineChannelLocation];
    EXPECT_EQ((std::map<std::string, std::string>{{"C7A10B00", "Channel 0"}, {"C7A10600", ""}}),
              channels);
}

// Counts waits instead of sleeping; each test that installs SkipWait resets it first.
std::uint32_t skippedWaits = 0;
void SkipWait(std::uint32_t) {
    ++skippedWaits;
}

// Builds a minimal CSMI HBA address, with just a node path and the kind.
DeviceAddress CsmiHba(const std::string& path) {
    DeviceAddressLines lines;
    lines[kLineNodePath] = path;
    lines[kLineDeviceKind] = "CSMI_HBA";
    return JoinAddress(lines);
}

TEST_F(AdapterDiscovery, CsmiWalkThroughExpanders) {
    Load("csmi-topology.json");
    skippedWaits = 0;
    // Swaps in SkipWait and keeps the old function. It is put back right after the call, so a
    // failing check cannot leave it installed.
    const DiscoverWaitFunction previous = SetDiscoverWait(&SkipWait);
    DeviceTypeAddressMap found;
    const unsigned count = DiscoverUnmaskedPhysicalDevices(CsmiHba("\\\\.\\Scsi0:"), found);
    SetDiscoverWait(previous);
    // Disks A and B (B once, by its first path), two SEPs (one on a virtual
    // phy), two expanders (the first is not walked again from the second);
    // the tape is logged, not listed.
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(Line(found[kDeviceTypePhysicalDrive], kLineProtocolAddress),
              (std::vector<std::string>{"CSMI:0:5000C50000000001", "CSMI:1:5000C50000000002"}));
    EXPECT_EQ(Line(found[kDeviceTypePhysicalDrive], kLineParentProtocolAddress),
              (std::vector<std::string>{"CSMI:0:0000000000000000", "CSMI:1:500605B000000010"}));
    EXPECT_EQ(Line(found[kDeviceTypeSep], kLineProtocolAddress),
              (std::vector<std::string>{"CSMI:2:500605B000000011", "CSMI:1:500605B000000012"}));
    EXPECT_EQ(Line(found[kDeviceTypeExpander], kLineProtocolAddress),
              (std::vector<std::string>{"CSMI:1:500605B000000010", "CSMI:1:500605B000000020"}));
    // The tape type has no entry in the map at all.
    EXPECT_EQ(found.Find(kDeviceTypeTapeDrive), found.End());
    // The walk waited six times, all through SkipWait, so no real sleep happened.
    EXPECT_EQ(skippedWaits, 6u);
}

TEST_F(AdapterDiscovery, APhyCountBeyondTheBufferIsBounded) {
    Load("csmi-topology.json");
    DeviceTypeAddressMap found;
    // The adapter claims 255 phys in a buffer of 32, and its SSP answers claim
    // more data than they carry: the walk reads 32 entries and records no
    // device from an answer that does not fit.
    EXPECT_EQ(DiscoverUnmaskedPhysicalDevices(CsmiHba("\\\\.\\Scsi1:"), found), 0u);
    EXPECT_TRUE(found.empty());
}

} // namespace
