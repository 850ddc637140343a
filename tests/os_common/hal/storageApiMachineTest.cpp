// The storage API's drive requests on a copy of the default simulated
// machine: what goes out through the library reaches the simulated drive
// behind the RAID controller and its answer comes back, and a drive that
// refuses a download leaves the call failed and its firmware as it was.

#include "os_common/hal/deviceTreeBuilder.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/hal/storageApiExtension.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/threads/heartbeat.h"
#include "platform/RequestMutex.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/library.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/writestoragereenumerate.h"
#include "sim/Machine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../fixtures/heldDeviceIo.h"
#include "../../fixtures/letGoThread.h"
#include "../../fixtures/testGate.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace apifs = std::filesystem;
using MachineQuorApi = hal::StorageApiExtension<hal::StorageApiQuor>;
using Bytes = std::vector<std::uint8_t>;

struct ApiMachineRoot : hal::FlashDeviceBase {
    ApiMachineRoot() : hal::FlashDeviceBase(std::string(), nullptr) {}
    ~ApiMachineRoot() override { deleteTree(); }
};

// The RAID controller of the default machine and what discovery finds below it.
const char* const kApiController = "AC:1998366386";

// Devices of the default machine's RAID controller at \\.\Scsi0:.
constexpr std::size_t kApiSasDrive = 0;
constexpr std::size_t kApiSataDrive = 9;

std::string apiHex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

class StorageApiMachine : public testing::Test {
protected:
    void SetUp() override {
        folder = apifs::path(testing::TempDir()) / "cp-storage-api-machine";
        apifs::remove_all(folder);
        apifs::create_directories(folder);
        machine = (folder / "machine.json").string();
        for (std::size_t i = 0; i < smartPage.size(); ++i)
            smartPage[i] = static_cast<std::uint8_t>(i * 7 + 3);

        nlohmann::json file;
        std::ifstream(std::string(CP_SOURCE_DIR) + "/sim/machines/default.json") >> file;
        file["os"]["systemDrive"] = (folder / "C").string();
        nlohmann::json& devices = file["adapters"][0]["devices"];
        devices[kApiSataDrive]["ata"]["smartLogs"] = {{"A0", apiHex(smartPage)}};
        devices[kApiSasDrive]["faults"]["rejectDownload"] = true;
        std::ofstream(machine) << file.dump(2);
        sim::Machine::load(machine);
        api = MachineQuorApi::getInstance();
        api->reenumerateAll();
        hal::DeviceTreeBuilder(api).build(root);
    }
    void TearDown() override {
        MachineQuorApi::deleteInstance();
        sim::Machine::unload();
        std::error_code ignored;
        apifs::remove_all(folder, ignored);
    }
    // The id of the drive of the tree whose id ends in `suffix`.
    std::string driveId(const std::string& suffix) {
        const hal::FlashDevice::Disk* disk = findDisk(&root, suffix);
        return disk == nullptr ? std::string() : disk->getId();
    }
    // The drive of the tree below `node` whose id ends in `suffix`.
    static hal::FlashDevice::Disk* findDisk(hal::DeviceBase* node, const std::string& suffix) {
        for (hal::DeviceBase* child : node->getChildren()) {
            const std::string id = child->getId();
            auto* disk = dynamic_cast<hal::FlashDevice::Disk*>(child);
            if (disk != nullptr && id.size() >= suffix.size() &&
                id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0)
                return disk;
            if (auto* found = findDisk(child, suffix))
                return found;
        }
        return nullptr;
    }
    nlohmann::json savedDevice(std::size_t index) {
        sim::Machine::instance().save();
        nlohmann::json saved;
        std::ifstream(machine) >> saved;
        return saved["adapters"][0]["devices"][index];
    }

