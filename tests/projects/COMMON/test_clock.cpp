/*
 * Tests Common's clock: a millisecond reading written into an int32, elapsed seconds since such a
 * reading, and a sleep call, all with a replaceable clock source and sleep function. The FakeTime
 * fixture swaps in a counter that moves only by the sleeps requested, and TearDown puts the
 * previous functions back. The plain Clock tests use the real sources.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "projects/COMMON/clock.h"

namespace {

// A clock that only moves when the code under test sleeps.
std::atomic<std::int64_t> fakeNow{0};
// slept totals every requested sleep, so a test can check that Sleep passed on the exact amount.
std::atomic<std::uint32_t> slept{0};
std::int64_t FakeClock() {
    return fakeNow.load();
}
void FakeSleep(std::uint32_t ms) {
    slept += ms;
    fakeNow += ms;
}

class FakeTime : public ::testing::Test {
protected:
    void SetUp() override {
        fakeNow = 0;
        slept = 0;
        // Each setter returns the function it replaces; these are kept so that TearDown can
        // restore them and later tests get the real clock.
        previousClock = Common::SetClockSource(&FakeClock);
        previousSleep = Common::SetSleepFunction(&FakeSleep);
    }
    void TearDown() override {
        Common::SetClockSource(previousClock);
        Common::SetSleepFunction(previousSleep);
    }
    Common::ClockSource previousClock = nullptr;
    Common::SleepFunction previousSleep = nullptr;
};

TEST_F(FakeTime, ElapsedSecondsAndInjectedSleep) {
    fakeNow = 2000;
    std::int32_t start = 0;
    EXPECT_EQ(Common::Clock(start), 2000);
    EXPECT_EQ(start, 2000);

    Common::Sleep(1500); // takes no time
    EXPECT_EQ(slept, 1500u);
    // A 2000 ms start plus the 1500 ms fake sleep gives 3500 ms, which reads as 1.5 seconds
    // elapsed.
    EXPECT_DOUBLE_EQ(Common::ElapsedSeconds(start), 1.5);
}

TEST_F(FakeTime, ClockOutOfRangeReadsMinusOne) {
    fakeNow = 2147483647LL;
    std::int32_t now = 0;
    EXPECT_EQ(Common::Clock(now), 2147483647);
    // One past the largest int32 value cannot be stored, so Clock returns -1 and also writes -1
    // into its argument.
    fakeNow = 2147483648LL;
    EXPECT_EQ(Common::Clock(now), -1);
    EXPECT_EQ(now, -1);
}

TEST(Clock, CountsWallTimeNotProcessorTime) {
    std::int32_t start = 0;
    Common::Clock(start);
    ASSERT_GE(start, 0);
    // Waiting uses no processor time, yet the clock moves.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    std::int32_t now = 0;
    Common::Clock(now);
    // The 120 ms wait is checked against only 100 ms, leaving margin for a coarse timer.
    EXPECT_GE(now - start, 100);
    EXPECT_GE(Common::ElapsedSeconds(start), 0.1);
}

TEST(Clock, DefaultSleepWaits) {
    const auto before = std::chrono::steady_clock::now();
    Common::Sleep(30);
    // The check uses 25 ms rather than 30 to allow for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(25));
}

} // namespace
