/*
 * Checks the Windows mutex and condition variable through their return codes, where 0 means
 * success: tryLock's re-entry and its failure from another thread, a wait refused without a mutex,
 * and a wait that gives up the mutex until it is notified.
 */
#include "os_dep_windows/synchronization/commonConditionVariable.h"
#include "os_dep_windows/synchronization/commonMutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CommonMutex, TryLockTakesAFreeMutexAndFailsWhileAnotherThreadHoldsIt) {
    CommonMutex mutex;
    ASSERT_EQ(0, mutex.tryLock());
    // The holder may take it again, like a critical section.
    EXPECT_EQ(0, mutex.tryLock());
    mutex.unlock();

    int fromOtherThread = -1;
    std::thread other([&]() { fromOtherThread = mutex.tryLock(); });
    other.join();
    // The holder took the mutex twice but released it once, so it is still held here.
    EXPECT_NE(0, fromOtherThread);

    // This second unlock releases the last hold and frees the mutex.
    mutex.unlock();
    std::thread again([&]() {
        fromOtherThread = mutex.tryLock();
        if (fromOtherThread == 0) {
            mutex.unlock();
        }
    });
    again.join();
    EXPECT_EQ(0, fromOtherThread);
    EXPECT_NE(nullptr, mutex.getNativeHandle());
}

TEST(CommonConditionVariable, WaitWithoutMutexThrows) {
    CommonConditionVariable condition;
    try {
        condition.wait(nullptr);
        FAIL();
    } catch (const CommonConditionVariableInterface::FailedWaitConditionVarException& e) {
        EXPECT_STREQ("Failed to wait on condition variable\n\tNULL Mutex Pointer", e.what());
    }
}

TEST(CommonConditionVariable, WaitReleasesTheMutexUntilNotified) {
    CommonMutex mutex;
    CommonConditionVariable condition;
    bool ready = false;
    bool seen = false;
    std::thread waiter([&]() {
        mutex.lock();
        // The waiter checks ready again after each wake-up, and skips waiting if the notification
        // came first.
        while (!ready) {
            EXPECT_EQ(0, condition.wait(&mutex));
        }
        seen = true;
        mutex.unlock();
    });
    // The waiter sleeps without the mutex, so this thread can take it.
    mutex.lock();
    ready = true;
    EXPECT_EQ(0, condition.notifyAll());
    mutex.unlock();
    waiter.join();
    EXPECT_TRUE(seen);
    // A notification with no waiter left still reports success.
    EXPECT_EQ(0, condition.notifyOne());
}

} // namespace