    // The storage re-enumeration of the controller in `scope` (none: the
    // default) after the machine changed to `changedFile`, performed on the
    // library's own device as a caller of the library performs it; the
    // storage API then reads the tree again. True when the operation
    // succeeded.
    bool reenumerateOn(const std::string& changedFile, const char* scope) {
        sim::Machine::load(changedFile);
        CommandCache::ResetForTesting();
        Common::shared_ptr<Core::Device> controller;
        const auto libraryRoot = Core::DeviceFactory().GetRoot();
        for (auto it = libraryRoot->ChildrenBegin(); it != libraryRoot->ChildrenEnd(); ++it)
            if ((*it)->HasAttributeValue("ATTR_NAME_UNIQUE_ID", kApiController))
                controller = *it;
        if (!controller)
            return false;
        auto op = DeviceOperationCreator<Operations::WriteStorageReenumerate>().Create();
        if (scope != nullptr)
            op->AddArgument(Core::DeviceOperation::ACTION_VALUE,
                            Interface::PassThru::ATTR_NAME_REENUMERATE_TYPE,
                            Core::AttributeValue(std::string(scope)));
        const bool done = controller->PerformOperation(op).IsSuccess();
        api->refreshAll();
        return done;
    }

    apifs::path folder;
    std::string machine;
    Bytes smartPage = Bytes(512);
    MachineQuorApi* api = nullptr;
    ApiMachineRoot root;
};

TEST_F(StorageApiMachine, InquiryReachesTheDriveBehindTheController) {
    const std::string sas = driveId(",PD:0.0");
    ASSERT_FALSE(sas.empty());
    Bytes inquiry(96, 0xEE);
    std::uint64_t length = inquiry.size();
    ASSERT_TRUE(api->SCSI_Inquiry(sas, inquiry.data(), length));
    ASSERT_GE(length, 36u);
    ASSERT_LE(length, inquiry.size());
    EXPECT_EQ(std::string("QJ\0\0\0\0\0\0", 8),
              std::string(inquiry.begin() + 8, inquiry.begin() + 16));
    EXPECT_EQ("EX0900JFAKE     ", std::string(inquiry.begin() + 16, inquiry.begin() + 32));
    EXPECT_EQ("QJD1", std::string(inquiry.begin() + 32, inquiry.begin() + 36));

    // A drive the tree does not hold: nothing is sent, the length untouched.
    length = inquiry.size();
    EXPECT_FALSE(api->SCSI_Inquiry(sas + "-gone", inquiry.data(), length));
    EXPECT_EQ(inquiry.size(), length);
}

TEST_F(StorageApiMachine, SmartReadLogOfTheSataDriveComesBackAsTheDriveHoldsIt) {
    const std::string sata = driveId(",PD:9.0");
    ASSERT_FALSE(sata.empty());
    Bytes block(512, 0);
    std::uint64_t length = block.size();
    ASSERT_TRUE(api->ATA_SMARTReadLog(sata, 0xA0, 0, block.data(), length));
    EXPECT_EQ(512u, length);
    EXPECT_EQ(smartPage, block);

    // A log address the drive does not keep: the drive aborts and the call
    // fails.
    Bytes other(512, 0x55);
    length = other.size();
    EXPECT_FALSE(api->ATA_SMARTReadLog(sata, 0xA1, 0, other.data(), length));
}

TEST_F(StorageApiMachine, ARejectedMode5DownloadFailsAndLeavesTheFirmware) {
    const std::string sas = driveId(",PD:0.0");
    ASSERT_FALSE(sas.empty());
    const Bytes image(4096, 0x5A);
    HeartbeatStub heartbeat;
    EXPECT_FALSE(api->SCSI_WriteBuffer(sas, image.data(), image.size(), 0x05, 0, true, heartbeat));

    Bytes inquiry(96, 0);
    std::uint64_t length = inquiry.size();
    ASSERT_TRUE(api->SCSI_Inquiry(sas, inquiry.data(), length));
    EXPECT_EQ("QJD1", std::string(inquiry.begin() + 32, inquiry.begin() + 36));
    const nlohmann::json saved = savedDevice(kApiSasDrive);
    EXPECT_EQ("QJD1", saved["inquiry"]["revision"].get<std::string>());
    EXPECT_FALSE(saved.value("download", nlohmann::json::object()).value("pending", false));
}

// ---- the library's tree through the storage API -----------------------------------

std::string apiList(const hal::StorageApiQuor::IdSet& ids) {
    std::string text;
    for (const std::string& id : ids)
        text += id + " ";
    return text;
}

