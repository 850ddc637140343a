// The discoveries behind the command cache's fronts, reached the way the OS
// layer's own callers reach them (adapter iterator, address map, disk list,
// logical device list). OS calls are counted at the device tree and at the
// report send, so these run in both builds.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/DeviceTree.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/deviceaccess.h"
#include "projects/QUORMOD/core/reenumerationpass.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/SYSMOD/core/commandcachefronts.h"
#include "projects/SYSMOD/core/discoverphysicaldevices.h"
#include "projects/SYSMOD/core/osdisks.h"
#include "projects/SYSMOD/core/storageadapterdiscovery.h"

namespace {

using namespace Interface::SysMod;

// Counts the device-tree calls that start each walk and passes everything on
// to the build's tree.
class CountingTree : public platform::DeviceTree {
public:
    CountingTree() : previous(platform::setDeviceTree(this)) {}
    ~CountingTree() override { platform::setDeviceTree(previous); }

    std::uint32_t getDeviceInterfaceListSize(platform::DeviceInterfaceClass cls,
                                             std::uint32_t& length) override {
        if (cls == platform::DeviceInterfaceClass::StoragePort)
            ++adapterWalks;
        return real().getDeviceInterfaceListSize(cls, length);
    }
    std::uint32_t getDeviceInterfaceList(platform::DeviceInterfaceClass cls, char16_t* buffer,
                                         std::uint32_t length) override {
        return real().getDeviceInterfaceList(cls, buffer, length);
    }
    std::uint32_t getDeviceInterfaceProperty(const std::u16string& path,
                                             platform::DevProperty property, std::uint32_t& type,
                                             void* buffer, std::uint32_t& size) override {
        return real().getDeviceInterfaceProperty(path, property, type, buffer, size);
    }
    std::uint32_t locateDevNode(platform::DevInst& node, const std::u16string& id) override {
        ++diskWalks; // the disk walk starts at the adapter's node
        return real().locateDevNode(node, id);
    }
    std::uint32_t getDevNodeProperty(platform::DevInst node, platform::DevProperty property,
                                     std::uint32_t& type, void* buffer,
                                     std::uint32_t& size) override {
        return real().getDevNodeProperty(node, property, type, buffer, size);
    }
    std::uint32_t getChild(platform::DevInst& child, platform::DevInst node) override {
        return real().getChild(child, node);
    }
    std::uint32_t getSibling(platform::DevInst& sibling, platform::DevInst node) override {
        return real().getSibling(sibling, node);
    }
    std::uint32_t getParent(platform::DevInst& parent, platform::DevInst node) override {
        return real().getParent(parent, node);
    }
    std::uint32_t getDeviceIdSize(std::uint32_t& length, platform::DevInst node) override {
        return real().getDeviceIdSize(length, node);
    }
    std::uint32_t getDeviceId(platform::DevInst node, char16_t* buffer,
                              std::uint32_t length) override {
        return real().getDeviceId(node, buffer, length);
    }

    int adapterWalks = 0;
    int diskWalks = 0;

private:
    platform::DeviceTree& real() { return previous ? *previous : platform::systemDeviceTree(); }
    platform::DeviceTree* previous;
};

// Answers the controller's reports: physical drive 5 and an expander on the
// physical report; local logical drive 1 and one external device on the
// logical report. Counts the sends by opcode.
class ScriptedReports {
public:
    ScriptedReports()
        : previous(SetReportSend(
              [this](const DeviceAddress&, Command::ScsiRequest* r) { return Answer(*r); })) {}
    ~ScriptedReports() { SetReportSend(previous); }

