// The SEP flash performed on a controller or an adapter of flash-seps.json:
// which SEPs a request selects, how their downloads are spread over threads
// in batches, the reset, wait and rescan that follow, and what the result
// says. Native build only.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "projects/COMMANDMOD/core/commandcache.h"
#include "projects/COMMANDMOD/core/controllercommand.h"
#include "projects/COMMANDMOD/core/controllertraits.h"
#include "projects/COMMANDMOD/core/publishcommandstatus.h"
#include "projects/QUORMOD/core/deviceoperationregistration.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/RUVADEZO/operations/writeflashsepfirmware.h"
#include "projects/SYSMOD/core/addressmap.h"
#include "projects/SYSMOD/core/miniportbuffers.h"
#include "projects/ZIVOZUDIZO/schema/sep.h"
#include "sim/Machine.h"
#include "sim/devices/AdaptersSection.h"
#include "tests/fixtures/CommandLayerSupport.h"
#include "tests/projects/RUVADEZO/operations/flashMachineFixture.h"

namespace {

namespace SepParallelQM = Interface::QUORMod;
namespace SepParallelAC = Interface::ZivozudIzo::ArrayController;
namespace SepParallelSP = Interface::ZivozudIzo::SEP;
namespace SepParallelSA = Interface::RuvadEzo::SEP;
using SepParallelDevice = FlashMachineTest::Device;
using SepParallelArgs = FlashMachineTest::Args;
using FlashMachineTest::CountControlCode;
using FlashMachineTest::LongSleeps;
using FlashMachineTest::Plus;
using FlashMachineTest::SetText;
using FlashMachineTest::StatusOf;

constexpr const char kSepParallelProduct[] = "FENN-BP-8SFF    ";
constexpr std::uint32_t kSepParallelWait = 135000; // the product's wait after a reset
constexpr std::uint32_t kSepParallelImage = 10000;
constexpr std::uint32_t kSepParallelPieces = (kSepParallelImage + 4095) / 4096;

// The device number a CISS LUN address names (its byte 6).
int SepParallelNumber(const CommandLayerTest::Sent& sent) {
    return sent.lunAddress[6];
}

class SepParallelFlashMachine : public FlashMachineTest::SepMachine {
protected:
    SepParallelFlashMachine() : SepMachine("flash-seps.json", "flash-seps") {}

    void SetUp() override {
        SepMachine::SetUp();
        image.assign(kSepParallelImage, 0x5A);
    }
    std::string SavedRevision(int adapter, int index) {
        return Saved()["adapters"][adapter]["devices"][index]["inquiry"]["revision"];
    }
    std::uint64_t Rescans() {
        return sim::Machine::instance()
            .model<sim::devices::AdaptersSection>()
            .find("\\\\.\\Scsi0:")
            ->busRescans();
    }

    // The five SEPs behind the controller (device numbers 20 to 24), as
    // discovery places them.
    void AddControllerSeps(const char* product = kSepParallelProduct) {
        Interface::SysMod::AddressMap addresses(controllerAddress);
        for (auto it = addresses.Begin(6); it != addresses.End(6); ++it) {
            SepParallelDevice sep(new Schema::SEP(*it, false, ""));
            Describe(*sep, product, "1.00");
            controller->AddDevice(sep);
            controllerSeps.push_back(sep);
        }
        CommandCache::ResetForTesting();
        ASSERT_EQ(controllerSeps.size(), 5u);
    }
    void AddHbaSeps() {
        for (const char* sas : {"5000C7A100005120", "5000C7A100005121"}) {
            hbaSeps.push_back(HbaSepAt(
                sas, [](Core::Device& sep) { Describe(sep, kSepParallelProduct, "1.00"); }));
        }
    }
    static void Describe(Core::Device& sep, const char* product, const char* revision) {
        SetText(sep, SepParallelQM::ATTR_NAME_TYPE, SepParallelSP::ATTR_VALUE_TYPE_SEP);
        SetText(sep, SepParallelSP::ATTR_NAME_PRODUCT_ID, product);
        SetText(sep, SepParallelSP::ATTR_NAME_FIRMWARE_REVISION, revision);
    }