// The counts the controller publishes after discovery are those of the
// drives discovery put below it, each drive counted once by its role: the
// two actuators of the multi-actuator drive are one drive.
TEST_F(StorageApiMachine, DeviceCountsAfterDiscoveryAreThoseOfTheTree) {
    EXPECT_EQ(2u, api->getChildren(kApiController, "ATTR_VALUE_TYPE_ARRAY").size());
    EXPECT_EQ(3u, api->getChildren(kApiController, "ATTR_VALUE_TYPE_LOGICAL_DRIVE").size());
    const auto physical = api->getChildren(kApiController, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
    ASSERT_EQ(11u, physical.size()) << apiList(physical);

    std::map<std::string, std::set<std::string>> byRole;
    for (const std::string& id : physical) {
        // A drive is named by its bay; the second actuator shares it.
        const std::string bay = api->getAttribute(id, api->PhysicalDriveAttrBox) + ":" +
                                api->getAttribute(id, api->PhysicalDriveAttrBay) + ":" +
                                api->getAttribute(id, api->PhysicalDriveAttrPort);
        byRole[api->getAttribute(id, "ATTR_NAME_DRIVE_TYPE")].insert(bay);
    }
    const struct {
        const char* count;
        const char* role;
        std::size_t expected;
    } rows[] = {
        {"ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT", "ATTR_VALUE_DRIVE_TYPE_DATA", 7},
        {"ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED", 2},
        {"ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT", "ATTR_VALUE_DRIVE_TYPE_SPARE", 1},
        {"ATTR_NAME_HBA_MODE_PHYSICAL_DRIVE_COUNT", "ATTR_VALUE_DRIVE_TYPE_HBA_MODE", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        EXPECT_EQ(std::to_string(row.expected), api->getAttribute(kApiController, row.count));
        EXPECT_EQ(row.expected, byRole[row.role].size());
    }
    EXPECT_EQ("2", api->getAttribute(kApiController, "ATTR_NAME_ARRAY_COUNT"));
    EXPECT_EQ("3", api->getAttribute(kApiController, "ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT"));
}

// What a drive is linked with and what a logical drive reports, as the
// flash engine reads them, before and after a re-enumeration of the
// controller and of the whole tree: the same links, each to a device that is
// still there.
TEST_F(StorageApiMachine, LinksAndLogicalDriveAttributesSurviveAReenumeration) {
    const std::string ld = std::string(kApiController) + ",LD:0";
    const std::string pd = std::string(kApiController) + ",PD:0.0";
    const std::vector<std::string> names = {api->LunAttrRaid, api->LunAttrStatus,
                                            api->LunAttrStripeSize, api->LunAttrNumber};
    const auto snapshot = [&] {
        std::vector<std::string> values;
        for (const std::string& name : names)
            values.push_back(api->getAttribute(ld, name));
        return values;
    };
    const auto linksBefore = api->getAssociates(pd);
    const auto valuesBefore = snapshot();
    EXPECT_EQ((hal::StorageApiQuor::IdSet{std::string(kApiController) + ",A:0",
                                          std::string(kApiController) + ",Port:1"}),
              linksBefore);
    EXPECT_EQ("ATTR_VALUE_RAID_10", valuesBefore[0]);
    EXPECT_EQ("ATTR_VALUE_STATUS_OK", valuesBefore[1]);

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "the controller" : "the whole tree");
        if (pass == 0)
            api->reenumerate(kApiController);
        else
            api->reenumerateAll();
        EXPECT_EQ(linksBefore, api->getAssociates(pd));
        for (const std::string& id : api->getAssociates(pd))
            EXPECT_TRUE(api->deviceExists(id)) << id;
        EXPECT_EQ(valuesBefore, snapshot());
    }
}

