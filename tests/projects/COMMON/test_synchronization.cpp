#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "projects/COMMON/synchronization.h"

namespace {

using namespace Common::Synchronization;
using std::chrono::milliseconds;

// Waits for the condition, up to a limit that only a broken lock or thread
// reaches (a loaded machine may take seconds to schedule a thread).
template <class F> bool WaitFor(F condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    return condition();
}

TEST(Mutex, RecursiveLockHeldUntilTheLastUnlock) {
    RecursiveProcessMutex mutex;
    mutex.Lock();
    mutex.Lock();
    mutex.Lock();
    EXPECT_EQ(mutex.RecursionCount(), 3u);

    std::atomic<bool> acquired{false};
    std::thread other([&] {
        ScopedMutexLock<RecursiveProcessMutex> lock(mutex);
        acquired = true;
    });

    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(acquired);
    mutex.Unlock();
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(acquired);
    mutex.Unlock();
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(acquired);
    mutex.Unlock();
    other.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(mutex.RecursionCount(), 0u);
}

// A wait that must not keep others out lets go of the mutex however deeply
// the owner holds it, and takes it back as deep.
TEST(Mutex, RecursiveMutexIsSetAsideAndTakenBackAsDeep) {
    RecursiveProcessMutex mutex;
    mutex.Lock();
    mutex.Lock();
    const std::uint64_t depth = mutex.SetAside();
    EXPECT_EQ(depth, 2u);
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        ScopedMutexLock<RecursiveProcessMutex> lock(mutex);
        acquired = true;
    });
    other.join();
    EXPECT_TRUE(acquired);
    mutex.TakeBack(depth);
    EXPECT_EQ(mutex.RecursionCount(), 2u);
    // Held again: another thread gets it only once both levels are unlocked.
    std::atomic<bool> second{false};
    std::thread waiting([&] {
        ScopedMutexLock<RecursiveProcessMutex> lock(mutex);
        second = true;
    });
    EXPECT_FALSE(second);
    mutex.Unlock();
    EXPECT_FALSE(second);
    mutex.Unlock();
    waiting.join();
    EXPECT_TRUE(second);
    // Nothing held: nothing to let go of or take back.
    EXPECT_EQ(mutex.SetAside(), 0u);
    mutex.TakeBack(0);
    EXPECT_EQ(mutex.RecursionCount(), 0u);
}

TEST(Mutex, ProcessMutexIsReentrantOnItsThread) {
    ProcessMutex mutex;
    std::atomic<bool> acquired{false};
    std::thread other;
    {
        ScopedMutexLock<ProcessMutex> outer(mutex);
        ScopedMutexLock<ProcessMutex> inner(mutex);
        other = std::thread([&] {
            ScopedMutexLock<ProcessMutex> lock(mutex);
            acquired = true;
        });
        std::this_thread::sleep_for(milliseconds(30));
        EXPECT_FALSE(acquired);
    }
    other.join();
    EXPECT_TRUE(acquired);
}

class Recorder : public Threadable {
public:
    void operator()() override { ran = true; }
    void Done() override { doneAfterRun = ran.load(); }
    std::atomic<bool> ran{false};
    std::atomic<bool> doneAfterRun{false};
};

TEST(Thread, RunsTheBodyThenDone) {
    Recorder body;
    Thread thread;
    EXPECT_TRUE(thread.IsNull());
    EXPECT_EQ(thread.GetId(), 0u);
    ASSERT_TRUE(thread.Start(body));
    EXPECT_FALSE(thread.IsNull());
    EXPECT_NE(thread.GetId(), 0u);
    thread.Join();
    EXPECT_TRUE(thread.IsNull());
    EXPECT_TRUE(body.ran);
    EXPECT_TRUE(body.doneAfterRun);
    thread.Join(); // nothing held: returns at once
    thread.Close();
}

TEST(ThreadList, EmptyListJoinsAtOnce) {
    ThreadList list;
    list.JoinAll();
    list.clear();
    EXPECT_EQ(list.size(), 0u);
}

TEST(ThreadList, SameThreadIsListedOnceAtTheEnd) {
    Recorder first;
    Recorder second;
    Thread* a = new Thread;
    Thread* b = new Thread;
    ASSERT_TRUE(a->Start(first));
    ASSERT_TRUE(b->Start(second));
    EXPECT_NE(a->GetId(), b->GetId());

    ThreadList list;
    list.Add(a);
    list.Add(b);
    list.Add(a);
    list.Add(nullptr);
    EXPECT_EQ(list.size(), 2u);
    list.JoinAll();
    EXPECT_TRUE(a->IsNull());
    EXPECT_TRUE(b->IsNull());
    EXPECT_EQ(list.size(), 2u); // joined entries stay
}

