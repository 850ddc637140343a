#include "os_common/threads/commonLock.h"
#include "os_common/threads/commonRecursiveMutex.h"
#include "os_dep_windows/synchronization/commonConditionVariable.h"
#include "os_dep_windows/synchronization/commonMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using RecursiveMutex = CommonRecursiveMutex<CommonMutex, CommonConditionVariable>;

// A lockable whose lock fails, to see what CommonLock does with the failure.
class FailingLockable : public SynchronizableInterface {
public:
    void lock() override { throw std::runtime_error("lock failed"); }
    void unlock() override { ++unlocks; }
    int unlocks = 0;
};

bool takenByAnotherThread(CommonMutex& mutex) {
    int result = 0;
    std::thread other([&]() {
        result = mutex.tryLock();
        if (result == 0) {
            mutex.unlock();
        }
    });
    other.join();
    return result == 0;
}

TEST(CommonLock, RunsTheBlockOnceUnderTheLockAndReleasesItAfter) {
    CommonMutex mutex;
    int runs = 0;
    for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
        ++runs;
        EXPECT_FALSE(takenByAnotherThread(mutex));
    }
    EXPECT_EQ(1, runs);
    EXPECT_TRUE(takenByAnotherThread(mutex));
}

TEST(CommonLock, ReleasesTheLockWhenTheBlockThrows) {
    CommonMutex mutex;
    EXPECT_THROW(
        {
            for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
                throw std::runtime_error("inside");
            }
        },
        std::runtime_error);
    EXPECT_TRUE(takenByAnotherThread(mutex));
}

TEST(CommonLock, WithoutLockableRunsOnceAndLocksNothing) {
    int runs = 0;
    for (CommonLock lock(nullptr, true); lock.once; lock.once = 0) {
        ++runs;
    }
    EXPECT_EQ(1, runs);
}

TEST(CommonLock, LockFailureIsPassedOnOrIgnoredByTheFlag) {
    FailingLockable failing;
    EXPECT_THROW(CommonLock(&failing, true), std::runtime_error);
    int runs = 0;
    for (CommonLock lock(&failing, false); lock.once; lock.once = 0) {
        ++runs;
    }
    EXPECT_EQ(1, runs);
    // A lock that was never taken is not released.
    EXPECT_EQ(0, failing.unlocks);
}

// Waits until the flag is set. Only a broken mutex reaches the limit: a
// loaded machine under sanitizers or an emulator may take many seconds to
// schedule a thread, and counted sleeps would stretch with every late wake-up.
bool eventually(const std::atomic<bool>& flag) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!flag && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return flag;
}

TEST(CommonRecursiveMutex, OwnerMustUnlockAsOftenAsItLocked) {
    RecursiveMutex mutex;
    mutex.lock();
    mutex.lock();
    mutex.lock();
    mutex.unlock();
    mutex.unlock();

    std::atomic<bool> otherHasIt{false};
    std::atomic<bool> letGo{false};
    std::thread other([&]() {
        // Not the owner: changes nothing.
        mutex.unlock();
        mutex.lock();
        otherHasIt = true;
        while (!letGo) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        mutex.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherHasIt);
    mutex.unlock();
    ASSERT_TRUE(eventually(otherHasIt));

    // A fourth unlock by the former owner does not free the new owner's lock.
    mutex.unlock();
    std::atomic<bool> thirdHasIt{false};
    std::thread third([&]() {
        mutex.lock();
        thirdHasIt = true;
        mutex.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(thirdHasIt);
    letGo = true;
    EXPECT_TRUE(eventually(thirdHasIt));
    other.join();
    third.join();
}

} // namespace