// Each drive below the controller finds its port among the discovered ports:
// exactly one port is linked with it, and it is the port the drive names.
TEST_F(StorageApiMachine, EachDriveFindsItsOwnDiscoveredPort) {
    const auto ports = api->getChildren(kApiController, "ATTR_VALUE_TYPE_PORT");
    ASSERT_EQ(3u, ports.size()) << apiList(ports);
    for (const std::string& drive :
         api->getChildren(kApiController, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
        SCOPED_TRACE(drive);
        std::vector<std::string> linked;
        for (const std::string& id : api->getAssociates(drive))
            if (ports.count(id) != 0)
                linked.push_back(id);
        ASSERT_EQ(1u, linked.size()) << apiList(api->getAssociates(drive));
        EXPECT_EQ(api->getAttribute(drive, api->PhysicalDriveAttrPort),
                  api->getAttribute(linked[0], api->PortAttrName));
    }
}

// The storage re-enumeration of the controller in each of its scopes, after
// a drive in the internal cage was pulled: the full scope reads the drive
// again and shows it failed (the controller still reports it), the logical
// side leaves it as it was, and the physical side, whose enclosure discovery
// no longer finds it, drops it.
TEST_F(StorageApiMachine, ReenumerationScopesReachOnlyTheirSideOfTheController) {
    // The machine without drive 7 (bay 1I:1:6).
    nlohmann::json pulled;
    std::ifstream(machine) >> pulled;
    nlohmann::json& devices = pulled["adapters"][0]["devices"];
    devices.erase(devices.begin() + 7);
    const std::string pulledFile = (folder / "pulled.json").string();
    std::ofstream(pulledFile) << pulled.dump(2);
    const std::string drive = std::string(kApiController) + ",PD:7.0";

    const struct {
        const char* scope;
        const char* state;
    } rows[] = {
        {nullptr, "ATTR_VALUE_STATUS_FAILED"},
        {"ATTR_VALUE_REENUMERATE_TYPE_ALL", "ATTR_VALUE_STATUS_FAILED"},
        {"ATTR_VALUE_REENUMERATE_TYPE_LOGICAL", "ATTR_VALUE_STATUS_OK"},
        {"ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL", "gone"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.scope == nullptr ? "(default)" : row.scope);
        sim::Machine::load(machine);
        CommandCache::ResetForTesting();
        api->reenumerateAll();
        ASSERT_EQ("ATTR_VALUE_STATUS_OK", api->getAttribute(drive, "ATTR_NAME_STATUS"));
        const std::size_t arrays = api->getChildren(kApiController, "ATTR_VALUE_TYPE_ARRAY").size();

        EXPECT_TRUE(reenumerateOn(pulledFile, row.scope));
        EXPECT_EQ(row.state, api->deviceExists(drive) ? api->getAttribute(drive, "ATTR_NAME_STATUS")
                                                      : std::string("gone"));
        // Nothing of the logical side went missing either way.
        EXPECT_EQ(arrays, api->getChildren(kApiController, "ATTR_VALUE_TYPE_ARRAY").size());
    }
}

// A drive below the controller is flashed through it only where its port
// lets the controller manage it: not through a port in HBA mode, and an
// unassigned drive not through a port in mixed mode either. The controller
// reports mixed-mode support, so that discovery publishes each port's mode
// from its port record and finds a drive's port by the connection numbers
// the drive's identify record lists: Port:1 (1I, connection 1) is the second
// internal record and holds the data drive PD:0.0, Port:2 (1E, connection 2)
// the first external one and holds the data drive PD:4.0 and the unassigned
// drive PD:9.0.
TEST_F(StorageApiMachine, ADriveIsFlashedThroughTheControllerOnlyWhereItsPortAllows) {
    constexpr std::size_t kPort1Mode = 708 + 32 * 1 + 9;
    constexpr std::size_t kPort2Mode = 964 + 9;
    const char* const modes[] = {"ATTR_VALUE_PORT_MODE_RAVELIN", "ATTR_VALUE_PORT_MODE_HBA",
                                 "ATTR_VALUE_PORT_MODE_MIXED"};
    const struct {
        int port1, port2; // 0 RAID, 1 HBA, 2 mixed
        bool data1, data2, unassigned2;
    } rows[] = {
        {0, 0, true, true, true},
        {1, 0, false, true, true},
        {0, 2, true, true, false},
        {2, 1, true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(modes[row.port1]) + " / " + modes[row.port2]);
        nlohmann::json file;
        std::ifstream(machine) >> file;
        nlohmann::json& controller = file["adapters"][0]["controller"];
        for (nlohmann::json& field : controller["identify"]["fields"])
            if (field["at"] == 286)
                field["u32"] = field["u32"].get<std::uint32_t>() | 0x1000u;
        for (nlohmann::json& device : file["adapters"][0]["devices"]) {
            nlohmann::json& identify = device["identifyPhysical"];
            if (identify.contains("bay"))
                identify["fields"].push_back(
                    {{"at", 1947},
                     {"hex", identify["connector"] == "1I" ? "01FFFFFF" : "02FFFFFF"}});
        }
        for (nlohmann::json& entry : controller["bmic"])
            if (entry["opcode"] == 0x66) {
                entry["fields"].push_back({{"at", kPort1Mode}, {"u8", row.port1}});
                entry["fields"].push_back({{"at", kPort2Mode}, {"u8", row.port2}});
            }
        const std::string modesFile = (folder / "port-modes.json").string();
        std::ofstream(modesFile) << file.dump(2);
        sim::Machine::load(modesFile);
        CommandCache::ResetForTesting();
        api->reenumerateAll();
        ApiMachineRoot tree;
        hal::DeviceTreeBuilder(api).build(tree);

        EXPECT_EQ(modes[row.port1],
                  api->getAttribute(std::string(kApiController) + ",Port:1", api->PortAttrMode));
        EXPECT_EQ(modes[row.port2],
                  api->getAttribute(std::string(kApiController) + ",Port:2", api->PortAttrMode));
        const struct {
            const char* drive;
            bool expected;
        } drives[] = {{",PD:0.0", row.data1}, {",PD:4.0", row.data2}, {",PD:9.0", row.unassigned2}};
        for (const auto& d : drives) {
            const hal::FlashDevice::Disk* disk = findDisk(&tree, d.drive);
            ASSERT_NE(nullptr, disk) << d.drive;
            EXPECT_EQ(d.expected, disk->canFlashThroughController(hal::FlashDeviceBase::Deferred))
                << d.drive;
        }
    }
}

// The same scopes after the controller lost its RAID 5 logical drive (LD 2,
// the only one of array A:1, over drives 4 to 6): the full scope drops the
// logical drive and its array and reads the drives again as unassigned. The
// logical side rediscovers the arrays without dropping any from below the
// controller: A:1, no longer reported, stays, but its logical drive is gone,
// and the drives, not read again, keep their roles. The physical side reads
// the drives again and leaves the logical side as it was.
TEST_F(StorageApiMachine, ReenumerationScopesAfterALogicalDriveWasDeleted) {
    nlohmann::json deleted;
    std::ifstream(machine) >> deleted;
    nlohmann::json& logical = deleted["adapters"][0]["logicalDevices"];
    ASSERT_EQ(2, logical[2]["lun"].get<int>());
    logical.erase(logical.begin() + 2);
    const std::string deletedFile = (folder / "deleted.json").string();
    std::ofstream(deletedFile) << deleted.dump(2);
    const std::string ld = std::string(kApiController) + ",LD:2";
    const std::string array = std::string(kApiController) + ",A:1";
    const std::string member = std::string(kApiController) + ",PD:4.0";

    const char* const data = "ATTR_VALUE_DRIVE_TYPE_DATA";
    const char* const unassigned = "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED";
    const struct {
        const char* scope;
        bool ldKept;
        bool arrayKept;
        std::size_t logicalDrives;
        const char* memberType;
    } rows[] = {
        {nullptr, false, false, 2, unassigned},
        {"ATTR_VALUE_REENUMERATE_TYPE_ALL", false, false, 2, unassigned},
        {"ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL", true, true, 3, unassigned},
        {"ATTR_VALUE_REENUMERATE_TYPE_LOGICAL", false, true, 2, data},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.scope == nullptr ? "(default)" : row.scope);
        sim::Machine::load(machine);
        CommandCache::ResetForTesting();
        api->reenumerateAll();
        ASSERT_TRUE(api->deviceExists(ld));
        ASSERT_TRUE(api->deviceExists(array));
        ASSERT_EQ(data, api->getAttribute(member, api->PhysicalDriveAttrType));

        EXPECT_TRUE(reenumerateOn(deletedFile, row.scope));
        EXPECT_EQ(row.ldKept, api->deviceExists(ld));
        EXPECT_EQ(row.arrayKept, api->deviceExists(array));
        EXPECT_EQ(row.logicalDrives,
                  api->getChildren(kApiController, "ATTR_VALUE_TYPE_LOGICAL_DRIVE").size());
        EXPECT_EQ(row.memberType, api->getAttribute(member, api->PhysicalDriveAttrType));
    }
    // The array the logical side (the last row) kept goes with the next full
    // scope.
    ASSERT_TRUE(api->deviceExists(array));
    EXPECT_TRUE(reenumerateOn(deletedFile, nullptr));
    EXPECT_FALSE(api->deviceExists(array));
    EXPECT_EQ(unassigned, api->getAttribute(member, api->PhysicalDriveAttrType));
}