    int physical = 0;
    int logical = 0;

private:
    bool Answer(Command::ScsiRequest& r) {
        std::vector<std::uint8_t> reply(8, 0);
        auto entry = [&reply](std::vector<std::uint8_t> e) {
            e.resize(24, 0);
            reply.insert(reply.end(), e.begin(), e.end());
        };
        if (r.cdb[0] == 0xC3) {
            ++physical;
            entry({0, 0, 0, 0, 0, 0, 0x05, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 2});
            entry({0, 0, 0, 0, 0, 0, 0x07, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 5});
        } else if (r.cdb[0] == 0xC2) {
            ++logical;
            entry({1, 0, 0, 0, 0});
            entry({2, 0, 0, 0, 1});
        } else {
            return false;
        }
        const std::uint32_t length = static_cast<std::uint32_t>(reply.size() - 8);
        reply[2] = static_cast<std::uint8_t>(length >> 8);
        reply[3] = static_cast<std::uint8_t>(length);
        const std::size_t n = std::min<std::size_t>(reply.size(), r.dataLength);
        std::memcpy(r.data, reply.data(), n);
        r.lowLevelStatus = 0;
        r.scsiStatus = 0;
        return true;
    }
    ReportSendFunction previous;
};

// A controller no machine knows: state-changing sends to it fail in the OS
// layer, after the cache has dropped what it remembered.
DeviceAddress Controller(const std::string& baseId = "PCI\\VEN_C7A1&DEV_0323\\WA&1") {
    DeviceAddressLines lines;
    lines[kLineBaseId] = baseId;
    lines[kLineNodePath] = "\\\\.\\Scsi77:";
    lines[kLineProtocol] = "0";
    lines[kLineProtocolAddress] = "CISS:0000000000000000";
    lines[kLineDeviceKind] = "ARRAY_CONTROLLER";
    return JoinAddress(lines);
}

class DiscoveryFronts : public ::testing::Test {
protected:
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override { CommandCache::ResetForTesting(); }
    static void CacheOn(const DeviceAddress& adapter) {
        CommandCache::SetEnabled(true);
        CommandCache::SetDeviceCachingDefault(true);
        CommandCache::AddDevice(adapter);
    }
    // A controller write that reaches no device.
    static void Write(const DeviceAddress& adapter) {
        std::uint8_t data[16] = {};
        Command::BmicRequest request{};
        request.transferKind = 2;
        request.opcode = 0x27;
        request.data = data;
        request.dataLength = sizeof data;
        CommandCache::SendBMIC(adapter, request, false, false);
    }
    CountingTree tree;
    ScriptedReports reports;
};

TEST_F(DiscoveryFronts, TheOsLayersCallersReachTheCommandCache) {
    // Every use of the cache installs its fronts; this test binary uses it.
    CommandCache::IsEnabled();
    const CommandCacheFronts* fronts = GetCommandCacheFronts();
    ASSERT_NE(nullptr, fronts);
    EXPECT_NE(nullptr, fronts->discoverStorageAdapters);
    EXPECT_NE(nullptr, fronts->discoverUnmaskedPhysicalDevices);
    EXPECT_NE(nullptr, fronts->addPlaceholderDeviceAddress);
    EXPECT_NE(nullptr, fronts->getStorageVolumeList);
}

TEST_F(DiscoveryFronts, DevicesBehindAnAdapterAreAskedForOnceWhileCached) {
    const DeviceAddress controller = Controller();
    // Off: every map asks the controller (two sends: length, then list).
    {
        AddressMap first(controller);
        AddressMap second(controller);
        EXPECT_EQ(4, reports.physical);
        EXPECT_EQ(1u, second.Count(0));
    }
    CacheOn(controller);
    {
        AddressMap first(controller);
        AddressMap second(controller);
        EXPECT_EQ(6, reports.physical);
        EXPECT_EQ(1u, second.Count(0));
        EXPECT_EQ(1u, second.Count(5));
        // A placeholder goes into the map's own lists, not into the cache's.
        EXPECT_FALSE(second.AddDevicesOfType(controller, 9, 0).empty());
        EXPECT_EQ(2u, second.Count(0));
        EXPECT_FALSE(second.FindByDeviceNumber(9).empty());
        // The map made before it, from the same answer, does not see it.
        EXPECT_EQ(1u, first.Count(0));
        EXPECT_TRUE(first.FindByDeviceNumber(9).empty());
        AddressMap third(controller);
        EXPECT_EQ(1u, third.Count(0));
        EXPECT_EQ(6, reports.physical);
    }
    // A state-changing send drops the result: the next map asks again. A map
    // made before keeps what it was given.
    AddressMap held(controller);
    Write(controller);
    EXPECT_EQ(1u, held.Count(0));
    EXPECT_EQ(1u, held.Count(5));
    EXPECT_EQ(2, std::distance(held.AllBegin(), held.AllEnd()));
    {
        AddressMap afterWrite(controller);
        AddressMap again(controller);
        EXPECT_EQ(8, reports.physical);
    }
    // Another adapter has its own record.
    const DeviceAddress other = Controller("PCI\\VEN_C7A1&DEV_0323\\WA&2");
    CommandCache::AddDevice(other);
    AddressMap otherMap(other);
    EXPECT_EQ(10, reports.physical);
    // Off again: straight through.
    CommandCache::SetEnabled(false);
    AddressMap off(controller);
    EXPECT_EQ(12, reports.physical);
}

TEST_F(DiscoveryFronts, AdapterCachingOffPassesTheDiscoveryThrough) {
    const DeviceAddress controller = Controller();
    CacheOn(controller);
    CommandCache::SetDeviceCaching(controller, false);
    AddressMap first(controller);
    AddressMap second(controller);
    EXPECT_EQ(4, reports.physical);
}

TEST_F(DiscoveryFronts, TheAdapterWalkRunsOncePerProcessWhileCached) {
    {
        StorageAdapterIterator a;
        StorageAdapterIterator b;
        EXPECT_EQ(2, tree.adapterWalks);
    }
    CommandCache::SetEnabled(true);
    {
        StorageAdapterIterator a;
        StorageAdapterIterator b;
        EXPECT_EQ(3, tree.adapterWalks);
    }
    // Off and on: served from the remembered result, never walked again.
    CommandCache::SetEnabled(false);
    CommandCache::SetEnabled(true);
    StorageAdapterIterator c;
    EXPECT_EQ(3, tree.adapterWalks);
    CommandCache::SetEnabled(false);
    StorageAdapterIterator d;
    EXPECT_EQ(4, tree.adapterWalks);
}

TEST_F(DiscoveryFronts, TheDiskWalkRunsOncePerAdapterWhileCached) {
    const DeviceAddress controller = Controller();
    GetStorageVolumeList(controller);
    GetStorageVolumeList(controller);
    EXPECT_EQ(2, tree.diskWalks);
    CacheOn(controller);
    GetStorageVolumeList(controller);
    GetStorageVolumeList(controller);
    EXPECT_EQ(3, tree.diskWalks);
    CommandCache::FlushDevice(controller);
    GetStorageVolumeList(controller);
    EXPECT_EQ(4, tree.diskWalks);
    Write(controller);
    GetStorageVolumeList(controller);
    GetStorageVolumeList(controller);
    EXPECT_EQ(5, tree.diskWalks);
}

// With the cache off, a re-enumeration walks the adapters, and each
// adapter's disks and reports, once for itself; a bus rescan makes it list
// the adapter's disks again, and the next pass walks everything afresh.
TEST_F(DiscoveryFronts, APassWalksEachListOnce) {
    const DeviceAddress controller = Controller();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Core::ReenumerationPass pass;
        StorageAdapterIterator a;
        StorageAdapterIterator b;
        EXPECT_EQ(round, tree.adapterWalks);
        const int disks = tree.diskWalks;
        GetStorageVolumeList(controller);
        GetStorageVolumeList(controller);
        EXPECT_EQ(disks + 1, tree.diskWalks);
        AddressMap first(controller);
        AddressMap second(controller);
        EXPECT_EQ(2 * round, reports.physical);
        CommandCache::NoteBusRescan(controller);
        GetStorageVolumeList(controller);
        GetStorageVolumeList(controller);
        EXPECT_EQ(disks + 2, tree.diskWalks);
    }
}