// The list frees its Thread objects once each, however often one was added.
TEST(ThreadList, TheSameThreadObjectAddedTwiceIsFreedOnce) {
    Recorder body;
    ThreadList list;
    Thread* idle = new Thread; // never started: no identifier
    list.Add(idle);
    list.Add(idle);
    Thread* joined = new Thread;
    ASSERT_TRUE(joined->Start(body));
    list.Add(joined);
    joined->Join(); // its identifier is gone now
    list.Add(joined);
    EXPECT_EQ(list.size(), 2u);
}

class Blocked : public Threadable {
public:
    void operator()() override {
        while (!release) {
            std::this_thread::sleep_for(milliseconds(2));
        }
    }
    void Done() override { finished = true; }
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
};

TEST(ThreadList, DestroyingLetsRunningThreadsGo) {
    static Blocked body; // outlives the thread, which runs on
    body.release = false;
    body.finished = false;
    {
        ThreadList list;
        Thread* thread = new Thread;
        ASSERT_TRUE(thread->Start(body));
        list.Add(thread);
    }
    EXPECT_FALSE(body.finished);
    body.release = true;
    EXPECT_TRUE(WaitFor([] { return body.finished.load(); }));
}

// Each body waits until the whole of its batch has started, so the counts
// below do not depend on timing. It waits on the count of bodies started so
// far, which only grows: the count running drops again as soon as the first
// body of the batch ends, and a body that looked too late would miss it.
class BatchMember : public Threadable {
public:
    BatchMember(int startsNeeded, std::atomic<int>& running, std::atomic<int>& peak,
                std::atomic<int>& sequence, std::atomic<int>& starts)
        : startsNeeded(startsNeeded), running(running), peak(peak), sequence(sequence),
          starts(starts) {}

    void operator()() override {
        startedAt = sequence++;
        int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        ++starts;
        WaitFor([this] { return starts.load() >= startsNeeded; });
        std::this_thread::sleep_for(milliseconds(10));
    }
    void Done() override {
        --running;
        endedAt = sequence++;
    }

    int startsNeeded;
    std::atomic<int>& running;
    std::atomic<int>& peak;
    std::atomic<int>& sequence;
    std::atomic<int>& starts;
    int startedAt = -1;
    int endedAt = -1;
};

TEST(Batches, LimitOfThreeOverSevenBodies) {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> sequence{0};
    std::vector<std::unique_ptr<BatchMember>> members;
    Common::list<Threadable*> bodies;
    std::atomic<int> starts{0};
    for (int i = 0; i < 7; ++i) {
        // Batches of three: bodies 1-3 wait for 3 starts, 4-6 for 6, 7 for 7.
        members.emplace_back(
            new BatchMember(std::min((i / 3 + 1) * 3, 7), running, peak, sequence, starts));
        bodies.PushBack(members.back().get());
    }

    EXPECT_EQ(RunInBatches(bodies, 3), 0u);

    EXPECT_EQ(peak, 3);
    EXPECT_EQ(running, 0);
    auto lastEnd = [&](int from, int to) {
        int last = -1;
        for (int i = from; i < to; ++i) {
            last = std::max(last, members[i]->endedAt);
        }
        return last;
    };
    for (int i = 3; i < 6; ++i) {
        EXPECT_GT(members[i]->startedAt, lastEnd(0, 3)) << "body " << i + 1;
    }
    EXPECT_GT(members[6]->startedAt, lastEnd(3, 6));
}

TEST(Batches, LimitZeroStartsAllAtOnce) {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> sequence{0};
    std::vector<std::unique_ptr<BatchMember>> members;
    Common::list<Threadable*> bodies;
    std::atomic<int> starts{0};
    for (int i = 0; i < 5; ++i) {
        members.emplace_back(new BatchMember(5, running, peak, sequence, starts));
        bodies.PushBack(members.back().get());
    }
    EXPECT_EQ(RunInBatches(bodies, 0), 0u);
    EXPECT_EQ(peak, 5);
    for (const auto& m : members) {
        EXPECT_GE(m->endedAt, 0);
    }
}

TEST(Batches, AMissingBodyIsReportedAsNotStarted) {
    Recorder body;
    Common::list<Threadable*> bodies;
    bodies.PushBack(&body);
    bodies.PushBack(nullptr);
    EXPECT_EQ(RunInBatches(bodies, 2), 1u);
    EXPECT_TRUE(body.ran);
}

} // namespace