// The device call the test holds: the first one of another thread.
struct MachineHold : heldflash::FlashHold {
    TestGate entered{std::chrono::seconds(60)};
    TestGate release{std::chrono::seconds(60)};
    void onEntered() override { entered.open(); }
    void awaitRelease() override { release.wait(); }
    void awaitEntered() override { entered.wait(); }
};

// One operation object serves every drive of a class. While one thread's
// request waits at its drive, another thread's request to a second drive of
// that class waits for the library holding its own argument: both answer
// with their own drive's data.
TEST_F(StorageApiMachine, TwoThreadsAskingTwoDrivesOfOneClassEachGetTheirOwnAnswer) {
    const std::string first = driveId(",PD:0.0");
    const std::string second = driveId(",PD:1.0");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const auto serialOf = [this](const std::string& drive, Bytes& page) {
        page.assign(64, 0);
        return api->SCSI_InquiryVPD(drive, 0x80, page.data(), page.size());
    };
    Bytes firstAlone;
    Bytes secondAlone;
    ASSERT_TRUE(serialOf(first, firstAlone));
    ASSERT_TRUE(serialOf(second, secondAlone));
    ASSERT_NE(firstAlone, secondAlone);

    MachineHold hold;
    bool waited = false;
    bool firstAnswered = false;
    bool secondAnswered = false;
    Bytes firstPage;
    Bytes secondPage;
    {
        heldflash::HeldDeviceIo io(hold, heldflash::firstCall(),
                                   heldflash::HeldDeviceIo::AfterRelease::Answer);
        std::thread one([&]() { firstAnswered = serialOf(first, firstPage); });
        const bool entered = hold.entered.wait();
        std::thread other([&]() { secondAnswered = serialOf(second, secondPage); });
        waited = entered && heldflash::untilWaitedFor(*Core::GetReenumerateMutex());
        hold.release.open();
        one.join();
        other.join();
    }
    EXPECT_TRUE(waited) << "the second request never waited behind the first";
    EXPECT_TRUE(firstAnswered);
    EXPECT_TRUE(secondAnswered);
    EXPECT_EQ(firstAlone, firstPage);
    EXPECT_EQ(secondAlone, secondPage);
}