    // The operation with the image in memory and the given arguments, each
    // with action value 8 unless `imageArgs` is false (then the image
    // arguments are left to `args`).
    Core::OperationReturn Perform(const SepParallelDevice& device, const SepParallelArgs& args,
                                  bool imageArgs = true) {
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::WriteFlashSEPFirmware>().Create();
        if (imageArgs) {
            FlashMachineTest::AddImage(*op, SepParallelSA::ATTR_NAME_BUFFER_ADDRESS,
                                       SepParallelSA::ATTR_NAME_BUFFER_SIZE, image);
        }
        for (const auto& a : args)
            FlashMachineTest::AddAction(*op, a.first, a.second);
        return device->PerformOperation(op);
    }
    static SepParallelArgs Parallel(const std::string& batch, bool reset) {
        SepParallelArgs args = {
            {SepParallelSA::ATTR_NAME_FLASH_TYPE, SepParallelSA::ATTR_VALUE_FLASH_TYPE_PARALLEL},
            {SepParallelSA::ATTR_NAME_RESET_SEP, reset
                                                     ? SepParallelSA::ATTR_VALUE_RESET_SEP_TRUE
                                                     : SepParallelSA::ATTR_VALUE_RESET_SEP_FALSE}};
        if (!batch.empty())
            args.emplace_back(SepParallelSA::ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE, batch);
        return args;
    }
    // The unique ids of controller SEPs by device number.
    SepParallelArgs UniqueIds(std::initializer_list<int> numbers) {
        SepParallelArgs args;
        for (int n : numbers)
            args.emplace_back(SepParallelQM::ATTR_NAME_UNIQUE_ID, Id(n));
        return args;
    }
    std::string Id(int number) { return controllerSeps.at(number - 20)->GetUniqueId(); }
    static SepParallelArgs ByProduct() {
        return {{SepParallelSP::ATTR_NAME_PRODUCT_ID, kSepParallelProduct}};
    }

    std::vector<SepParallelDevice> controllerSeps, hbaSeps;
};

// What the controller's SEPs were sent, per device number.
struct SepParallelTraffic {
    std::map<int, int> downloads; // WRITE BUFFER mode 0x0E pieces
    std::map<int, int> resets;    // WRITE BUFFER mode 0x0F
    std::vector<int> controllerWrites;
    int scans = 0;
    int identifiesAfterFirstReset = 0;
    bool downloadsOnOperationThread = false;
    bool othersOnWorkerThreads = false;
    std::set<std::thread::id> downloadThreads;
};

SepParallelTraffic SepParallelRead(const std::vector<CommandLayerTest::Sent>& sent,
                                   std::thread::id operationThread) {
    SepParallelTraffic t;
    bool reset = false;
    for (const auto& s : sent) {
        const bool onOperation = s.thread == operationThread;
        if (s.cdb.size() == 10 && s.cdb[0] == 0x3B && s.cdb[1] == 0x0E) {
            ++t.downloads[SepParallelNumber(s)];
            t.downloadThreads.insert(s.thread);
            t.downloadsOnOperationThread = t.downloadsOnOperationThread || onOperation;
            continue;
        }
        t.othersOnWorkerThreads = t.othersOnWorkerThreads || !onOperation;
        if (s.cdb.size() == 10 && s.cdb[0] == 0x3B && s.cdb[1] == 0x0F) {
            ++t.resets[SepParallelNumber(s)];
            reset = true;
        } else if (s.cdb.size() == 16 && s.cdb[0] == 0x02) {
            ++t.scans;
        } else if (s.cdb.size() > 6 && s.cdb[0] == 0x27) {
            t.controllerWrites.push_back(s.cdb[6]);
        } else if (reset && s.cdb.size() > 6 && s.cdb[0] == 0x26 && s.cdb[6] == 0x15) {
            ++t.identifiesAfterFirstReset;
        }
    }
    return t;
}

// Runs `body` on a thread of its own and aborts the test program when it
// has not ended after two minutes: a deadlock is named, not just timed out.
void SepParallelUnderWatchdog(const std::function<void()>& body) {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::thread operation([&] {
        body();
        std::lock_guard<std::mutex> hold(m);
        finished = true;
        cv.notify_one();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return finished; })) {
            std::fprintf(stderr, "deadlock: parallel SEP flash and the tree lock\n");
            std::abort();
        }
    }
    operation.join();
}

