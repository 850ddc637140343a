#include "os_common/threads/taskPool.h"
#include "os_common/threads/commonLock.h"
#include "os_common/threads/task.h"
#include "os_common/threads/taskQueue.h"
#include "os_dep_windows/synchronization/commonMutex.h"
#include "os_dep_windows/threads/commonThread.h"
#include "tests/fixtures/testGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using Pool = TaskPool<CommonThread>;
using Worker = TaskWorker<CommonThread>;

// Only a broken pool waits this long: a loaded machine running the tests under
// an emulator may take many seconds to schedule a new thread.
constexpr auto patience = std::chrono::seconds(120);

// Supervision in fake time: every pass "sleeps" two seconds of a clock that
// only the supervisor reads, and lets the test act between passes.
class FakeTiming {
public:
    explicit FakeTiming(Pool& pool) {
        pool.setTiming([this](std::uint32_t ms) { sleep(ms); }, [this]() { return now; });
    }
    std::function<void(int pass)> onPass;
    int passes = 0;
    double now = 0.0;

private:
    void sleep(std::uint32_t ms) {
        ++passes;
        now += ms / 1000.0;
        if (onPass) {
            onPass(passes);
        }
        // Give the workers a moment of real time between passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Unsupervised unless given a time-out: the fake clock runs ahead of real
// time, so a supervised task the scheduler leaves waiting on a loaded machine
// would be taken for a stalled one.
class RecordingTask : public SafeTask<CommonMutex> {
public:
    explicit RecordingTask(double timeout = 0.0) : SafeTask<CommonMutex>(timeout) {}
    void run() override { ran = true; }
    std::atomic<bool> ran{false};
};

// Starts, beats once with a status, then waits for its gate without beating,
// like a device command that does not come back. Afterwards it beats, which
// throws when the pool has given up on it.
class StallingTask : public SafeTask<CommonMutex> {
public:
    StallingTask(double timeout, SynchronizableInterface* heldLock = nullptr)
        : SafeTask<CommonMutex>(timeout), lock(heldLock) {}
    void run() override {
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; }
        } done{finished};
        for (CommonLock held(lock, true); held.once; held.once = 0) {
            beat("flash", 3);
            started.open();
            gate.wait();
            beat();
            continuedAfterBeat = true;
        }
    }
    TestGate started;
    TestGate gate;
    std::atomic<bool> continuedAfterBeat{false};
    std::atomic<bool> finished{false};

private:
    SynchronizableInterface* lock;
};

// A task that takes the same lock as the stalled one.
class LockingTask : public SafeTask<CommonMutex> {
public:
    explicit LockingTask(SynchronizableInterface* sharedLock)
        : SafeTask<CommonMutex>(0.0), lock(sharedLock) {}
    void run() override {
        for (CommonLock held(lock, true); held.once; held.once = 0) {
            ran = true;
        }
    }
    std::atomic<bool> ran{false};

private:
    SynchronizableInterface* lock;
};

bool waitFor(const std::atomic<bool>& flag) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!flag && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return flag;
}

TEST(SafeTask, BeatsCountAndSetTimeoutAndStatus) {
    RecordingTask task(30.0);
    EXPECT_EQ(1, task.beat(-1.0));
    EXPECT_EQ(30.0, task.getTimeout());
    EXPECT_EQ(2, task.beat("flash", 3));
    EXPECT_EQ("flash:3", task.getStatusText());
    EXPECT_EQ(3, task.beat(5.0, "step", -1));
    EXPECT_EQ("step:4294967295", task.getStatusText());
    EXPECT_EQ(5.0, task.getTimeout());
    EXPECT_EQ(4, task.beat(0.0));
    EXPECT_EQ("", task.getStatusText());
    EXPECT_EQ(0.0, task.getTimeout());
    EXPECT_EQ(5, task.beat());
    task.reset();
    EXPECT_EQ(0, task.getBeatCount());
}