// While a thread that the flash pool let go has not ended, a request could
// wait behind it: a drive's firmware revision that is no longer cached is
// answered from what was last read, or read back after a flash, without a
// request. Once no such thread is left, a miss asks the drive again.
TEST_F(StorageApiMachine, WhileAThreadLetGoRunsAttributesAreAnsweredFromWhatWasLastKnown) {
    const std::string sas = driveId(",PD:0.0");
    ASSERT_FALSE(sas.empty());
    const std::string firmware = api->PhysicalDriveAttrFirmware;
    ASSERT_EQ("QJD1", api->getAttribute(sas, firmware));
    // Emptied as a flash's re-enumeration empties it.
    api->refresh(sas);

    MachineHold hold;
    heldflash::HeldDeviceIo io(hold);
    std::uint32_t callsBefore = 0;
    {
        heldflash::LetGoThread letGo([](heldflash::LetGoThread& self) { self.held(); });
        letGo.letGo();
        callsBefore = io.armingThreadCalls();
        EXPECT_EQ("QJD1", api->getAttribute(sas, firmware));
        api->keepReadBackFirmware(sas, "QJD9");
        EXPECT_EQ("QJD9", api->getAttribute(sas, firmware));
        EXPECT_EQ(callsBefore, io.armingThreadCalls());
    }
    api->refresh(sas);
    callsBefore = io.armingThreadCalls();
    EXPECT_EQ("QJD1", api->getAttribute(sas, firmware));
    EXPECT_LT(callsBefore, io.armingThreadCalls());
}

} // namespace