TEST_F(DiscoveryFronts, LogicalDeviceListReadsTheControllerOnceAndMakesMissingDrives) {
    const DeviceAddress controller = Controller();
    CacheOn(controller);
    ConcreteSCSIDevice part(controller);
    LogicalDeviceList list(part);
    ASSERT_EQ(1u, list.externalDevices.size());
    auto reported = list.Find(1);
    ASSERT_NE(list.localDrives.End(), reported);
    DeviceAddressLines lines;
    SplitAddress(reported->second, lines);
    EXPECT_EQ("LOCAL_LOGICAL_DEVICE", lines[kLineDeviceKind]);

    auto made = list.Find(7);
    ASSERT_NE(list.localDrives.End(), made);
    SplitAddress(made->second, lines);
    EXPECT_EQ("BMIC:7", lines[kLineProtocolAddress]);
    EXPECT_EQ("LOCAL_LOGICAL_DRIVE", lines[kLineDeviceKind]);
    EXPECT_EQ(made, list.Find(7));
    EXPECT_EQ(2, reports.logical);

    // The second list of the same controller comes from the cache, without
    // the drive the first one made.
    LogicalDeviceList again(part);
    EXPECT_EQ(2, reports.logical);
    EXPECT_EQ(1u, again.localDrives.size());
    Write(controller);
    LogicalDeviceList afterWrite(part);
    EXPECT_EQ(4, reports.logical);
}

