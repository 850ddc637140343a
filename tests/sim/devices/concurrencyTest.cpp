#include "projects/SYSMOD/core/cisscommandhandler.h"
#include "sim/devices/AdaptersSection.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace Interface::SysMod;
using simdevicestest::AdapterLines;
using simdevicestest::Text;

const std::uint8_t kControllerLun[8] = {};
const std::uint8_t kIdentifyController[10] = {0x26, 0, 0, 0, 0, 0, 0x11, 0x04, 0x00, 0};

std::atomic<int> busyWaits{0};
void CountWait(std::uint32_t) {
    ++busyWaits;
}

struct ConcurrentRequests : simdevicestest::MachineTest {
    void SetUp() override { Load("adapters-ciss.json"); }
};

// Commands to one adapter from several threads, each on its own node, while
// the adapter turns the first three calls away as busy.
TEST_F(ConcurrentRequests, EachCommandOnItsOwnNodeGetsItsOwnAnswer) {
    busyWaits = 0;
    RetrySleepFunction previous = SetRetrySleep(&CountWait);
    constexpr int kThreads = 8, kRounds = 25;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                MiniportContext context;
                std::uint8_t scsiStatus = 0xEE;
                std::uint16_t commandStatus = 0xEEEE;
                std::vector<std::uint8_t> data(1024, 0);
                DeviceNode node(AdapterLines("\\\\.\\Scsi1:", "0"), false);
                if (SendCISSPassThrough(context, node, kControllerLun, kTransferIn,
                                        kIdentifyController, 10, data.data(), 1024, nullptr, 0,
                                        scsiStatus, commandStatus) &&
                    Text(&data[5], 4) == "2.10" && context.lowLevelStatus == 0)
                    ++good;
            }
        });
    for (auto& t : threads)
        t.join();
    SetRetrySleep(previous);
    EXPECT_EQ(kThreads * kRounds, good.load());
    EXPECT_EQ(3, busyWaits.load()) << "each busy answer is given once";
}

// Each adapter has its own lock: a command to one adapter does not wait for a
// command that holds another.
TEST_F(ConcurrentRequests, AnotherAdaptersCommandDoesNotWait) {
    auto& adapters = sim::Machine::instance().model<sim::devices::AdaptersSection>();
    std::unique_lock<std::mutex> held(adapters.find("\\\\.\\Scsi3:")->lock());
    auto other = std::async(std::launch::async, [] {
        MiniportContext context;
        std::uint8_t scsiStatus = 0, data[64] = {};
        std::uint16_t commandStatus = 0;
        DeviceNode node(AdapterLines("\\\\.\\Scsi0:", "0"), false);
        return SendCISSPassThrough(context, node, kControllerLun, kTransferIn, kIdentifyController,
                                   10, data, 64, nullptr, 0, scsiStatus, commandStatus);
    });
    // Only a command stuck on the held lock reaches the limit; a loaded machine
    // may take many seconds to schedule the other thread.
    const bool answered = other.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    held.unlock();
    EXPECT_TRUE(answered) << "the command waited for another adapter's lock";
    EXPECT_TRUE(other.get());
}

} // namespace
