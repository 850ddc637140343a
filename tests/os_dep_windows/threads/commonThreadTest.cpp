#include "os_dep_windows/threads/commonThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    bool done = false;
    std::uint32_t seenId = 0;
};

unsigned recordId(void* argument) {
    auto* shared = static_cast<Shared*>(argument);
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->seenId = CommonThread::getCurrentThreadId();
    shared->changed.wait(lock, [&]() { return shared->release; });
    shared->done = true;
    shared->changed.notify_all();
    return 0;
}

TEST(CommonThread, StartRunsTheRoutineAndJoinWaitsForIt) {
    Shared shared;
    shared.release = true;
    CommonThread thread;
    EXPECT_EQ(0u, thread.getThreadId());
    EXPECT_EQ(1, thread.start(&recordId, &shared));
    EXPECT_NE(0, thread.join());
    EXPECT_TRUE(shared.done);
    // The thread knows the identifier under which it was started.
    EXPECT_EQ(thread.getThreadId(), shared.seenId);
    EXPECT_NE(CommonThread::getCurrentThreadId(), shared.seenId);
    EXPECT_EQ(CommonThread::getCurrentThreadId(), CommonThread::getCurrentThreadId());
}

TEST(CommonThread, StartWithoutRoutineThrowsAndCreatesNothing) {
    CommonThread thread;
    try {
        thread.start(nullptr, nullptr);
        FAIL();
    } catch (const CommonThread::FailedCreateThreadException& e) {
        EXPECT_STREQ("Failed to create thread\n\tNull Function Pointer", e.what());
    }
    EXPECT_FALSE(thread.isStarted());
    EXPECT_THROW(thread.join(), CommonThread::FailedJoinThreadException);
    EXPECT_THROW(thread.kill(), CommonThread::FailedKillThreadException);
}

// The first routine is held until the second start has been refused, so the
// refusal is seen while the thread certainly runs, whatever the scheduler does.
TEST(CommonThread, ASecondStartWhileRunningIsRefused) {
    Shared shared;
    CommonThread thread;
    thread.start(&recordId, &shared);
    const std::uint32_t firstId = thread.getThreadId();
    try {
        thread.start(&recordId, &shared);
        ADD_FAILURE() << "a second start was accepted";
    } catch (const CommonThread::FailedCreateThreadException& e) {
        EXPECT_STREQ("Failed to create thread\n\tThread already started", e.what());
    }
    EXPECT_TRUE(thread.isStarted());
    EXPECT_EQ(firstId, thread.getThreadId());
    {
        std::lock_guard<std::mutex> guard(shared.mutex);
        shared.release = true;
        shared.changed.notify_all();
    }
    EXPECT_NE(0, thread.join());
    // Only the first routine ran, under the identifier of the first start.
    EXPECT_TRUE(shared.done);
    EXPECT_EQ(firstId, shared.seenId);
}

TEST(CommonThread, KillLetsTheThreadGoAndItFinishesOnItsOwn) {
    Shared shared;
    {
        CommonThread thread;
        thread.start(&recordId, &shared);
        EXPECT_NE(0, thread.kill());
        EXPECT_FALSE(thread.isStarted());
    }
    // The killed thread still runs; it ends when its routine returns. The
    // limit only turns a thread that never ends into a failure: a loaded
    // machine may take many seconds to schedule it.
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.release = true;
    shared.changed.notify_all();
    EXPECT_TRUE(
        shared.changed.wait_for(lock, std::chrono::seconds(120), [&]() { return shared.done; }));
}

TEST(CommonThread, ThreadIdentifiersAreUnique) {
    std::set<std::uint32_t> ids;
    std::mutex mutex;
    std::thread threads[8];
    for (auto& t : threads) {
        t = std::thread([&]() {
            const std::uint32_t id = CommonThread::getCurrentThreadId();
            std::lock_guard<std::mutex> guard(mutex);
            ids.insert(id);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(8u, ids.size());
    EXPECT_EQ(0u, ids.count(0));
}

} // namespace
