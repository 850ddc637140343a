#include "projects/SYSMOD/core/cisscommandhandler.h"
#include "tests/sim/devices/SimDevicesSupport.h"

#include <atomic>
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

} // namespace
