// The single-SEP flash on the SEPs of flash-sep.json, as the storage API's
// SEP request performs it (buffer arguments, RESET_SEP false unless a test
// asks for the reset): the commands each SEP gets, the waits after a reset,
// and what the saved machine shows afterwards. Native build only.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/sepflashthreadable.h"
#include "projects/RUVADEZO/operations/writeflashsepfirmware.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "projects/ZIVOZUDIZO/operations/librarysettings.h"
#include "sim/Machine.h"
#include "tests/fixtures/CommandLayerSupport.h"
#include "tests/projects/RUVADEZO/operations/flashMachineFixture.h"

namespace {

namespace SepMachineQM = Interface::QUORMod;
namespace SepMachineAC = Interface::ZivozudIzo::ArrayController;
namespace SepMachineSP = Interface::ZivozudIzo::SEP;
namespace SepMachineSA = Interface::RuvadEzo::SEP;
using SepMachineDevice = FlashMachineTest::Device;
using SepMachineArgs = FlashMachineTest::Args;
using FlashMachineTest::ControllerWritesOf;
using FlashMachineTest::CountControlCode;
using FlashMachineTest::LongSleeps;
using FlashMachineTest::SetText;
using FlashMachineTest::StatusOf;
using FlashMachineTest::WriteBuffersOf;

// Counted by its exact text in the captured log; the tests that expect it are those where the SEP
// is never found after a reset.
constexpr const char kSepMachineWarning[] =
    "WARNING: Device did not answer ping after 375 seconds!";

// Each test starts from the machine described by flash-sep.json. Tests edit it through Fresh with
// a lambda over its JSON and read results back through Saved.
class SepFlashMachine : public FlashMachineTest::SepMachine {
protected:
    SepFlashMachine() : SepMachine("flash-sep.json", "flash-sep") {}

    // Devices of adapter 0 by position. The tests pair position i with SEP number i + 8; for
    // example, position 2 is SEP 10, the Bruna SEP. Adapter 1 holds the CSMI SEPs.
    nlohmann::json& CissSep(nlohmann::json& j, int index) {
        return j["adapters"][0]["devices"][index];
    }

    // The SEP gets unique id "SEP-" plus its number, e.g. SEP-8, along with its product and
    // revision.
    SepMachineDevice ControllerSep(std::uint16_t number, const char* product,
                                   const char* revision) {
        return ControllerSepAt(number, [&](Core::Device& sep) {
            Describe(sep, product, revision, "SEP-" + std::to_string(number));
        });
    }
    // The same for a SEP on the CSMI adapter, whose id uses the SAS text, e.g.
    // SEP-5000C7A1000000B7.
    SepMachineDevice HbaSep(const char* sas, const char* product, const char* revision) {
        return HbaSepAt(sas, [&](Core::Device& sep) {
            Describe(sep, product, revision, std::string("SEP-") + sas);
        });
    }
    // Also sets the unique id. Calling it again on an existing SEP, as the refusal rows do,
    // changes the product and revision while keeping the id.
    static void Describe(Core::Device& sep, const char* product, const char* revision,
                         const std::string& uniqueId) {
        SetText(sep, SepMachineQM::ATTR_NAME_TYPE, SepMachineSP::ATTR_VALUE_TYPE_SEP);
        SetText(sep, SepMachineSP::ATTR_NAME_PRODUCT_ID, product);
        SetText(sep, SepMachineSP::ATTR_NAME_FIRMWARE_REVISION, revision);
        SetText(sep, SepMachineQM::ATTR_NAME_UNIQUE_ID, uniqueId);
    }

