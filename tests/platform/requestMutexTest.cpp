// A lock held across a device request is waited for only while its holder may
// still let go of it.

#include "platform/RequestMutex.h"

#include <gtest/gtest.h>

#include <thread>

#include "../fixtures/heldDeviceIo.h"
#include "../fixtures/letGoThread.h"

TEST(RequestMutex, ItsHolderTakesItAgainAndOthersWaitForItsRelease) {
    platform::RequestMutex mutex;
    ASSERT_TRUE(mutex.lock());
    ASSERT_TRUE(mutex.lock());
    mutex.unlock();
    bool taken = false;
    std::thread waiter([&]() {
        taken = mutex.lock();
        if (taken) {
            mutex.unlock();
        }
    });
    const bool waited = heldflash::untilWaitedFor(mutex);
    // Still held once: the waiter is still waiting, then gets it.
    mutex.unlock();
    waiter.join();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(taken);
    EXPECT_EQ(0u, mutex.waiting());
}

TEST(RequestMutex, AWaitForAThreadLetGoEndsWithoutTheMutex) {
    // Let go before the wait starts, and while it waits.
    for (const bool beforeTheWait : {true, false}) {
        SCOPED_TRACE(beforeTheWait ? "let go before the wait" : "let go during the wait");
        platform::RequestMutex mutex;
        heldflash::LetGoThread holder([&](heldflash::LetGoThread& self) {
            mutex.lock();
            self.held();
            mutex.unlock();
        });
        if (beforeTheWait) {
            holder.letGo();
        }
        bool taken = true;
        std::thread waiter([&]() { taken = mutex.lock(); });
        if (!beforeTheWait) {
            EXPECT_TRUE(heldflash::untilWaitedFor(mutex));
            holder.letGo();
        }
        waiter.join();
        EXPECT_FALSE(taken);
        EXPECT_TRUE(platform::anyThreadLetGo());
        // Once the thread let go has ended, the mutex is free again and the
        // identifier it had counts for no thread.
        holder.finish();
        EXPECT_FALSE(platform::anyThreadLetGo());
        ASSERT_TRUE(mutex.lock());
        mutex.unlock();
    }
}