TEST(SafeTask, ACancelledTaskThrowsOnItsNextBeat) {
    RecordingTask task;
    task.beat("flash", 1);
    EXPECT_FALSE(task.isCancelled());
    task.cancel();
    EXPECT_TRUE(task.isCancelled());
    EXPECT_THROW(task.beat(), TaskInterface::TaskCancelledException);
    EXPECT_THROW(task.beat("x", 2), TaskInterface::TaskCancelledException);
    EXPECT_EQ(1, task.getBeatCount());
}

TEST(HeartbeatStub, AcceptsEverythingAndKeepsNothing) {
    HeartbeatStub stub;
    EXPECT_EQ(0, stub.beat(10.0, "x", 1));
    EXPECT_EQ(0, stub.beat());
    EXPECT_EQ(0, stub.getBeatCount());
    EXPECT_EQ(0.0, stub.getTimeout());
    EXPECT_EQ("", stub.getStatusText());
}

TEST(TaskQueue, IsFirstInFirstOutAndRefusesNull) {
    TaskQueue queue;
    RecordingTask a, b;
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(nullptr, queue.pop());
    queue.push(&a);
    queue.push(&b);
    EXPECT_EQ(2, queue.size());
    EXPECT_EQ(&a, queue.pop());
    EXPECT_EQ(&b, queue.waitAndPop());
    queue.push(&a);
    queue.clear();
    EXPECT_TRUE(queue.empty());
    try {
        queue.push(nullptr);
        FAIL();
    } catch (const TaskQueue::QueueException& e) {
        EXPECT_STREQ("Error accessing task queue\n\tInvalid NULL pointer to task", e.what());
    }
}

TEST(TaskWorker, StartWithoutQueueThrows) {
    Worker worker(nullptr);
    try {
        worker.start();
        FAIL();
    } catch (const Worker::InvalidNullQueueException& e) {
        EXPECT_STREQ("NULL pointer for queue of tasks\n\tTried to start worker without a queue",
                     e.what());
    }
}

TEST(TaskPool, NullQueueThrowsAndEmptyQueueReturnsAtOnce) {
    Pool pool;
    FakeTiming timing(pool);
    EXPECT_THROW(pool.run(nullptr), Pool::InvalidNullTaskQueueException);
    TaskQueue empty;
    EXPECT_TRUE(pool.run(&empty));
    // No supervision pass, so no worker was ever watched.
    EXPECT_EQ(0, timing.passes);
}

TEST(TaskPool, RunsEveryTaskInOrderOnSeveralWorkers) {
    for (int workers : {1, 3}) {
        Pool pool(workers);
        FakeTiming timing(pool);
        TaskQueue queue;
        RecordingTask tasks[5];
        for (auto& task : tasks) {
            queue.push(&task);
        }
        EXPECT_TRUE(pool.run(&queue));
        for (auto& task : tasks) {
            EXPECT_TRUE(task.ran);
        }
        EXPECT_TRUE(queue.empty());
    }
}

TEST(TaskPool, AThrowingTaskIsReportedAndTheNextOneRuns) {
    class Throwing : public SafeTask<CommonMutex> {
    public:
        Throwing() : SafeTask<CommonMutex>(0.0) {}
        void run() override { throw std::runtime_error("device gone"); }
    };
    Pool pool;
    FakeTiming timing(pool);
    TaskQueue queue;
    Throwing throwing;
    RecordingTask next;
    queue.push(&throwing);
    queue.push(&next);
    testing::internal::CaptureStderr();
    const bool result = pool.run(&queue);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result);
    EXPECT_TRUE(next.ran);
    EXPECT_NE(std::string::npos, errors.find("Tasks should not throw exceptions\n!device gone\n"))
        << errors;
}