    // The storage API's SEP request: the image in memory, RESET_SEP false
    // unless `args` say otherwise.
    Core::OperationReturn Flash(const SepMachineDevice& sep, std::uint32_t size,
                                const SepMachineArgs& args = SepMachineArgs(),
                                bool withBuffer = true) {
        // Fills `image` with `size` copies of one byte; a size of 0 leaves it empty, which the
        // size-0 refusal row relies on.
        image.assign(size, 0x5A);
        return FlashImage(sep, args, withBuffer);
    }
    // The same with the image the test put in `image`.
    Core::OperationReturn FlashImage(const SepMachineDevice& sep,
                                     const SepMachineArgs& args = SepMachineArgs(),
                                     bool withBuffer = true) {
        // A new operation for each call, so no argument carries over between flashes.
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::WriteFlashSEPFirmware>().Create();
        // Without the buffer the request has no image, unique id or flash type. Only `args` reach
        // the operation, which is how the file-name and bad-argument rows are built.
        if (withBuffer) {
            FlashMachineTest::AddImage(*op, SepMachineSA::ATTR_NAME_BUFFER_ADDRESS,
                                       SepMachineSA::ATTR_NAME_BUFFER_SIZE, image);
            // The request names the SEP and a serial flash; a SEP's own
            // flash reads neither.
            FlashMachineTest::AddAction(*op, SepMachineQM::ATTR_NAME_UNIQUE_ID, sep->GetUniqueId());
            FlashMachineTest::AddAction(*op, SepMachineSA::ATTR_NAME_FLASH_TYPE,
                                        SepMachineSA::ATTR_VALUE_FLASH_TYPE_SERIAL);
        }
        bool resetGiven = false;
        for (const auto& a : args) {
            FlashMachineTest::AddAction(*op, a.first, a.second);
            // Remembers whether the caller chose RESET_SEP, so the false default below is added
            // only when it did not, and the argument never appears twice.
            resetGiven = resetGiven || a.first == SepMachineSA::ATTR_NAME_RESET_SEP;
        }
        if (!resetGiven)
            FlashMachineTest::AddAction(*op, SepMachineSA::ATTR_NAME_RESET_SEP,
                                        SepMachineSA::ATTR_VALUE_RESET_SEP_FALSE);
        // The operation runs on the SEP itself; its result is what each test checks.
        return sep->PerformOperation(op);
    }
    static SepMachineArgs WithReset() {
        return {{SepMachineSA::ATTR_NAME_RESET_SEP, SepMachineSA::ATTR_VALUE_RESET_SEP_TRUE}};
    }
    // LongSleeps is compared with this whole vector, so both the number of long sleeps and each
    // one's length of 15000 are checked.
    static std::vector<std::uint32_t> Waits(std::size_t count) {
        return std::vector<std::uint32_t>(count, 15000);
    }
};

// Offset and length of a WRITE BUFFER CDB.
std::pair<std::uint32_t, std::uint32_t> SepMachinePiece(const std::vector<std::uint8_t>& cdb) {
    // Bytes 3 to 5 are the offset and bytes 6 to 8 the length, each big-endian over 24 bits. For
    // example, offset 8192 is 00 20 00 and length 1808 is 00 07 10.
    return {std::uint32_t(cdb[3]) << 16 | std::uint32_t(cdb[4]) << 8 | cdb[5],
            std::uint32_t(cdb[6]) << 16 | std::uint32_t(cdb[7]) << 8 | cdb[8]};
}

TEST_F(SepFlashMachine, EachModeAsTheStorageRequestSendsIt) {
    // Mode 7: current at once, in pieces of 4096 between the pause and the
    // resume.
    {
        CommandLayerTest::CountingDeviceIo io;
        SepMachineDevice sep = ControllerSep(8, "VELD-MOD-4SFF   ", "1.00");
        // 10000 bytes in pieces of 4096 give three writes: 4096 at 0, 4096 at 4096 and 1808 at
        // 8192.
        const Core::OperationReturn result = Flash(sep, 10000);
        EXPECT_EQ(StatusOf(result), SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_EQ(result.GetAttribute(SepMachineQM::ATTR_NAME_UNIQUE_ID), sep->GetUniqueId());
        const auto writes = WriteBuffersOf(io);
        ASSERT_EQ(writes.size(), 3u);
        for (const auto& cdb : writes)
            EXPECT_EQ(cdb[1], 0x07);
        EXPECT_EQ(SepMachinePiece(writes[0]), std::make_pair(0u, 4096u));
        EXPECT_EQ(SepMachinePiece(writes[2]), std::make_pair(8192u, 1808u));
        // The controller sees exactly these two writes in this order, the same pair every flash
        // behind the array controller shows below.
        EXPECT_EQ(ControllerWritesOf(io), (std::vector<int>{0x98, 0x99}));
        // Mode 7 makes the new revision current at once, with no restart.
        EXPECT_EQ(Saved()["adapters"][0]["devices"][0]["inquiry"]["revision"], "1.10");
    }
    // Mode 0x0E: pieces of the product's size; the image waits for the
    // restart.
    {
        CommandLayerTest::CountingDeviceIo io;
        SepMachineDevice sep = ControllerSep(9, "VELD-MOD-6SFF   ", "1.00");
        EXPECT_EQ(StatusOf(Flash(sep, 10000)), SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        const auto writes = WriteBuffersOf(io);
        ASSERT_EQ(writes.size(), 3u);
        // The middle piece shows this Veld module's piece size of 4096.
        EXPECT_EQ(writes[1][1], 0x0E);
        EXPECT_EQ(SepMachinePiece(writes[1]), std::make_pair(4096u, 4096u));
        const nlohmann::json saved = Saved()["adapters"][0]["devices"][1];
        // The revision stays 1.00 while the download is marked pending.
        EXPECT_EQ(saved["inquiry"]["revision"], "1.00");
        EXPECT_EQ(saved["download"]["pending"], true);
    }
    // The product of the small pieces: 256 bytes each.
    Fresh([this](nlohmann::json& j) { CissSep(j, 1)["inquiry"]["product"] = "VELD-TWR-8LFF"; });
    {
        CommandLayerTest::CountingDeviceIo io;
        SepMachineDevice sep = ControllerSep(9, "VELD-TWR-8LFF   ", "1.00");
        EXPECT_EQ(StatusOf(Flash(sep, 10000)), SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        const auto writes = WriteBuffersOf(io);
        // 10000 / 256 gives 39 full pieces and 16 bytes over, so 40 writes; the 39th starts at
        // 9728 and the last at 9984 with 16 bytes.
        ASSERT_EQ(writes.size(), 40u);
        EXPECT_EQ(SepMachinePiece(writes[38]), std::make_pair(38u * 256, 256u));
        EXPECT_EQ(SepMachinePiece(writes[39]), std::make_pair(39u * 256, 16u));
        sep->RemoveAttribute(SepMachineQM::ATTR_NAME_TYPE);
    }
    // Mode 0xEF without the reset: pending, saved, current after a restart;
    // no wait.
    {
        CommandLayerTest::CountingDeviceIo io;
        SepMachineDevice sep = ControllerSep(10, "BRUNA-JB-24SFF  ", "2.00");
        EXPECT_EQ(StatusOf(Flash(sep, 10000)), SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        for (const auto& cdb : WriteBuffersOf(io))
            EXPECT_EQ(cdb[1], 0x0E);
        // No reset, so no wait for the SEP to come back.
        EXPECT_TRUE(LongSleeps().empty());
        nlohmann::json saved = Saved()["adapters"][0]["devices"][2];
        EXPECT_EQ(saved["inquiry"]["revision"], "2.00");
        EXPECT_EQ(saved["download"]["pending"], true);
        // Reload comes before the restart, and Saved is read again after it to see what the
        // restart left: revision 2.10 and nothing pending.
        Reload();
        sim::Machine::instance().restart();
        saved = Saved()["adapters"][0]["devices"][2];
        EXPECT_EQ(saved["inquiry"]["revision"], "2.10");
        EXPECT_EQ(saved["download"]["pending"], false);
    }
}

TEST_F(SepFlashMachine, AJobWithoutAnImageRefusesItsSizeAndSendsNothing) {
    // Sizes 0 and -1 are refused before these bytes would be read.
    const std::uint8_t bytes[16] = {};
    SepMachineDevice mode7 = ControllerSep(8, "VELD-MOD-4SFF   ", "1.00");
    SepMachineDevice modeE = ControllerSep(9, "VELD-MOD-6SFF   ", "1.00");
    SepMachineDevice modeEF = ControllerSep(10, "BRUNA-JB-24SFF  ", "2.00");
    for (const std::int32_t size : {0, -1}) {
        // The mode-EF job reads the SEP's identity when it is made.
        std::vector<std::pair<SepMachineDevice, std::unique_ptr<Operations::SEPFlashThreadable>>>
            jobs;
        // The jobs are built directly rather than through the operation, with the product text a
        // SEP would carry; the mode-0x0E job also takes 4096 as its piece size.
        jobs.emplace_back(mode7, new Operations::Mode7SEPFlashThreadable(mode7, "VELD-MOD-4SFF   ",
                                                                         bytes, size, true));
        jobs.emplace_back(modeE, new Operations::ModeESEPFlashThreadable(modeE, "VELD-MOD-6SFF   ",
                                                                         bytes, size, 4096, true));
        jobs.emplace_back(modeEF, new Operations::ModeEFSEPFlashThreadable(
                                      modeEF, "BRUNA-JB-24SFF  ", bytes, size, true));
        for (auto& job : jobs) {
            SCOPED_TRACE(job.first->GetUniqueId() + " size " + std::to_string(size));
            // The counting io is made after the jobs, so the identity read by the mode-0xEF job's
            // constructor is not in `io.sent`; only what Flash sends is.
            CommandLayerTest::CountingDeviceIo io;
            job.second->Flash();
            const Core::OperationReturn result = job.second->GetResult();
            // Each job refuses with the buffer-size argument named and its own SEP's unique id on
            // the result.
            EXPECT_EQ(StatusOf(result), SepMachineQM::ATTR_VALUE_STATUS_ARGUMENT_INVALID);
            EXPECT_EQ(result.GetAttribute(SepMachineQM::ATTR_NAME_ARGUMENT_NAME),
                      SepMachineSA::ATTR_NAME_BUFFER_SIZE);
            EXPECT_EQ(result.GetAttribute(SepMachineQM::ATTR_NAME_UNIQUE_ID),
                      job.first->GetUniqueId());
            EXPECT_TRUE(io.sent.empty());
        }
    }
}

TEST_F(SepFlashMachine, ResetSepIsWaitedForUntilItAnswersAgain) {
    // Away from the next two device reports: found at the third round.
    SepMachineDevice sep = ControllerSep(10, "BRUNA-JB-24SFF  ", "2.00");
    {
        CommandLayerTest::CountingDeviceIo io;
        // With the reset asked for, the last write has mode 0x0F, and four long sleeps are
        // recorded for a SEP found at the third round.
        const Core::OperationReturn result = Flash(sep, 10000, WithReset());
        EXPECT_EQ(StatusOf(result), SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_EQ(result.GetAttribute(SepMachineQM::ATTR_NAME_UNIQUE_ID), sep->GetUniqueId());
        const auto writes = WriteBuffersOf(io);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back()[1], 0x0F);
        EXPECT_EQ(LongSleeps(), Waits(4));
        // The controller's last write is still 0x99 after the reset and the wait.
        EXPECT_EQ(ControllerWritesOf(io).back(), 0x99);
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
        EXPECT_EQ(StatusOf(Flash(sep, 10000, WithReset())),
                  SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        // Still four long sleeps, so the cached controller answers did not let an earlier look
        // find the SEP.
        EXPECT_EQ(LongSleeps(), Waits(4));
    }
    // Never back: 25 rounds, the warning, and the result stands.
    Fresh([this](nlohmann::json& j) { CissSep(j, 2)["download"]["awayAfterReset"] = 40; });
    {
        CommandLayerTest::RecordedSleeps fresh;
        CommandLayerTest::CapturedLog log;
        EXPECT_EQ(StatusOf(Flash(sep, 10000, WithReset())),
                  SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        // With awayAfterReset 40 the SEP never answers within the rounds: 26 long sleeps, the
        // warning logged once, and the status still success.
        EXPECT_EQ(LongSleeps(), Waits(26));
        EXPECT_EQ(log.Count(kSepMachineWarning), 1);
    }
    // Back at once: the first look finds it.
    Fresh([this](nlohmann::json& j) { CissSep(j, 2)["download"]["awayAfterReset"] = 0; });
    {
        CommandLayerTest::RecordedSleeps fresh;
        EXPECT_TRUE(Flash(sep, 10000, WithReset()).IsSuccess());
        // Sleeps run one more than the rounds: a SEP found at once costs two, three rounds cost
        // four, and 25 fruitless rounds cost 26.
        EXPECT_EQ(LongSleeps(), Waits(2));
    }
}

TEST_F(SepFlashMachine, FlashErrorStillResetsAndKeepsTheError) {
    // Device 2 refuses downloads, so SEP 10's flash fails at its first piece.
    Fresh([this](nlohmann::json& j) { CissSep(j, 2)["faults"]["rejectDownload"] = true; });
    SepMachineDevice sep = ControllerSep(10, "BRUNA-JB-24SFF  ", "2.00");
    CommandLayerTest::CountingDeviceIo io;
    const Core::OperationReturn result = Flash(sep, 10000, WithReset());
    // The flash error is kept as the result, with additional status "0" and the SEP's id.
    EXPECT_EQ(StatusOf(result), SepMachineQM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
    EXPECT_EQ(result.GetAttribute(SepMachineQM::ATTR_NAME_ADDITIONAL_STATUS), "0");
    EXPECT_EQ(result.GetAttribute(SepMachineQM::ATTR_NAME_UNIQUE_ID), sep->GetUniqueId());
    const auto writes = WriteBuffersOf(io);
    // Only two writes for 10000 bytes: one refused data write, then the 0x0F reset; no further
    // pieces follow the refusal.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1][1], 0x0F);
    // Waited for, found by its WWID at the first look; the pause is undone.
    EXPECT_EQ(LongSleeps(), Waits(2));
    EXPECT_EQ(ControllerWritesOf(io), (std::vector<int>{0x98, 0x99}));
}

TEST_F(SepFlashMachine, SRecordTextWithoutARecordIsNoDownloadAndNoReset) {
    // A product that takes S-record text, in the place of the third SEP.
    Fresh([this](nlohmann::json& j) { CissSep(j, 2)["inquiry"]["product"] = "TARN-X41-ENC"; });
    // SEP 10 now carries the S-record product at revision 2.00.
    SepMachineDevice sep = ControllerSep(10, "TARN-X41-ENC    ", "2.00");
    const std::vector<std::vector<std::uint8_t>> images = {
        {'\n'}, {'\r', '\n', '\r', '\n'}, std::vector<std::uint8_t>(4096, 0)};
    for (const auto& text : images) {
        // Each text is tried without and with the reset; the reset changes nothing when nothing
        // was downloaded.
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(std::to_string(text.size()) + (reset ? " with reset" : ""));
            CommandLayerTest::CountingDeviceIo io;
            CommandLayerTest::RecordedSleeps fresh;
            image = text;
            const Core::OperationReturn result =
                FlashImage(sep, reset ? WithReset() : SepMachineArgs());
            // A plain failure rather than a flash error, since no write was sent.
            EXPECT_EQ(StatusOf(result), SepMachineQM::ATTR_VALUE_STATUS_FAILURE);
            // Nothing downloaded, so no reset and no wait for one.
            EXPECT_TRUE(WriteBuffersOf(io).empty());
            EXPECT_TRUE(LongSleeps().empty());
            // The controller writes still come in their pair, although the download never started.
            EXPECT_EQ(ControllerWritesOf(io), (std::vector<int>{0x98, 0x99}));
            const nlohmann::json saved = Saved()["adapters"][0]["devices"][2];
            EXPECT_EQ(saved["inquiry"]["revision"], "2.00");
            // Pending must be absent or false, and the revision unchanged.
            EXPECT_FALSE(saved["download"].contains("pending") &&
                         saved["download"]["pending"] == true);
        }
    }
}

TEST_F(SepFlashMachine, RediscoveryOfTheProductWhoseWwidMoves) {
    struct Row {
        int index;
        std::uint16_t number;
        const char* revision;
        bool found;
    };
    // Each row flashes a VARDE SEP with the reset at a given revision; 1.42 and 1.43 sit on either
    // side of the rule that decides which way its WWID moves.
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
        // Every row succeeds, even the one where the SEP is not found again; only the wait
        // differs.
        EXPECT_TRUE(Flash(sep, 10000, WithReset()).IsSuccess());
        // A SEP found again gives two long sleeps; one not found gives the full 26.
        EXPECT_EQ(LongSleeps(), Waits(row.found ? 2 : 26));
        sep->RemoveAttribute(SepMachineQM::ATTR_NAME_TYPE);
    }
}

TEST_F(SepFlashMachine, IdentityLabelsAndTheActivePath) {
    // Multipath is set on the controller before any job reads a SEP's identity.
    SetText(*controller, SepMachineAC::ATTR_NAME_MULTI_PATH_SUPPORTED,
            SepMachineAC::ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
    SepMachineDevice own = ControllerSep(9, "VELD-MOD-6SFF   ", "1.00");
    // Built with no image and size 0 only to read its identity and label; Flash is never called on
    // it.
    Operations::ModeEFSEPFlashThreadable ownJob(own, "VELD-MOD-6SFF   ", nullptr, 0, true);
    // The label is the port and the box joined by a colon.
    EXPECT_EQ(ownJob.GetLocationLabel(), "1I:2");
    EXPECT_EQ(ownJob.GetIdentity().wwid, "5000C7A1000000B1");

    // An identity with only the active path filled in still gives a label from those fields: port
    // 2I and box 3 give 2I:3.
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
        // The reset moves this SEP's WWID, yet two long sleeps show it was found at the first look
        // through its active path; the saved WWID confirms the change.
        EXPECT_TRUE(Flash(dual, 10000, WithReset()).IsSuccess());
        EXPECT_EQ(LongSleeps(), Waits(2));
        EXPECT_EQ(Saved()["adapters"][0]["devices"][5]["wwid"], "5000C7A1000000F9");
    }
    // An active-path index beyond the eight paths is no active path.
    Fresh([this](nlohmann::json& j) { CissSep(j, 5)["identifyPhysical"]["fields"][1]["u8"] = 9; });
    // A new job after the edit, so the identity is read again from the changed machine.
    Operations::ModeEFSEPFlashThreadable job(dual, "SOLT-BLD-2SFF   ", nullptr, 0, true);
    EXPECT_EQ(job.GetIdentity().activePathPort, "");
    EXPECT_EQ(job.GetIdentity().activePathBox, 0);
    // With no active path, the label comes from other fields: 1E:4 here.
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
        CommandLayerTest::CountingDeviceIo io;
        EXPECT_EQ(StatusOf(Flash(sep, 10000)), SepMachineQM::ATTR_VALUE_STATUS_SUCCESS);
        // No controller writes at all on the adapter; instead, activity is switched off and on
        // twice each.
        EXPECT_TRUE(ControllerWritesOf(io).empty());
        EXPECT_EQ(CountControlCode(io, Interface::SysMod::kCsmiActivityOn), 2);
        EXPECT_EQ(CountControlCode(io, Interface::SysMod::kCsmiActivityOff), 2);
        // Adapter 1's first device gets the new revision at once, as mode 7 does behind the
        // controller.
        EXPECT_EQ(Saved()["adapters"][1]["devices"][0]["inquiry"]["revision"], "1.10");
    }
    // A mode-0xEF SEP there whose download and reset go through is not
    // waited for; one with a flash error is, and no look can reach it.
    SepMachineDevice resettable = HbaSep("5000C7A1000000B8", "BRUNA-JB-24SFF  ", "2.00");
    {
        CommandLayerTest::RecordedSleeps fresh;
        // On the adapter, a mode-0xEF download and reset that go through lead to no long sleep at
        // all.
        EXPECT_TRUE(Flash(resettable, 10000, WithReset()).IsSuccess());
        EXPECT_TRUE(LongSleeps().empty());
        EXPECT_EQ(Saved()["adapters"][1]["devices"][1]["inquiry"]["revision"], "2.10");
    }
    Fresh([](nlohmann::json& j) {
        // The adapter's Bruna SEP refuses downloads for the next block.
        j["adapters"][1]["devices"][1]["faults"]["rejectDownload"] = true;
    });
    {
        CommandLayerTest::RecordedSleeps fresh;
        CommandLayerTest::CapturedLog log;
        EXPECT_EQ(StatusOf(Flash(resettable, 10000, WithReset())),
                  SepMachineQM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
        // The full 26 long sleeps and the warning, while the result keeps the flash error.
        EXPECT_EQ(LongSleeps(), Waits(26));
        EXPECT_EQ(log.Count(kSepMachineWarning), 1);
    }
}

TEST_F(SepFlashMachine, RefusalsSendNothingAndThePauseIsAlwaysUndone) {
    // The switch is turned off by hand and turned on again after the loop. The loop uses only
    // EXPECT checks, so that line is reached even when a row fails.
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
    // 16777216 is 0x1000000, one more than 0xFFFFFF, the largest value the three length bytes of a
    // WRITE BUFFER CDB can carry (see SepMachinePiece).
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
        // The same SEP is redescribed for each row; its id stays SEP-8.
        Describe(*sep, row.product, row.revision, "SEP-8");
        CommandLayerTest::CountingDeviceIo io;
        // Rows with the buffer pass their size to the image, so the size-0 row sends an empty
        // image; rows without it give their own buffer arguments or none.
        const Core::OperationReturn result = Flash(sep, row.size, row.args, row.withBuffer);
        EXPECT_EQ(StatusOf(result), row.status);
        // FAILED results name their reason under the failure-reason attribute, and the argument
        // statuses under the argument-name attribute.
        const char* named = row.status == std::string(SepMachineQM::ATTR_VALUE_STATUS_FAILED)
                                ? SepMachineQM::ATTR_NAME_OPERATION_FAILURE_REASON
                                : SepMachineQM::ATTR_NAME_ARGUMENT_NAME;
        EXPECT_EQ(result.GetAttribute(named), row.name);
        // Every refusal sends nothing, not even the controller writes.
        EXPECT_TRUE(io.sent.empty());
    }
    // Turned back on before the file and download cases.
    Operations::SetCapabilityMask(Operations::CapabilityMask::ANY_SEP_FLASH, true);

    // A file that cannot be read, and a download the SEP refuses: the resume
    // follows the pause all the same.
    Describe(*sep, "VELD-MOD-4SFF   ", "1.00", "SEP-8");
    {
        CommandLayerTest::CountingDeviceIo io;
        const Core::OperationReturn result =
            Flash(sep, 0,
                  {{SepMachineSA::ATTR_NAME_FIRMWARE_FILE_NAME, (folder / "missing.bin").string()}},
                  false);
        EXPECT_FALSE(result.IsSuccess());
        EXPECT_TRUE(WriteBuffersOf(io).empty());
        // Even when the file can't be read, the pair of controller writes is sent, and no data
        // write is.
        EXPECT_EQ(ControllerWritesOf(io), (std::vector<int>{0x98, 0x99}));
    }
    Fresh([this](nlohmann::json& j) { CissSep(j, 0)["faults"]["rejectDownload"] = true; });
    {
        CommandLayerTest::CountingDeviceIo io;
        // The SEP refuses the download: a flash error, and the controller writes still come in
        // their pair.
        EXPECT_EQ(StatusOf(Flash(sep, 10000)), SepMachineQM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
        EXPECT_EQ(ControllerWritesOf(io), (std::vector<int>{0x98, 0x99}));
    }
    // The file variant reads the image from the file.
    Fresh();
    {
        const std::filesystem::path file = folder / "sep.bin";
        // The temporary stream writes 10000 bytes and closes at the end of the statement, before
        // Flash reads the file.
        std::ofstream(file, std::ios::binary) << std::string(10000, 'x');
        CommandLayerTest::CountingDeviceIo io;
        EXPECT_TRUE(
            Flash(sep, 0, {{SepMachineSA::ATTR_NAME_FIRMWARE_FILE_NAME, file.string()}}, false)
                .IsSuccess());
        // Three writes, as the 10000-byte image in memory gave: 4096, 4096 and 1808.
        EXPECT_EQ(WriteBuffersOf(io).size(), 3u);
        EXPECT_EQ(Saved()["adapters"][0]["devices"][0]["inquiry"]["revision"], "1.10");
    }
}

} // namespace
