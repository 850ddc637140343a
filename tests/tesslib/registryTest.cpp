#include "tests/tesslib/TesslibSupport.h"

#include "tests/fixtures/letGoThread.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace tesslibtest {
namespace {

class RegistryTest : public TesslibTest {
protected:
    void SetUp() override {
        TesslibTest::SetUp();
        CSLDebug_Init();
        ASSERT_EQ(CSLSystem_Init(), SL_SUCCESS);
    }
    std::string config() const override { return "DEBUGLEVEL=0\nDEBUGDIR=.\n"; }

    static CSLCtrl Record(std::uint32_t id, platform::DeviceHandle handle) {
        CSLCtrl c;
        c.ctrlId = id;
        c.handle = handle;
        SLInitMutex(&c.m_mutex);
        return c;
    }
};

TEST_F(RegistryTest, AddFindRemove) {
    CSLCtrl a = Record(4, 0x104), b = Record(7, 0x107);
    CSLSystem_AddCtrl(&a);
    CSLSystem_AddCtrl(&b);
    // A second record with a present id changes nothing (its own handle and
    // mutex stay with the caller).
    CSLCtrl again = Record(4, 0x999);
    CSLSystem_AddCtrl(&again);
    SLDestroyMutex(&again.m_mutex);
    EXPECT_EQ(CSLSystem_GetCount(), 2u);
    ASSERT_NE(CSLSystem_GetCtrl(4), nullptr);
    EXPECT_EQ(CSLSystem_GetCtrl(4)->handle, 0x104);
    EXPECT_EQ(CSLSystem_GetCtrl(5), nullptr);
    EXPECT_EQ(CSLSystem_GetCtrlByPosition(1)->ctrlId, 7u);
    EXPECT_EQ(CSLSystem_GetCtrlByPosition(2), nullptr);

    CSLSystem_RemoveCtrl(9);
    EXPECT_EQ(CSLSystem_GetCount(), 2u);
    CSLSystem_RemoveCtrl(7);
    EXPECT_EQ(CSLSystem_GetCount(), 1u);
    EXPECT_EQ(CSLSystem_GetCtrl(7), nullptr);
    EXPECT_EQ(driver.closes, std::vector<platform::DeviceHandle>{0x107});

    // Without the registry mutex lookups find nothing.
    CSLSystem_CleanUp();
    EXPECT_EQ(CSLSystem_GetCtrl(4), nullptr);
    EXPECT_EQ(driver.closes, (std::vector<platform::DeviceHandle>{0x107, 0x104}));
}

TEST_F(RegistryTest, OutOfBandCleanUpLogsTheMissingMutex) {
    CSLSystem_SetOob(1);
    CSLCtrl a = Record(0, 0x100);
    CSLSystem_AddCtrl(&a);
    CSLSystem_CleanUp();
    EXPECT_NE(log().find("CSLCtrl_CleanUp: SLDestroyMutex Failed (oobMutex) 0x8025"),
              std::string::npos);
}

TEST_F(RegistryTest, MutexIsRecursiveAndOwned) {
    SLMutexHandle m = nullptr;
    ASSERT_EQ(SLInitMutex(&m), SL_SUCCESS);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(SLAcquireMutex(&m), SL_SUCCESS);
    EXPECT_EQ(SLAcquireMutex(&m), SL_SUCCESS);
    EXPECT_EQ(SLReleaseMutex(&m), SL_SUCCESS);
    // Still held once: another thread can neither release it nor take it
    // until the owner has released as often as it acquired.
    MutexWaits waits({m});
    std::thread other([&] {
        EXPECT_EQ(SLReleaseMutex(&m), SL_ERR_MUTEX_RELEASE);
        EXPECT_EQ(SLAcquireMutex(&m), SL_SUCCESS);
        waits.Mark("acquired");
        SLReleaseMutex(&m);
    });
    EXPECT_TRUE(waits.BlockedBeforeEvent("acquired")) << "taken while still held";
    EXPECT_EQ(SLReleaseMutex(&m), SL_SUCCESS);
    other.join();
    EXPECT_TRUE(waits.Marked("acquired"));
    EXPECT_EQ(SLReleaseMutex(&m), SL_ERR_MUTEX_RELEASE);
    EXPECT_EQ(SLDestroyMutex(&m), SL_SUCCESS);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(SLDestroyMutex(&m), SL_ERR_MUTEX_DESTROY);
    EXPECT_EQ(SLAcquireMutex(&m), SL_ERR_MUTEX_ACQUIRE);
}

TEST_F(RegistryTest, MutexOfAnEndedOwnerIsAbandoned) {
    SLMutexHandle m = nullptr;
    SLInitMutex(&m);
    std::thread([&] { EXPECT_EQ(SLAcquireMutex(&m), SL_SUCCESS); }).join();
    EXPECT_EQ(SLAcquireMutex(&m), SL_ERR_MUTEX_ACQUIRE);
    // As with the operating system's mutex, the waiter owns it now.
    EXPECT_EQ(SLReleaseMutex(&m), SL_SUCCESS);
    EXPECT_EQ(SLAcquireMutex(&m), SL_SUCCESS);
    SLReleaseMutex(&m);
    SLDestroyMutex(&m);
}

// A controller's mutex whose owner the flash pool let go (inside a command
// that never returned) is not waited for: the next command fails, and no one
// owns the mutex through that failure. Once the owner is back and releases
// it, it is taken as before.
TEST_F(RegistryTest, MutexOfAnOwnerLetGoIsNotWaitedFor) {
    SLMutexHandle m = nullptr;
    ASSERT_EQ(SLInitMutex(&m), SL_SUCCESS);
    heldflash::LetGoThread owner([&](heldflash::LetGoThread& self) {
        EXPECT_EQ(SLAcquireMutex(&m), SL_SUCCESS);
        self.held();
        EXPECT_EQ(SLReleaseMutex(&m), SL_SUCCESS);
    });
    ASSERT_TRUE(owner.isHolding());
    owner.letGo();
    EXPECT_EQ(SLAcquireMutex(&m), SL_ERR_MUTEX_ACQUIRE);
    EXPECT_EQ(SLReleaseMutex(&m), SL_ERR_MUTEX_RELEASE);

    owner.finish();
    EXPECT_EQ(SLAcquireMutex(&m), SL_SUCCESS);
    EXPECT_EQ(SLReleaseMutex(&m), SL_SUCCESS);
    SLDestroyMutex(&m);
}

// A caller that takes the same mutexes for every command keeps one record of
// each: the record, and the cost of each acquisition, must not grow with the
// number of commands.
TEST_F(RegistryTest, RepeatedAcquisitionsKeepOneRecordPerMutex) {
    SLMutexHandle a = nullptr, b = nullptr;
    SLInitMutex(&a);
    SLInitMutex(&b);
    const std::size_t before = SLRecordedMutexCount();
    for (int k = 0; k < 1000; ++k) {
        ASSERT_EQ(SLAcquireMutex(&a), SL_SUCCESS);
        ASSERT_EQ(SLAcquireMutex(&b), SL_SUCCESS);
        SLReleaseMutex(&b);
        SLReleaseMutex(&a);
    }
    EXPECT_EQ(before + 2, SLRecordedMutexCount());
    SLDestroyMutex(&b);
    EXPECT_EQ(before + 1, SLRecordedMutexCount());
    SLDestroyMutex(&a);
}

// What a thread-exit destructor below does, and what it got. Plain statics:
// the MinGW runtime may release a thread's thread_local objects, their own
// members included, before it runs their destructors, so the object carries
// nothing itself.
std::atomic<SLMutexHandle*> registryExitMutex{nullptr};
std::atomic<bool> registryExitKeepsIt{false};
std::atomic<std::uint32_t> registryExitResult{0xFFFF};

struct RegistryMutexAtThreadExit {
    ~RegistryMutexAtThreadExit() {
        if (SLMutexHandle* m = registryExitMutex.load()) {
            registryExitResult = SLAcquireMutex(m);
            if (!registryExitKeepsIt)
                SLReleaseMutex(m);
        }
    }
};

// Runs a thread that takes `body` (releasing it again unless `bodyKeeps`) and
// whose thread-exit destructor, made before the thread's first mutex, takes
// `atExit` (keeping it when `exitKeeps`).
void RegistryRunThreadWithExitMutex(SLMutexHandle* body, bool bodyKeeps, SLMutexHandle* atExit,
                                    bool exitKeeps) {
    registryExitResult = 0xFFFF;
    registryExitKeepsIt = exitKeeps;
    registryExitMutex = atExit;
    std::thread([body, bodyKeeps] {
        static thread_local RegistryMutexAtThreadExit exitWork;
        (void)exitWork;
        SLAcquireMutex(body);
        if (!bodyKeeps)
            SLReleaseMutex(body);
    }).join();
    registryExitMutex = nullptr;
}

// Whether another thread now gets the mutex, and with which status; a mutex
// still owned by a thread that has ended would keep that thread waiting for
// good, so the waiter and the mutex are then left behind.
struct RegistryProbe {
    SLMutexHandle mutex;
    std::atomic<std::uint32_t> result{0xFFFF};
    MutexWaits waits;
    explicit RegistryProbe(SLMutexHandle m) : mutex(m), waits({m}) {}
};

bool RegistryTakeFromAnotherThread(SLMutexHandle mutex, std::uint32_t& result) {
    auto* probe = new RegistryProbe(mutex);
    std::thread taker([probe] {
        probe->result = SLAcquireMutex(&probe->mutex);
        probe->waits.Mark("taken");
        SLReleaseMutex(&probe->mutex);
    });
    if (probe->waits.BlockedBeforeEvent("taken")) {
        taker.detach();
        return false;
    }
    taker.join();
    result = probe->result;
    delete probe;
    return true;
}

// A library mutex taken from a thread-exit destructor works, whatever the
// runtime has already ended of the thread by then.
TEST_F(RegistryTest, MutexTakenAfterTheThreadsRecordsEnded) {
    SLMutexHandle m = nullptr;
    SLInitMutex(&m);
    RegistryRunThreadWithExitMutex(&m, false, &m, false);
    EXPECT_EQ(SL_SUCCESS, registryExitResult.load());
    EXPECT_EQ(SL_SUCCESS, SLAcquireMutex(&m));
    SLReleaseMutex(&m);
    SLDestroyMutex(&m);
}

// Ending a thread releases what it still holds, including a mutex its own
// thread-exit destructors took, so nobody waits for an owner that is gone.
TEST_F(RegistryTest, MutexesHeldWhenTheThreadEndsAreAbandoned) {
    SLMutexHandle body = nullptr, atExit = nullptr;
    SLInitMutex(&body);
    SLInitMutex(&atExit);
    RegistryRunThreadWithExitMutex(&body, true, &atExit, true);
    ASSERT_EQ(SL_SUCCESS, registryExitResult.load());
    std::uint32_t result = 0;
    ASSERT_TRUE(RegistryTakeFromAnotherThread(body, result)) << "body's mutex still held";
    EXPECT_EQ(SL_ERR_MUTEX_ACQUIRE, result);
    ASSERT_TRUE(RegistryTakeFromAnotherThread(atExit, result))
        << "exit destructor's mutex still held";
    EXPECT_EQ(SL_ERR_MUTEX_ACQUIRE, result);
    SLDestroyMutex(&atExit);
    SLDestroyMutex(&body);
}

TEST_F(RegistryTest, MutexCreationFailureIsReported) {
    SLMutexHandle m = nullptr;
    SLSetAllocationFailure(0);
    EXPECT_EQ(SLInitMutex(&m), SL_ERR_MEMORY_ALLOC_FAILED);
    SLSetAllocationFailure(-1);
    EXPECT_EQ(m, nullptr);
}

} // namespace
} // namespace tesslibtest
