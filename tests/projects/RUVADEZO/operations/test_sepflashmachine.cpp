// The single-SEP flash on the SEPs of flash-sep.json, as the storage API's
// SEP request performs it (buffer arguments, RESET_SEP false unless a test
// asks for the reset): the commands each SEP gets, the waits after a reset,
// and what the saved machine shows afterwards. Native build only.
#if defined(CP_OPERATIONS_SIM)

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/DeviceIo.h"
#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/commandstatus.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/sepflashsupport.h"
#include "projects/RUVADEZO/operations/sepflashthreadable.h"
#include "projects/RUVADEZO/operations/writeflashsepfirmware.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/SYSMOD/core/deviceaddress.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "projects/ZIVOZUDIZO/schema/arraycontroller.h"
#include "projects/ZIVOZUDIZO/schema/hostbusadapter.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"

namespace {

namespace SepMachineQM = Interface::QUORMod;
namespace SepMachineAC = Interface::ZivozudIzo::ArrayController;
namespace SepMachineHB = Interface::ZivozudIzo::HostBusAdapter;
namespace SepMachineSP = Interface::ZivozudIzo::SEP;
namespace SepMachineSA = Interface::RuvadEzo::SEP;
using SepMachineDevice = Common::shared_ptr<Core::Device>;
using SepMachineArgs = std::vector<std::pair<std::string, std::string>>;

constexpr const char kSepMachineWarning[] =
    "WARNING: Device did not answer ping after 375 seconds!";

std::string SepMachineAddress(const std::string& path, const std::string& protocol,
                              const std::string& target, const std::string& kind) {
    using namespace Interface::SysMod;
    DeviceAddressLines lines;
    lines[kLineNodePath] = path;
    lines[kLineProtocol] = protocol;
    lines[kLineProtocolAddress] = target;
    lines[kLineDeviceKind] = kind;
    lines[kLineParentProtocolAddress] = target;
    return JoinAddress(lines);
}

void SepMachineSet(Core::Device& device, const char* name, const std::string& value) {
    Core::AttributeSubscriber::SetStringAttribute(device, name, value);
}

// Every request the adapters get: the CDB of each CISS pass-through and the
// control code of each miniport request.
class SepFlashIo : public platform::DeviceIo {
public:
    SepFlashIo() : previous(platform::setDeviceIo(this)) {}
    ~SepFlashIo() override { platform::setDeviceIo(previous); }

    platform::DeviceHandle createFileA(const std::string& path, std::uint32_t access,
                                       std::uint32_t share, std::uint32_t disposition,
                                       std::uint32_t flags, std::uint32_t& lastError) override {
        return platform::systemDeviceIo().createFileA(path, access, share, disposition, flags,
                                                      lastError);
    }
    bool deviceIoControl(platform::DeviceHandle handle, std::uint32_t code, void* in,
                         std::uint32_t inLength, void* out, std::uint32_t outLength,
                         std::uint32_t& returned, std::uint32_t& lastError) override {
        {
            std::lock_guard<std::mutex> hold(mutex);
            using Interface::SysMod::CISS_PASS_THROUGH;
            using Interface::SysMod::SRB_IO_CONTROL;
            if (in != nullptr && inLength >= sizeof(SRB_IO_CONTROL)) {
                SRB_IO_CONTROL header;
                std::memcpy(&header, in, sizeof header);
                controlCodes.push_back(header.ControlCode);
            }
            if (in != nullptr && inLength >= sizeof(CISS_PASS_THROUGH)) {
                CISS_PASS_THROUGH pt;
                std::memcpy(&pt, in, sizeof pt);
                if (std::memcmp(pt.Header.Signature, Interface::SysMod::kCissSignature, 7) == 0)
                    cdbs.emplace_back(pt.Cdb, pt.Cdb + pt.CdbLength);
            }
        }
        return platform::systemDeviceIo().deviceIoControl(handle, code, in, inLength, out,
                                                          outLength, returned, lastError);
    }
    bool closeHandle(platform::DeviceHandle handle) override {
        return platform::systemDeviceIo().closeHandle(handle);
    }