// A task with a time-out of 30 s that never beats: the pass that first sees it
// starts its stalled time at 0, the 16 passes after it raise it to 32 s, the
// 17th finds 32 > 30 and marks the worker, the 18th kills and replaces it,
// 36 s after the first pass. The rest of the queue runs on the new worker.
TEST(TaskPool, AStalledTaskIsGivenUpInThe18thPassAfterItWasFirstSeen) {
    Pool pool;
    FakeTiming timing(pool);
    TaskQueue queue;
    StallingTask stalled(30.0);
    RecordingTask next;
    queue.push(&stalled);
    queue.push(&next);
    int firstPassSeeingIt = 0;
    int killPass = 0;
    timing.onPass = [&](int pass) {
        if (pass == 1) {
            // The first pass must find the task running.
            ASSERT_TRUE(stalled.started.wait());
            firstPassSeeingIt = pass;
            return;
        }
        if (killPass == 0 && stalled.isCancelled()) {
            // Seen at the start of the pass after the one that killed it.
            killPass = pass - 1;
            stalled.gate.open();
        }
    };
    testing::internal::CaptureStderr();
    const bool result = pool.run(&queue);
    const std::string errors = testing::internal::GetCapturedStderr();
    if (killPass == 0 && stalled.isCancelled()) {
        // The new worker finished the queue within the pass that killed.
        killPass = timing.passes;
    }
    stalled.gate.open();

    EXPECT_FALSE(result);
    EXPECT_EQ(1, firstPassSeeingIt);
    EXPECT_EQ(firstPassSeeingIt + 18, killPass);
    // Each pass sleeps 2 s: the kill comes 36 s after the first pass.
    EXPECT_EQ(36, (killPass - firstPassSeeingIt) * 2);
    EXPECT_TRUE(next.ran);
    EXPECT_NE(std::string::npos, errors.find(" @ flash:3 Timed Out; Killing...\n")) << errors;
    EXPECT_EQ(0u, errors.find("Thread ")) << errors;
    ASSERT_TRUE(waitFor(stalled.finished));
    EXPECT_FALSE(stalled.continuedAfterBeat);
}

// A task that ends after a long silence hands over to the next one, which
// gets its own full time-out: the stalled time starts again with the change
// of task, even where the heartbeat count reads the same.
TEST(TaskPool, ANewTaskStartsWithAFreshStalledTime) {
    Pool pool;
    FakeTiming timing(pool);
    TaskQueue queue;
    StallingTask first(30.0);
    StallingTask second(30.0);
    queue.push(&first);
    queue.push(&second);
    int secondSeen = 0;
    int killPass = 0;
    timing.onPass = [&](int pass) {
        if (pass == 1) {
            ASSERT_TRUE(first.started.wait());
        }
        if (pass == 10) {
            // 18 s without a heartbeat, then the first task ends; this pass
            // finds the second one running, with the count the first had.
            first.gate.open();
            ASSERT_TRUE(second.started.wait());
            secondSeen = pass;
        }
        if (killPass == 0 && second.isCancelled()) {
            killPass = pass - 1;
            second.gate.open();
        }
    };
    testing::internal::CaptureStderr();
    const bool result = pool.run(&queue);
    testing::internal::GetCapturedStderr();
    if (killPass == 0 && second.isCancelled()) {
        killPass = timing.passes;
    }
    second.gate.open();

    EXPECT_FALSE(result);
    EXPECT_TRUE(first.continuedAfterBeat);
    EXPECT_FALSE(first.isCancelled());
    EXPECT_EQ(10, secondSeen);
    EXPECT_EQ(secondSeen + 18, killPass);
    ASSERT_TRUE(waitFor(second.finished));
}

