#include "tests/tesslib/TesslibSupport.h"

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

// A thread's own records end before its later thread-local objects, as the
// main thread's end before the process's exit handlers: a library mutex taken
// from there still works.
struct TakesMutexAtThreadEnd {
    SLMutexHandle* mutex = nullptr;
    std::uint32_t* result = nullptr;
    ~TakesMutexAtThreadEnd() {
        if (mutex) {
            *result = SLAcquireMutex(mutex);
            SLReleaseMutex(mutex);
        }
    }
};

TEST_F(RegistryTest, MutexTakenAfterTheThreadsRecordsEnded) {
    SLMutexHandle m = nullptr;
    SLInitMutex(&m);
    std::uint32_t result = 0xFFFF;
    std::thread([&] {
        // Made before the thread's mutex records, so it ends after them.
        static thread_local TakesMutexAtThreadEnd late;
        late.mutex = &m;
        late.result = &result;
        SLAcquireMutex(&m);
        SLReleaseMutex(&m);
    }).join();
    EXPECT_EQ(SL_SUCCESS, result);
    SLDestroyMutex(&m);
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