TEST_F(DiscoveryFronts, DevicesOfOneType) {
    AddressList expanders;
    CommandCache::DiscoverDevicesOfType(Controller(), 5, expanders);
    ASSERT_EQ(1u, expanders.size());
    DeviceAddressLines lines;
    SplitAddress(*expanders.begin(), lines);
    EXPECT_EQ("EXPANDER", lines[kLineDeviceKind]);
    AddressList tapes;
    CommandCache::DiscoverDevicesOfType(Controller(), 1, tapes);
    EXPECT_TRUE(tapes.empty());
}

} // namespace

#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

using namespace Interface::SysMod;

class SimulatedDiscoveryFronts : public ::testing::Test {
protected:
    void SetUp() override { CommandCache::ResetForTesting(); }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
    }
    static void Load(const std::string& name) {
        sim::Machine::load(std::string(CP_TEST_FIXTURES) + "/machines/" + name);
    }
};

TEST_F(SimulatedDiscoveryFronts, AdaptersAndTheirDevicesFromTheMachineOnceWhileCached) {
    Load("reports.json");
    CommandLayerTest::CountingDeviceIo io;
    const std::string controller =
        CommandLayerTest::ControllerAddress("\\\\.\\Scsi0:", "PCI\\WA\\REPORTS0");
    CommandCache::SetEnabled(true);
    CommandCache::SetDeviceCachingDefault(true);
    CommandCache::AddDevice(controller);

    AddressMap first(controller);
    const int asked = io.calls;
    EXPECT_GT(asked, 0);
    EXPECT_EQ(1u, first.Count(0));
    EXPECT_EQ(1u, first.Count(1));
    AddressMap second(controller);
    EXPECT_EQ(asked, io.calls);
    EXPECT_EQ(first.Count(0) + first.Count(1) + first.Count(5) + first.Count(6),
              second.Count(0) + second.Count(1) + second.Count(5) + second.Count(6));

    // A SCSI command that is not a read drops the adapter's memory.
    const std::uint8_t testUnitReady[6] = {};
    Command::ScsiRequest tur{};
    tur.transferKind = 5;
    tur.cdb = testUnitReady;
    tur.cdbLength = 6;
    CommandCache::SendSCSI(controller, tur, false, false);
    const int afterSend = io.calls;
    AddressMap third(controller);
    EXPECT_GT(io.calls, afterSend);
    EXPECT_EQ(1u, third.Count(0));
}

// The two channels of one IDE controller carry the controller's id as their
// base id; each lists the disks behind itself alone, whether a pass or the
// cache remembers the walk.
TEST_F(SimulatedDiscoveryFronts, EachIdeChannelListsItsOwnDisksWhenRemembered) {
    Load("osdisks.json");
    for (const bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "cache" : "pass");
        CommandCache::ResetForTesting();
        Core::ReenumerationPass pass;
        StorageAdapterIterator adapters;
        std::vector<std::string> channels;
        for (const std::string& address : adapters.otherAdapters) {
            if (AddressLineView(address, kLineChannelLocation).empty())
                continue;
            channels.push_back(address);
            if (cache) {
                CommandCache::SetEnabled(true);
                CommandCache::SetDeviceCachingDefault(true);
                CommandCache::AddDevice(address);
            }
        }
        ASSERT_EQ(2u, channels.size());
        ASSERT_EQ(GetBaseIdFromAddress(channels[0]), GetBaseIdFromAddress(channels[1]));
        for (int round = 0; round < 2; ++round) {
            for (const std::string& channel : channels) {
                const Common::list<std::string> disks = GetStorageVolumeList(channel);
                ASSERT_EQ(1u, disks.size());
                // Disk E (device number 4) is behind channel 0, F (5) behind 1.
                const std::string expected =
                    AddressLineView(channel, kLineChannelLocation) == "Channel 0" ? "4" : "5";
                EXPECT_EQ(expected, GetAddressLine(*disks.begin(), kLineDeviceNumber));
            }
        }
    }
}

TEST_F(SimulatedDiscoveryFronts, TheAdapterWalkOfTheMachineIsRemembered) {
    Load("discovery.json");
    CommandCache::SetEnabled(true);
    CommandCache::SetDeviceCachingDefault(true);
    StorageAdapterIterator first;
    ASSERT_FALSE(first.arrayControllers.empty());
    for (const std::string& address : first.arrayControllers)
        EXPECT_TRUE(CommandCache::IsDeviceCachingOn(address));
    CommandLayerTest::CountingDeviceIo io;
    StorageAdapterIterator second;
    EXPECT_EQ(0, io.calls);
    EXPECT_EQ(first.arrayControllers.size(), second.arrayControllers.size());
    EXPECT_EQ(first.otherAdapters.size(), second.otherAdapters.size());
}

} // namespace