TEST_F(SepParallelFlashMachine, FourSepsInBatchesOfTwoWithResetAndTheFifthThatFails) {
    AddControllerSeps();
    // The library's way: the operation thread holds the re-enumeration mutex
    // and the tree lock while the flash threads run.
    {
        CommandLayerTest::CountingDeviceIo io;
        Core::OperationReturn result;
        std::thread::id operationThread;
        SepParallelUnderWatchdog([&] {
            operationThread = std::this_thread::get_id();
            result = Perform(controller, Plus(Parallel("2", true), UniqueIds({20, 21, 22, 23})));
        });
        EXPECT_EQ(StatusOf(result), SepParallelQM::ATTR_VALUE_STATUS_SUCCESS);
        const SepParallelTraffic t = SepParallelRead(io.sent, operationThread);
        for (int n = 20; n <= 23; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(t.downloads.count(n) ? t.downloads.at(n) : 0, int(kSepParallelPieces));
            EXPECT_EQ(t.resets.count(n) ? t.resets.at(n) : 0, 1);
        }
        EXPECT_EQ(t.downloads.count(24), 0u);
        // The flash threads only download; everything else is the operation
        // thread's, after every thread has ended.
        EXPECT_FALSE(t.downloadsOnOperationThread);
        EXPECT_FALSE(t.othersOnWorkerThreads);
        // Two at a time: the first two SEPs are done before the others start.
        std::size_t lastOfFirstBatch = 0, firstOfSecondBatch = io.sent.size();
        for (std::size_t i = 0; i < io.sent.size(); ++i) {
            const auto& s = io.sent[i];
            if (s.cdb.size() != 10 || s.cdb[0] != 0x3B || s.cdb[1] != 0x0E)
                continue;
            if (SepParallelNumber(s) <= 21)
                lastOfFirstBatch = i;
            else if (firstOfSecondBatch == io.sent.size())
                firstOfSecondBatch = i;
        }
        EXPECT_LT(lastOfFirstBatch, firstOfSecondBatch);
        EXPECT_EQ(t.controllerWrites, (std::vector<int>{0x98, 0x99}));
        EXPECT_EQ(t.scans, 1);
        EXPECT_EQ(Rescans(), 1u);
        EXPECT_GE(t.identifiesAfterFirstReset, 4);
        // One wait for the batch's resets; the product is not of the group
        // that rests before its reset.
        EXPECT_EQ(LongSleeps(), (std::vector<std::uint32_t>{kSepParallelWait}));
        for (int index = 0; index < 4; ++index)
            EXPECT_EQ(SavedRevision(0, index), "1.10") << index;
        EXPECT_EQ(SavedRevision(0, 4), "1.00");
    }

    // All five: the failing download names its SEP alone, and the other four
    // are still reset and current.
    Fresh();
    {
        CommandLayerTest::CountingDeviceIo io;
        Core::OperationReturn result;
        SepParallelUnderWatchdog([&] {
            result =
                Perform(controller, Plus(Parallel("2", true), UniqueIds({20, 21, 22, 23, 24})));
        });
        EXPECT_EQ(StatusOf(result), SepParallelQM::ATTR_VALUE_STATUS_OPERATION_RETURN_LIST);
        const Common::list<Core::OperationReturn> failed =
            result.GetAttributeValue(SepParallelQM::ATTR_NAME_OPERATION_RETURN_LIST)
                .ToOperationReturnList();
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ((*failed.begin()).GetAttribute(SepParallelQM::ATTR_NAME_UNIQUE_ID), Id(24));
        EXPECT_EQ(StatusOf((*failed.begin())), SepParallelQM::ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
        for (int index = 0; index < 4; ++index)
            EXPECT_EQ(SavedRevision(0, index), "1.10") << index;
        EXPECT_EQ(SavedRevision(0, 4), "1.00");
    }
}

TEST_F(SepParallelFlashMachine, BatchesAreJoinedBeforeTheNextStarts) {
    AddControllerSeps();
    struct Row {
        const char* batch;
        std::vector<std::size_t> sizes; // threads per batch, in order
    };
    const Row rows[] = {
        {"2", {2, 2, 1}}, {"0", {5}}, {"", {5}}, // not given: the number of selected SEPs
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("batch size '") + row.batch + "'");
        Fresh([](nlohmann::json& j) { j["adapters"][0]["devices"][4].erase("faults"); });
        CommandLayerTest::CountingDeviceIo io;
        const Core::OperationReturn result =
            Perform(controller, Plus(Parallel(row.batch, false), ByProduct()));
        EXPECT_EQ(StatusOf(result), SepParallelQM::ATTR_VALUE_STATUS_SUCCESS);
        // Each SEP's span of downloads. The jobs start in selection order
        // (device numbers 20 to 24); a thread's identifier may come back for
        // a later thread, so the SEPs tell the jobs apart.
        std::map<int, std::pair<std::size_t, std::size_t>> span;
        for (std::size_t i = 0; i < io.sent.size(); ++i) {
            const auto& s = io.sent[i];
            if (s.cdb.size() != 10 || s.cdb[0] != 0x3B)
                continue;
            EXPECT_NE(s.thread, std::this_thread::get_id());
            const int n = SepParallelNumber(s);
            if (!span.count(n))
                span[n] = {i, i};
            span[n].second = i;
        }
        ASSERT_EQ(span.size(), 5u);
        // A batch's jobs have all ended before a job of the next one sends
        // anything.
        int first = 20;
        for (std::size_t b = 0; b + 1 < row.sizes.size(); ++b) {
            const int next = first + static_cast<int>(row.sizes[b]);
            for (int k = first; k < next; ++k)
                for (int later = next; later <= 24; ++later)
                    EXPECT_LT(span[k].second, span[later].first) << k << " before " << later;
            first = next;
        }
        EXPECT_TRUE(LongSleeps().empty());
        for (int index = 0; index < 5; ++index)
            EXPECT_EQ(Saved()["adapters"][0]["devices"][index]["download"]["pending"], true);
    }
}