// The stalled task holds a lock that the next task needs. Its worker is given
// up on; when the stalled call comes back, the task's next beat unwinds it and
// releases the lock, so the next task gets the lock instead of waiting for
// ever.
TEST(TaskPool, AGivenUpTaskReleasesItsLockForTheNextTask) {
    Pool pool;
    FakeTiming timing(pool);
    TaskQueue queue;
    CommonMutex deviceLock;
    StallingTask stalled(1.0, &deviceLock);
    LockingTask next(&deviceLock);
    queue.push(&stalled);
    queue.push(&next);
    timing.onPass = [&](int pass) {
        if (pass == 1) {
            ASSERT_TRUE(stalled.started.wait());
        }
        if (stalled.isCancelled() && !stalled.gate.opened()) {
            stalled.gate.open();
        }
    };
    testing::internal::CaptureStderr();
    const bool result = pool.run(&queue);
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(result);
    EXPECT_TRUE(next.ran);
    EXPECT_NE(std::string::npos, errors.find("Timed Out; Killing...")) << errors;
    ASSERT_TRUE(waitFor(stalled.finished));
    EXPECT_FALSE(stalled.continuedAfterBeat);
    EXPECT_EQ(0, deviceLock.tryLock());
    deviceLock.unlock();
}

// Tasks that stall far past their time-out and are left to finish: with
// killing switched off, and with a time-out of 0 (no supervision).
TEST(TaskPool, StalledTasksRunToTheirEndWithoutKillingOrWithoutTimeout) {
    struct Case {
        double timeout;
        bool killOnTimeout;
    };
    for (const Case& c : {Case{30.0, false}, Case{0.0, true}}) {
        Pool pool(1, c.killOnTimeout);
        FakeTiming timing(pool);
        TaskQueue queue;
        StallingTask stalled(c.timeout);
        RecordingTask next;
        queue.push(&stalled);
        queue.push(&next);
        timing.onPass = [&](int pass) {
            if (pass == 1) {
                ASSERT_TRUE(stalled.started.wait());
            }
            if (pass == 60) {
                // Two minutes of supervision without a heartbeat.
                stalled.gate.open();
            }
        };
        testing::internal::CaptureStderr();
        const bool result = pool.run(&queue);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(result) << c.timeout;
        EXPECT_TRUE(stalled.continuedAfterBeat) << c.timeout;
        EXPECT_FALSE(stalled.isCancelled()) << c.timeout;
        EXPECT_TRUE(next.ran) << c.timeout;
        EXPECT_EQ(std::string::npos, errors.find("Killing")) << errors;
        EXPECT_GE(timing.passes, 60);
    }
}

// A heartbeat every 20 s keeps a task with a 30 s time-out alive for as long
// as it runs.
TEST(TaskPool, AMovingHeartbeatKeepsTheTaskAlive) {
    class BeatingTask : public SafeTask<CommonMutex> {
    public:
        BeatingTask() : SafeTask<CommonMutex>(30.0) {}
        void run() override {
            started.open();
            for (int i = 0; i < beats; ++i) {
                std::unique_lock<std::mutex> lock(tickMutex);
                if (!changed.wait_for(lock, patience, [&]() { return ticks > i; })) {
                    return;
                }
                beat("step", i);
                acknowledged = i + 1;
                changed.notify_all();
            }
            done = true;
        }
        // Lets the task beat once and waits until it has.
        void tick() {
            std::unique_lock<std::mutex> lock(tickMutex);
            ++ticks;
            changed.notify_all();
            changed.wait_for(lock, patience, [&]() { return acknowledged >= ticks; });
        }
        const int beats = 6;
        TestGate started;
        std::mutex tickMutex;
        std::condition_variable changed;
        int ticks = 0;
        int acknowledged = 0;
        std::atomic<bool> done{false};
    };
    Pool pool;
    FakeTiming timing(pool);
    TaskQueue queue;
    BeatingTask task;
    queue.push(&task);
    timing.onPass = [&](int pass) {
        if (pass == 1) {
            ASSERT_TRUE(task.started.wait());
        }
        if (pass % 10 == 0 && pass / 10 <= task.beats) {
            task.tick();
        }
    };
    EXPECT_TRUE(pool.run(&queue));
    EXPECT_TRUE(task.done);
    EXPECT_FALSE(task.isCancelled());
    EXPECT_GE(timing.passes, 60);
}

} // namespace