    // The WRITE BUFFER CDBs, in order.
    std::vector<std::vector<std::uint8_t>> WriteBuffers() const {
        std::vector<std::vector<std::uint8_t>> found;
        for (const auto& cdb : cdbs)
            if (!cdb.empty() && cdb[0] == 0x3B)
                found.push_back(cdb);
        return found;
    }
    // The controller commands written (CDB 0x27), by their opcode.
    std::vector<int> ControllerWrites() const {
        std::vector<int> found;
        for (const auto& cdb : cdbs)
            if (cdb.size() > 6 && cdb[0] == 0x27)
                found.push_back(cdb[6]);
        return found;
    }
    int CountControlCode(std::uint32_t code) const {
        int n = 0;
        for (std::uint32_t c : controlCodes)
            n += c == code ? 1 : 0;
        return n;
    }

    std::vector<std::vector<std::uint8_t>> cdbs;
    std::vector<std::uint32_t> controlCodes;

private:
    std::mutex mutex;
    platform::DeviceIo* previous;
};

class SepFlashMachine : public ::testing::Test {
protected:
    void SetUp() override {
        // The status name of the download the simulated SEP refuses (ASCQ
        // 0), as the library's start names every ASCQ of it. A row of its
        // own: the registration test expects to start the library itself.
        static const bool registered = [] {
            SCSIStatus::RegisterStatusName(SCSIStatus::AnyCommandStatus, 0x02, 0x05, 0x2C, 0x00,
                                           SepMachineQM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
            return true;
        }();
        (void)registered;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder =
            std::filesystem::temp_directory_path() / ("flash-sep-" + std::string(info->name()) +
                                                      "-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder);
        path = folder / "machine.json";
        Fresh();
        controllerAddress =
            SepMachineAddress("\\\\.\\Scsi0:", "0", "CISS:0000000000000000", "ARRAY_CONTROLLER");
        controller = Common::shared_ptr<Schema::ArrayController>(
            new Schema::ArrayController(controllerAddress, 32, 128, "K"));
        SepMachineSet(*controller, SepMachineQM::ATTR_NAME_TYPE,
                      SepMachineAC::ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        root->AddDevice(controller);
        hba =
            Common::shared_ptr<Schema::HostBusAdapter>(new Schema::HostBusAdapter("\\\\.\\Scsi1:"));
        SepMachineSet(*hba, SepMachineQM::ATTR_NAME_TYPE, SepMachineHB::ATTR_VALUE_TYPE_HBA);
        SepMachineSet(*hba, SepMachineHB::ATTR_NAME_ADAPTER_TYPE,
                      SepMachineHB::ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA);
        root->AddDevice(hba);
    }
    void TearDown() override {
        CommandCache::ResetForTesting();
        sim::Machine::unload();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    void Reload() {
        sim::Machine::load(path.string());
        CommandCache::ResetForTesting();
    }
    // The fixture, changed first by `edit` when given.
    void Fresh(const std::function<void(nlohmann::json&)>& edit = nullptr) {
        nlohmann::json j;
        std::ifstream(std::string(CP_TEST_FIXTURES) + "/machines/flash-sep.json") >> j;
        if (edit)
            edit(j);
        std::ofstream(path) << j.dump(2);
        Reload();
    }
    nlohmann::json Saved() {
        sim::Machine::instance().save();
        nlohmann::json j;
        std::ifstream(path) >> j;
        return j;
    }
    nlohmann::json& CissSep(nlohmann::json& j, int index) {
        return j["adapters"][0]["devices"][index];
    }

    // The SEP behind the controller with that device number, as discovery
    // places it.
    SepMachineDevice ControllerSep(std::uint16_t number, const char* product,
                                   const char* revision) {
        Interface::SysMod::AddressMap addresses(controllerAddress);
        for (auto it = addresses.Begin(6); it != addresses.End(6); ++it) {
            if (Schema::SEP(*it, false, "").GetDeviceNumber() != number)
                continue;
            SepMachineDevice sep(new Schema::SEP(*it, false, ""));
            Describe(*sep, product, revision, "SEP-" + std::to_string(number));
            controller->AddDevice(sep);
            CommandCache::ResetForTesting();
            return sep;
        }
        ADD_FAILURE() << "no SEP " << number;
        return SepMachineDevice();
    }
    SepMachineDevice HbaSep(const char* sas, const char* product, const char* revision) {
        SepMachineDevice sep(new Schema::SEP(
            SepMachineAddress("\\\\.\\Scsi1:", "3", std::string("CSMI:0:") + sas, "SEP"), true,
            sas));
        Describe(*sep, product, revision, std::string("SEP-") + sas);
        hba->AddDevice(sep);
        return sep;
    }
    static void Describe(Core::Device& sep, const char* product, const char* revision,
                         const std::string& uniqueId) {
        SepMachineSet(sep, SepMachineQM::ATTR_NAME_TYPE, SepMachineSP::ATTR_VALUE_TYPE_SEP);
        SepMachineSet(sep, SepMachineSP::ATTR_NAME_PRODUCT_ID, product);
        SepMachineSet(sep, SepMachineSP::ATTR_NAME_FIRMWARE_REVISION, revision);
        SepMachineSet(sep, SepMachineQM::ATTR_NAME_UNIQUE_ID, uniqueId);
    }

    // The storage API's SEP request: the image in memory, RESET_SEP false
    // unless `args` say otherwise.
    Core::OperationReturn Flash(const SepMachineDevice& sep, std::uint32_t size,
                                const SepMachineArgs& args = SepMachineArgs(),
                                bool withBuffer = true) {
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::WriteFlashSEPFirmware>().Create();
        image.assign(size, 0x5A);
        const auto add = [&](const std::string& name, const std::string& value) {
            op->AddArgument(Core::DeviceOperation::ACTION_VALUE, name, Core::AttributeValue(value));
        };
        if (withBuffer) {
            add(SepMachineSA::ATTR_NAME_BUFFER_ADDRESS,
                std::to_string(reinterpret_cast<std::uintptr_t>(image.data())));
            add(SepMachineSA::ATTR_NAME_BUFFER_SIZE, std::to_string(size));
            // The request names the SEP and a serial flash; a SEP's own
            // flash reads neither.
            add(SepMachineQM::ATTR_NAME_UNIQUE_ID, sep->GetUniqueId());
            add(SepMachineSA::ATTR_NAME_FLASH_TYPE, SepMachineSA::ATTR_VALUE_FLASH_TYPE_SERIAL);
        }
        bool resetGiven = false;
        for (const auto& a : args) {
            add(a.first, a.second);
            resetGiven = resetGiven || a.first == SepMachineSA::ATTR_NAME_RESET_SEP;
        }
        if (!resetGiven)
            add(SepMachineSA::ATTR_NAME_RESET_SEP, SepMachineSA::ATTR_VALUE_RESET_SEP_FALSE);
        return sep->PerformOperation(op);
    }
    static SepMachineArgs WithReset() {
        return {{SepMachineSA::ATTR_NAME_RESET_SEP, SepMachineSA::ATTR_VALUE_RESET_SEP_TRUE}};
    }
    static std::vector<std::uint32_t> Waits(std::size_t count) {
        return std::vector<std::uint32_t>(count, 15000);
    }
    // The sleeps apart from the 50 ms pauses between download pieces.
    static std::vector<std::uint32_t> LongSleeps() {
        std::vector<std::uint32_t> found;
        for (std::uint32_t ms : CommandLayerTest::RecordedSleeps::waits())
            if (ms != 50)
                found.push_back(ms);
        return found;
    }

    std::filesystem::path folder, path;
    std::string controllerAddress;
    SepMachineDevice root = Schema::ModRoot::Create();
    Common::shared_ptr<Schema::ArrayController> controller;
    Common::shared_ptr<Schema::HostBusAdapter> hba;
    std::vector<std::uint8_t> image;
    CommandLayerTest::RecordedSleeps sleeps;
};

std::string SepMachineStatus(const Core::OperationReturn& result) {
    return result.GetAttribute(SepMachineQM::ATTR_NAME_STATUS);
}

// Offset and length of a WRITE BUFFER CDB.
std::pair<std::uint32_t, std::uint32_t> SepMachinePiece(const std::vector<std::uint8_t>& cdb) {
    return {std::uint32_t(cdb[3]) << 16 | std::uint32_t(cdb[4]) << 8 | cdb[5],
            std::uint32_t(cdb[6]) << 16 | std::uint32_t(cdb[7]) << 8 | cdb[8]};
}

TEST_F(SepFlashMachine, EachModeAsTheStorageRequestSendsIt) {
    // Mode 7: current at once, in pieces of 4096 between the pause and the
    // resume.
    {
        SepFlashIo io;
        SepMachineDevice sep = ControllerSep(8, "VELD-MOD-4SFF   ", "1.00");
        const Core::OperationReturn result = Flash(sep, 10000);
        EXPECT_EQ(SepMachineStatus(result), SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_EQ(result.GetAttribute(SepMachineQM::ATTR_NAME_UNIQUE_ID), sep->GetUniqueId());
        const auto writes = io.WriteBuffers();
        ASSERT_EQ(writes.size(), 3u);
        for (const auto& cdb : writes)
            EXPECT_EQ(cdb[1], 0x07);
        EXPECT_EQ(SepMachinePiece(writes[0]), std::make_pair(0u, 4096u));
        EXPECT_EQ(SepMachinePiece(writes[2]), std::make_pair(8192u, 1808u));
        EXPECT_EQ(io.ControllerWrites(), (std::vector<int>{0x98, 0x99}));
        EXPECT_EQ(Saved()["adapters"][0]["devices"][0]["inquiry"]["revision"], "1.10");
    }
    // Mode 0x0E: pieces of the product's size; the image waits for the
    // restart.
    {
        SepFlashIo io;
        SepMachineDevice sep = ControllerSep(9, "VELD-MOD-6SFF   ", "1.00");
        EXPECT_EQ(SepMachineStatus(Flash(sep, 10000)), SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        const auto writes = io.WriteBuffers();
        ASSERT_EQ(writes.size(), 3u);
        EXPECT_EQ(writes[1][1], 0x0E);
        EXPECT_EQ(SepMachinePiece(writes[1]), std::make_pair(4096u, 4096u));
        const nlohmann::json saved = Saved()["adapters"][0]["devices"][1];
        EXPECT_EQ(saved["inquiry"]["revision"], "1.00");
        EXPECT_EQ(saved["download"]["pending"], true);
    }
    // The product of the small pieces: 256 bytes each.
    Fresh([this](nlohmann::json& j) { CissSep(j, 1)["inquiry"]["product"] = "VELD-TWR-8LFF"; });
    {
        SepFlashIo io;
        SepMachineDevice sep = ControllerSep(9, "VELD-TWR-8LFF   ", "1.00");
        EXPECT_EQ(SepMachineStatus(Flash(sep, 10000)), SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        const auto writes = io.WriteBuffers();
        ASSERT_EQ(writes.size(), 40u);
        EXPECT_EQ(SepMachinePiece(writes[38]), std::make_pair(38u * 256, 256u));
        EXPECT_EQ(SepMachinePiece(writes[39]), std::make_pair(39u * 256, 16u));
        sep->RemoveAttribute(SepMachineQM::ATTR_NAME_TYPE);
    }
    // Mode 0xEF without the reset: pending, saved, current after a restart;
    // no wait.
    {
        SepFlashIo io;
        SepMachineDevice sep = ControllerSep(10, "BRUNA-JB-24SFF  ", "2.00");
        EXPECT_EQ(SepMachineStatus(Flash(sep, 10000)), SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        for (const auto& cdb : io.WriteBuffers())
            EXPECT_EQ(cdb[1], 0x0E);
        EXPECT_TRUE(LongSleeps().empty());
        nlohmann::json saved = Saved()["adapters"][0]["devices"][2];
        EXPECT_EQ(saved["inquiry"]["revision"], "2.00");
        EXPECT_EQ(saved["download"]["pending"], true);
        Reload();
        sim::Machine::instance().restart();
        saved = Saved()["adapters"][0]["devices"][2];
        EXPECT_EQ(saved["inquiry"]["revision"], "2.10");
        EXPECT_EQ(saved["download"]["pending"], false);
    }
}

TEST_F(SepFlashMachine, ResetSepIsWaitedForUntilItAnswersAgain) {
    // Away from the next two device reports: found at the third round.
    SepMachineDevice sep = ControllerSep(10, "BRUNA-JB-24SFF  ", "2.00");
    {
        SepFlashIo io;
        const Core::OperationReturn result = Flash(sep, 10000, WithReset());
        EXPECT_EQ(SepMachineStatus(result), SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_EQ(result.GetAttribute(SepMachineQM::ATTR_NAME_UNIQUE_ID), sep->GetUniqueId());
        const auto writes = io.WriteBuffers();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back()[1], 0x0F);
        EXPECT_EQ(LongSleeps(), Waits(4));
        EXPECT_EQ(io.ControllerWrites().back(), 0x99);
        EXPECT_EQ(Saved()["adapters"][0]["devices"][2]["inquiry"]["revision"], "2.10");
    }
    // The same with the controller's answers cached: each look asks the
    // controller again, so a report that missed the SEP is not kept.
    Fresh();
    CommandCache::SetEnabled(true);
    CommandCache::SetDeviceCachingDefault(true);
    CommandCache::AddDevice(controllerAddress);
    {
        CommandLayerTest::RecordedSleeps fresh;
        EXPECT_EQ(SepMachineStatus(Flash(sep, 10000, WithReset())),
                  SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_EQ(LongSleeps(), Waits(4));
    }
    // Never back: 25 rounds, the warning, and the result stands.
    Fresh([this](nlohmann::json& j) { CissSep(j, 2)["download"]["awayAfterReset"] = 40; });
    {
        CommandLayerTest::RecordedSleeps fresh;
        CommandLayerTest::CapturedLog log;
        EXPECT_EQ(SepMachineStatus(Flash(sep, 10000, WithReset())),
                  SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_EQ(LongSleeps(), Waits(26));
        EXPECT_EQ(log.Count(kSepMachineWarning), 1);
    }
    // Back at once: the first look finds it.
    Fresh([this](nlohmann::json& j) { CissSep(j, 2)["download"]["awayAfterReset"] = 0; });
    {
        CommandLayerTest::RecordedSleeps fresh;
        EXPECT_TRUE(Flash(sep, 10000, WithReset()).IsSuccess());
        EXPECT_EQ(LongSleeps(), Waits(2));
    }
}

TEST_F(SepFlashMachine, FlashErrorStillResetsAndKeepsTheError) {
    Fresh([this](nlohmann::json& j) { CissSep(j, 2)["faults"]["rejectDownload"] = true; });
    SepMachineDevice sep = ControllerSep(10, "BRUNA-JB-24SFF  ", "2.00");
    SepFlashIo io;
    const Core::OperationReturn result = Flash(sep, 10000, WithReset());
    EXPECT_EQ(SepMachineStatus(result), SepMachineQM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
    EXPECT_EQ(result.GetAttribute(SepMachineQM::ATTR_NAME_ADDITIONAL_STATUS), "0");
    EXPECT_EQ(result.GetAttribute(SepMachineQM::ATTR_NAME_UNIQUE_ID), sep->GetUniqueId());
    const auto writes = io.WriteBuffers();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1][1], 0x0F);
    // Waited for, found by its WWID at the first look; the pause is undone.
    EXPECT_EQ(LongSleeps(), Waits(2));
    EXPECT_EQ(io.ControllerWrites(), (std::vector<int>{0x98, 0x99}));
}

TEST_F(SepFlashMachine, RediscoveryOfTheProductWhoseWwidMoves) {
    struct Row {
        int index;
        std::uint16_t number;
        const char* revision;
        bool found;
    };
    const Row rows[] = {
        {3, 11, "1.42", true},  // up to 1.42 it comes back 8 higher
        {4, 12, "1.50", true},  // above it, 8 lower
        {3, 11, "1.43", false}, // the rule of the other range misses it
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.revision) + " on SEP " + std::to_string(row.number));
        Fresh([&](nlohmann::json& j) {
            CissSep(j, row.index)["inquiry"]["revision"] = row.revision;
        });
        CommandLayerTest::RecordedSleeps fresh;
        SepMachineDevice sep = ControllerSep(row.number, "VARDE-EXP-48P   ", row.revision);
        EXPECT_TRUE(Flash(sep, 10000, WithReset()).IsSuccess());
        EXPECT_EQ(LongSleeps(), Waits(row.found ? 2 : 26));
        sep->RemoveAttribute(SepMachineQM::ATTR_NAME_TYPE);
    }
}

TEST_F(SepFlashMachine, IdentityLabelsAndTheActivePath) {
    SepMachineSet(*controller, SepMachineAC::ATTR_NAME_MULTI_PATH_SUPPORTED,
                  SepMachineAC::ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
    SepMachineDevice own = ControllerSep(9, "VELD-MOD-6SFF   ", "1.00");
    Operations::ModeEFSEPFlashThreadable ownJob(own, "VELD-MOD-6SFF   ", nullptr, 0, true);
    EXPECT_EQ(ownJob.GetLocationLabel(), "1I:2");
    EXPECT_EQ(ownJob.GetIdentity().wwid, "5000C7A1000000B1");

    Operations::SEPIdentity activeOnly;
    activeOnly.activePathPort = "2I";
    activeOnly.activePathBox = 3;
    EXPECT_EQ(Operations::FormatSEPLocationLabel(activeOnly), "2I:3");

    // Two paths, the second active: found again by that path although its
    // WWID changed.
    SepMachineDevice dual = ControllerSep(13, "SOLT-BLD-2SFF   ", "1.00");
    {
        Operations::ModeEFSEPFlashThreadable job(dual, "SOLT-BLD-2SFF   ", nullptr, 0, true);
        EXPECT_EQ(job.GetIdentity().activePathPort, "2E");
        EXPECT_EQ(job.GetIdentity().activePathBox, 5);
        CommandLayerTest::RecordedSleeps fresh;
        EXPECT_TRUE(Flash(dual, 10000, WithReset()).IsSuccess());
        EXPECT_EQ(LongSleeps(), Waits(2));
        EXPECT_EQ(Saved()["adapters"][0]["devices"][5]["wwid"], "5000C7A1000000F9");
    }
    // An active-path index beyond the eight paths is no active path.
    Fresh([this](nlohmann::json& j) { CissSep(j, 5)["identifyPhysical"]["fields"][1]["u8"] = 9; });
    Operations::ModeEFSEPFlashThreadable job(dual, "SOLT-BLD-2SFF   ", nullptr, 0, true);
    EXPECT_EQ(job.GetIdentity().activePathPort, "");
    EXPECT_EQ(job.GetIdentity().activePathBox, 0);
    EXPECT_EQ(job.GetLocationLabel(), "1E:4");

    // The enclosure flash's record finds the SEP by its WWID.
    Operations::SEPLocation location(own);
    EXPECT_TRUE(location.behindArrayController);
    EXPECT_TRUE(location.Rediscover());
    Operations::SEPLocation onHba(HbaSep("5000C7A1000000B7", "VELD-MOD-4SFF   ", "1.00"));
    EXPECT_FALSE(onHba.behindArrayController);
    EXPECT_FALSE(onHba.Rediscover());
}

TEST_F(SepFlashMachine, SepsOnACsmiAdapter) {
    // No controller pause; the activity of the adapter is paused twice
    // around a mode-7 download, once by the procedure, once by the job.
    SepMachineDevice sep = HbaSep("5000C7A1000000B7", "VELD-MOD-4SFF   ", "1.00");
    {
        SepFlashIo io;
        EXPECT_EQ(SepMachineStatus(Flash(sep, 10000)), SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_TRUE(io.ControllerWrites().empty());
        EXPECT_EQ(io.CountControlCode(Interface::SysMod::kCsmiActivityOn), 2);
        EXPECT_EQ(io.CountControlCode(Interface::SysMod::kCsmiActivityOff), 2);
        EXPECT_EQ(Saved()["adapters"][1]["devices"][0]["inquiry"]["revision"], "1.10");
    }
    // A mode-0xEF SEP there whose download and reset go through is not
    // waited for; one with a flash error is, and no look can reach it.
    SepMachineDevice resettable = HbaSep("5000C7A1000000B8", "BRUNA-JB-24SFF  ", "2.00");
    {
        CommandLayerTest::RecordedSleeps fresh;
        EXPECT_TRUE(Flash(resettable, 10000, WithReset()).IsSuccess());
        EXPECT_TRUE(LongSleeps().empty());
        EXPECT_EQ(Saved()["adapters"][1]["devices"][1]["inquiry"]["revision"], "2.10");
    }
    Fresh([](nlohmann::json& j) {
        j["adapters"][1]["devices"][1]["faults"]["rejectDownload"] = true;
    });
    {
        CommandLayerTest::RecordedSleeps fresh;
        CommandLayerTest::CapturedLog log;
        EXPECT_EQ(SepMachineStatus(Flash(resettable, 10000, WithReset())),
                  SepMachineQM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
        EXPECT_EQ(LongSleeps(), Waits(26));
        EXPECT_EQ(log.Count(kSepMachineWarning), 1);
    }
}

TEST_F(SepFlashMachine, RefusalsSendNothingAndThePauseIsAlwaysUndone) {
    Operations::SetCapabilityMask(Operations::CapabilityMask::ANY_SEP_FLASH, false);
    SepMachineDevice sep = ControllerSep(8, "VELD-MOD-4SFF   ", "1.00");
    struct Row {
        const char* what;
        const char* product;
        const char* revision;
        SepMachineArgs args;
        bool withBuffer;
        std::uint32_t size;
        const char* status;
        const char* name; // the argument or the failure reason
    };
    const std::string huge = std::to_string(0x1000000);
    const Row rows[] = {
        {"not in the table",
         "NO-SUCH-ENCL    ",
         "1.00",
         {},
         true,
         10000,
         SepMachineQM::ATTR_VALUE_STATUS_FAILED,
         SepMachineQM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE},
        {"below its minimum",
         "BRUNA-JB-24SFF  ",
         "1.01",
         {},
         true,
         10000,
         SepMachineQM::ATTR_VALUE_STATUS_FAILED,
         SepMachineQM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION},
        {"no image",
         "VELD-MOD-4SFF   ",
         "1.00",
         {},
         false,
         0,
         SepMachineQM::ATTR_VALUE_STATUS_ARGUMENT_MISSING,
         SepMachineSA::ATTR_NAME_FIRMWARE_FILE_NAME},
        {"address 0",
         "VELD-MOD-4SFF   ",
         "1.00",
         {{SepMachineSA::ATTR_NAME_BUFFER_ADDRESS, "0"},
          {SepMachineSA::ATTR_NAME_BUFFER_SIZE, "10"}},
         false,
         0,
         SepMachineQM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         SepMachineSA::ATTR_NAME_BUFFER_ADDRESS},
        {"size 0",
         "VELD-MOD-4SFF   ",
         "1.00",
         {},
         true,
         0,
         SepMachineQM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         SepMachineSA::ATTR_NAME_BUFFER_SIZE},
        {"size below 0",
         "VELD-MOD-4SFF   ",
         "1.00",
         {{SepMachineSA::ATTR_NAME_BUFFER_ADDRESS, "4096"},
          {SepMachineSA::ATTR_NAME_BUFFER_SIZE, "-5"}},
         false,
         0,
         SepMachineQM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         SepMachineSA::ATTR_NAME_BUFFER_SIZE},
        {"beyond 24 bits",
         "VELD-MOD-4SFF   ",
         "1.00",
         {{SepMachineSA::ATTR_NAME_BUFFER_ADDRESS, "4096"},
          {SepMachineSA::ATTR_NAME_BUFFER_SIZE, huge}},
         false,
         0,
         SepMachineQM::ATTR_VALUE_STATUS_ARGUMENT_INVALID,
         SepMachineSA::ATTR_NAME_BUFFER_SIZE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Describe(*sep, row.product, row.revision, "SEP-8");
        SepFlashIo io;
        const Core::OperationReturn result = Flash(sep, row.size, row.args, row.withBuffer);
        EXPECT_EQ(SepMachineStatus(result), row.status);
        const char* named = row.status == std::string(SepMachineQM::ATTR_VALUE_STATUS_FAILED)
                                ? SepMachineQM::ATTR_NAME_OPERATION_FAILURE_REASON
                                : SepMachineQM::ATTR_NAME_ARGUMENT_NAME;
        EXPECT_EQ(result.GetAttribute(named), row.name);
        EXPECT_TRUE(io.cdbs.empty());
    }
    Operations::SetCapabilityMask(Operations::CapabilityMask::ANY_SEP_FLASH, true);

    // A file that cannot be read, and a download the SEP refuses: the resume
    // follows the pause all the same.
    Describe(*sep, "VELD-MOD-4SFF   ", "1.00", "SEP-8");
    {
        SepFlashIo io;
        const Core::OperationReturn result =
            Flash(sep, 0,
                  {{SepMachineSA::ATTR_NAME_FIRMWARE_FILE_NAME, (folder / "missing.bin").string()}},
                  false);
        EXPECT_FALSE(result.IsSuccess());
        EXPECT_TRUE(io.WriteBuffers().empty());
        EXPECT_EQ(io.ControllerWrites(), (std::vector<int>{0x98, 0x99}));
    }
    Fresh([this](nlohmann::json& j) { CissSep(j, 0)["faults"]["rejectDownload"] = true; });
    {
        SepFlashIo io;
        EXPECT_EQ(SepMachineStatus(Flash(sep, 10000)),
                  SepMachineQM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
        EXPECT_EQ(io.ControllerWrites(), (std::vector<int>{0x98, 0x99}));
    }
    // The file variant reads the image from the file.
    Fresh();
    {
        const std::filesystem::path file = folder / "sep.bin";
        std::ofstream(file, std::ios::binary) << std::string(10000, 'x');
        SepFlashIo io;
        EXPECT_TRUE(
            Flash(sep, 0, {{SepMachineSA::ATTR_NAME_FIRMWARE_FILE_NAME, file.string()}}, false)
                .IsSuccess());
        EXPECT_EQ(io.WriteBuffers().size(), 3u);
        EXPECT_EQ(Saved()["adapters"][0]["devices"][0]["inquiry"]["revision"], "1.10");
    }
}

} // namespace

#endif