TEST_F(SepParallelFlashMachine, SerialFlashResetsAndWaitsForEachSep) {
    AddControllerSeps();
    CommandLayerTest::CountingDeviceIo io;
    // RESCAN_DELAY replaces the product's wait.
    const Core::OperationReturn result =
        Perform(controller, Plus(UniqueIds({21, 20}),
                                 {{SepParallelSA::ATTR_NAME_RESCAN_DELAY, "30"},
                                  {SepParallelSA::ATTR_NAME_FLASH_TYPE, "anything else"}}));
    EXPECT_EQ(StatusOf(result), SepParallelQM::ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_EQ(LongSleeps(), (std::vector<std::uint32_t>{30000, 30000}));
    const SepParallelTraffic t = SepParallelRead(io.sent, std::this_thread::get_id());
    EXPECT_EQ(t.scans, 2);
    EXPECT_TRUE(t.downloadThreads.size() == 1 &&
                *t.downloadThreads.begin() == std::this_thread::get_id());
    // In the order asked for: SEP 21 is downloaded and reset before SEP 20.
    std::vector<int> writeOrder;
    for (const auto& s : io.sent)
        if (s.cdb.size() == 10 && s.cdb[0] == 0x3B &&
            (writeOrder.empty() || writeOrder.back() != SepParallelNumber(s)))
            writeOrder.push_back(SepParallelNumber(s));
    EXPECT_EQ(writeOrder, (std::vector<int>{21, 20}));
    EXPECT_EQ(SavedRevision(0, 0), "1.10");
    EXPECT_EQ(SavedRevision(0, 1), "1.10");

    // A refused download: that SEP is still reset (its product resets after
    // device flash errors), the next one is flashed, and the result names
    // the refused SEP alone.
    Fresh();
    CommandLayerTest::RecordedSleeps fresh;
    CommandLayerTest::CountingDeviceIo failing;
    const Core::OperationReturn mixed = Perform(controller, UniqueIds({24, 22}));
    EXPECT_EQ(StatusOf(mixed), SepParallelQM::ATTR_VALUE_STATUS_OPERATION_RETURN_LIST);
    const Common::list<Core::OperationReturn> listed =
        mixed.GetAttributeValue(SepParallelQM::ATTR_NAME_OPERATION_RETURN_LIST)
            .ToOperationReturnList();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ((*listed.begin()).GetAttribute(SepParallelQM::ATTR_NAME_UNIQUE_ID), Id(24));
    const SepParallelTraffic after = SepParallelRead(failing.sent, std::this_thread::get_id());
    EXPECT_EQ(after.resets, (std::map<int, int>{{22, 1}, {24, 1}}));
    EXPECT_EQ(LongSleeps(), (std::vector<std::uint32_t>{kSepParallelWait, kSepParallelWait}));
    EXPECT_EQ(SavedRevision(0, 2), "1.10");
    EXPECT_EQ(SavedRevision(0, 4), "1.00");
}

TEST_F(SepParallelFlashMachine, ResetGroupProductWithoutAnyJobStillWaitsAndRescans) {
    // Every selected SEP is below its product's minimum: no thread starts,
    // the reset stage still rests, waits and rescans, and the result names
    // the SEPs that were left as they were.
    AddControllerSeps("BRUNA-JB-24SFF  ");
    CommandLayerTest::CountingDeviceIo io;
    const Core::OperationReturn result =
        Perform(controller, Plus(Parallel("", true), UniqueIds({20, 21})));
    EXPECT_EQ(LongSleeps(), (std::vector<std::uint32_t>{2000, 135000}));
    const SepParallelTraffic t = SepParallelRead(io.sent, std::this_thread::get_id());
    EXPECT_TRUE(t.downloads.empty());
    EXPECT_TRUE(t.resets.empty());
    EXPECT_EQ(t.scans, 1);
    EXPECT_EQ(t.controllerWrites, (std::vector<int>{0x98, 0x99}));
    EXPECT_EQ(StatusOf(result), SepParallelQM::ATTR_VALUE_STATUS_OPERATION_RETURN_LIST);
    const Common::list<Core::OperationReturn> listed =
        result.GetAttributeValue(SepParallelQM::ATTR_NAME_OPERATION_RETURN_LIST)
            .ToOperationReturnList();
    ASSERT_EQ(listed.size(), 2u);
    for (const Core::OperationReturn& each : listed) {
        EXPECT_EQ(StatusOf(each), SepParallelQM::ATTR_VALUE_STATUS_FAILED);
        EXPECT_EQ(each.GetAttribute(SepParallelQM::ATTR_NAME_OPERATION_FAILURE_REASON),
                  SepParallelQM::ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION);
    }
    EXPECT_EQ((*listed.begin()).GetAttribute(SepParallelQM::ATTR_NAME_UNIQUE_ID), Id(20));
}

TEST_F(SepParallelFlashMachine, SepsLeftOutAreListedAfterTheResetDecision) {
    // A product with a minimum revision: SEP 22 is below it and gets no job.
    // The four others are flashed and reset as though it were not there.
    AddControllerSeps("FENN-BP-10SFF   ");
    Describe(*controllerSeps[2], "FENN-BP-10SFF   ", "0.50");
    CommandLayerTest::CountingDeviceIo io;
    const Core::OperationReturn result =
        Perform(controller, Plus(Parallel("0", true), UniqueIds({20, 21, 22, 23})));
    const SepParallelTraffic t = SepParallelRead(io.sent, std::this_thread::get_id());
    EXPECT_EQ(t.resets.size(), 3u);
    EXPECT_EQ(t.downloads.count(22), 0u);
    EXPECT_EQ(StatusOf(result), SepParallelQM::ATTR_VALUE_STATUS_OPERATION_RETURN_LIST);
    const Common::list<Core::OperationReturn> listed =
        result.GetAttributeValue(SepParallelQM::ATTR_NAME_OPERATION_RETURN_LIST)
            .ToOperationReturnList();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ((*listed.begin()).GetAttribute(SepParallelQM::ATTR_NAME_UNIQUE_ID), Id(22));
    EXPECT_EQ(StatusOf((*listed.begin())), SepParallelQM::ATTR_VALUE_STATUS_FAILED);
    EXPECT_EQ(SavedRevision(0, 0), "1.10");
    EXPECT_EQ(SavedRevision(0, 2), "1.00");
}

TEST_F(SepParallelFlashMachine, AdapterAndScanlessFamilies) {
    // On the CSMI adapter: no controller pause or resume, no rescan and no
    // search after the reset; each SEP's activity is resumed as often as it
    // was paused, with the reset and without it.
    AddHbaSeps();
    for (bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "with reset" : "without reset");
        Fresh();
        CommandLayerTest::RecordedSleeps fresh;
        CommandLayerTest::CountingDeviceIo io;
        const Core::OperationReturn result =
            Perform(hba, Plus(Parallel("", reset),
                              {{SepParallelQM::ATTR_NAME_UNIQUE_ID, hbaSeps[0]->GetUniqueId()},
                               {SepParallelQM::ATTR_NAME_UNIQUE_ID, hbaSeps[1]->GetUniqueId()}}));
        EXPECT_EQ(StatusOf(result), SepParallelQM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_TRUE(io.sent.empty()); // nothing through a controller
        EXPECT_EQ(CountControlCode(io, Interface::SysMod::kCsmiActivityOn), 2);
        EXPECT_EQ(CountControlCode(io, Interface::SysMod::kCsmiActivityOff), 2);
        EXPECT_EQ(LongSleeps(), reset ? std::vector<std::uint32_t>{kSepParallelWait}
                                      : std::vector<std::uint32_t>{});
        const std::string expected = reset ? "1.10" : "1.00";
        EXPECT_EQ(SavedRevision(1, 0), expected);
        EXPECT_EQ(SavedRevision(1, 1), expected);
    }

    // A controller family whose driver finds the SEPs itself: no rescan, but
    // each reset SEP is still looked for.
    AddControllerSeps();
    SetText(*controller, SepParallelAC::ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
            SepParallelAC::ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BRIXELLA);
    Fresh();
    CommandLayerTest::CountingDeviceIo io;
    const Core::OperationReturn result =
        Perform(controller, Plus(Parallel("", true), UniqueIds({20, 21})));
    EXPECT_EQ(StatusOf(result), SepParallelQM::ATTR_VALUE_STATUS_SUCCESS);
    const SepParallelTraffic t = SepParallelRead(io.sent, std::this_thread::get_id());
    EXPECT_EQ(t.scans, 0);
    EXPECT_EQ(Rescans(), 0u);
    EXPECT_GE(t.identifiesAfterFirstReset, 2);
    EXPECT_EQ(t.resets.size(), 2u);
}

TEST_F(SepParallelFlashMachine, ControllerCommandStatusPublishing) {
    CommandLayerTest::CountingDeviceIo io;
    NoTransferControllerCommand<PauseBackgroundActivityTrait> pause(1, 0);
    // A failed result sends nothing.
    Core::OperationReturn failed(SepParallelQM::ATTR_VALUE_STATUS_FAILURE);
    EXPECT_TRUE(publishControllerCommandStatus(pause, *controller, failed));
    EXPECT_TRUE(io.sent.empty());
    EXPECT_EQ(StatusOf(failed), SepParallelQM::ATTR_VALUE_STATUS_FAILURE);
    // A command the controller takes leaves the result alone.
    Core::OperationReturn fine(SepParallelQM::ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_TRUE(publishControllerCommandStatus(pause, *controller, fine));
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.sent[0].cdb[6], 0x98);
    EXPECT_EQ(StatusOf(fine), SepParallelQM::ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_FALSE(fine.HasAttribute(SepParallelQM::ATTR_NAME_SCSI_COMMAND_STATUS));
    // One that cannot reach the controller fails with its low-level status.
    Fresh([](nlohmann::json& j) { j["adapters"][0]["faults"]["openError"] = 5; });
    Core::OperationReturn unreachable(SepParallelQM::ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_FALSE(publishControllerCommandStatus(pause, *controller, unreachable));
    EXPECT_FALSE(unreachable.IsSuccess());
    EXPECT_TRUE(unreachable.HasAttribute(SepParallelQM::ATTR_NAME_LOW_LEVEL_STATUS));
}

// ---- the controller visit's arguments ----------------------------------------

class SepControllerFlashArguments : public SepParallelFlashMachine {};

TEST_F(SepControllerFlashArguments, RefusalsSendNothing) {
    AddControllerSeps();
    // A SEP of another product below the same controller.
    SepParallelDevice other = controllerSeps[4];
    Describe(*other, "FENN-BP-10SFF   ", "1.00");
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
    const SepParallelArgs withImage = {{SepParallelSA::ATTR_NAME_BUFFER_ADDRESS, address},
                                       {SepParallelSA::ATTR_NAME_BUFFER_SIZE, "10000"}};
    const SepParallelArgs sep20 = UniqueIds({20});
    const auto with = [&](SepParallelArgs more) { return Plus(Plus(withImage, sep20), more); };
    const auto imageRow = [&](const char* name, const std::string& value) {
        SepParallelArgs args = Plus(sep20, {{name, value}});
        if (std::string(name) != SepParallelSA::ATTR_NAME_BUFFER_ADDRESS)
            args.emplace_back(SepParallelSA::ATTR_NAME_BUFFER_ADDRESS, address);
        if (std::string(name) != SepParallelSA::ATTR_NAME_BUFFER_SIZE)
            args.emplace_back(SepParallelSA::ATTR_NAME_BUFFER_SIZE, "10000");
        return args;
    };
    const char* missing = SepParallelQM::ATTR_VALUE_STATUS_ARGUMENT_MISSING;
    const char* invalid = SepParallelQM::ATTR_VALUE_STATUS_ARGUMENT_INVALID;
    const char* failure = SepParallelQM::ATTR_VALUE_STATUS_FAILURE;
    const char* combination =
        SepParallelSA::ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_ARGUMENT_COMBINATION;
    struct Row {
        const char* what;
        SepParallelArgs args;
        const char* status;
        const char* named; // the argument, or the failure reason
    };
    const Row rows[] = {
        {"nothing at all", {}, missing, SepParallelQM::ATTR_NAME_UNIQUE_ID},
        {"no address", Plus(sep20, {{SepParallelSA::ATTR_NAME_BUFFER_SIZE, "10000"}}), missing,
         SepParallelSA::ATTR_NAME_BUFFER_ADDRESS},
        {"no image at all", sep20, missing, SepParallelSA::ATTR_NAME_BUFFER_SIZE},
        {"image without a selection", withImage, missing, SepParallelQM::ATTR_NAME_UNIQUE_ID},
        {"product UNKNOWN alone",
         Plus(withImage, {{SepParallelSP::ATTR_NAME_PRODUCT_ID, "UNKNOWN"}}), missing,
         SepParallelQM::ATTR_NAME_UNIQUE_ID},
        {"product and unique id",
         with({{SepParallelSP::ATTR_NAME_PRODUCT_ID, kSepParallelProduct}}), failure, combination},
        {"second unique id names no SEP", with({{SepParallelQM::ATTR_NAME_UNIQUE_ID, "SEP-99"}}),
         invalid, SepParallelQM::ATTR_NAME_UNIQUE_ID},
        {"product of no SEP here",
         Plus(withImage, {{SepParallelSP::ATTR_NAME_PRODUCT_ID, "NO-SUCH-ENCL    "}}), invalid,
         SepParallelSP::ATTR_NAME_PRODUCT_ID},
        {"SEPs of two products", with({{SepParallelQM::ATTR_NAME_UNIQUE_ID, Id(24)}}), failure,
         combination},
        {"address 0", imageRow(SepParallelSA::ATTR_NAME_BUFFER_ADDRESS, "0"), invalid,
         SepParallelSA::ATTR_NAME_BUFFER_ADDRESS},
        {"address not a number", imageRow(SepParallelSA::ATTR_NAME_BUFFER_ADDRESS, "0x1000"),
         invalid, SepParallelSA::ATTR_NAME_BUFFER_ADDRESS},
        {"size 0", imageRow(SepParallelSA::ATTR_NAME_BUFFER_SIZE, "0"), invalid,
         SepParallelSA::ATTR_NAME_BUFFER_SIZE},
        {"size below 0", imageRow(SepParallelSA::ATTR_NAME_BUFFER_SIZE, "-5"), invalid,
         SepParallelSA::ATTR_NAME_BUFFER_SIZE},
        {"size beyond 24 bits", imageRow(SepParallelSA::ATTR_NAME_BUFFER_SIZE, "16777216"), invalid,
         SepParallelSA::ATTR_NAME_BUFFER_SIZE},
        {"batch beyond 16 bits",
         with({{SepParallelSA::ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE, "65536"}}), invalid,
         SepParallelSA::ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE},
        {"batch below 0", with({{SepParallelSA::ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE, "-1"}}),
         invalid, SepParallelSA::ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE},
        {"rescan delay below 0", with({{SepParallelSA::ATTR_NAME_RESCAN_DELAY, "-1"}}), invalid,
         SepParallelSA::ATTR_NAME_RESCAN_DELAY},
        {"rescan delay beyond 32-bit milliseconds",
         with({{SepParallelSA::ATTR_NAME_RESCAN_DELAY, "4294968"}}), invalid,
         SepParallelSA::ATTR_NAME_RESCAN_DELAY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CommandLayerTest::CountingDeviceIo io;
        const Core::OperationReturn result = Perform(controller, row.args, false);
        EXPECT_EQ(StatusOf(result), row.status);
        const char* attribute = row.status == std::string(failure)
                                    ? SepParallelQM::ATTR_NAME_OPERATION_FAILURE_REASON
                                    : SepParallelQM::ATTR_NAME_ARGUMENT_NAME;
        EXPECT_EQ(result.GetAttribute(attribute), row.named);
        // No pause and so no resume either.
        EXPECT_EQ(io.calls, 0);
    }

    // Unique ids that are not given as values select nothing.
    {
        Common::shared_ptr<Core::DeviceOperation> op =
            DeviceOperationCreator<Operations::WriteFlashSEPFirmware>().Create();
        for (const auto& a : withImage)
            op->AddArgument(Core::DeviceOperation::ACTION_VALUE, a.first,
                            Core::AttributeValue(a.second));
        op->AddArgument(Core::DeviceOperation::ACTION_RELATIVE, SepParallelQM::ATTR_NAME_UNIQUE_ID,
                        Core::AttributeValue(Id(20)));
        CommandLayerTest::CountingDeviceIo io;
        const Core::OperationReturn result = controller->PerformOperation(op);
        EXPECT_EQ(StatusOf(result), invalid);
        EXPECT_EQ(result.GetAttribute(SepParallelQM::ATTR_NAME_ARGUMENT_NAME),
                  SepParallelQM::ATTR_NAME_UNIQUE_ID);
        EXPECT_EQ(io.calls, 0);
    }

    // Product "UNKNOWN" with a unique id is the unique-id selection.
    {
        CommandLayerTest::CountingDeviceIo io;
        const Core::OperationReturn result = Perform(
            controller, Plus(UniqueIds({20}), {{SepParallelSP::ATTR_NAME_PRODUCT_ID, "UNKNOWN"},
                                               {SepParallelSA::ATTR_NAME_RESET_SEP,
                                                SepParallelSA::ATTR_VALUE_RESET_SEP_FALSE}}));
        EXPECT_EQ(StatusOf(result), SepParallelQM::ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_EQ(SepParallelRead(io.sent, std::this_thread::get_id()).downloads.at(20),
                  int(kSepParallelPieces));
    }
}

} // namespace

