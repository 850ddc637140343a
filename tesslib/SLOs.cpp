#include "tesslib/SLOs.h"

#include "os_dep_windows/threads/commonThread.h"
#include "tesslib/CSLDebug.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// Windows errors the primitives report.
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNotOwner = 288;

struct MutexState {
    std::mutex lock;
    std::condition_variable freed;
    std::uint32_t owner = 0; // thread id, 0 when free
    std::uint32_t depth = 0;
    bool abandoned = false;
};

// The mutexes a thread holds. A thread that ends while holding one leaves it
// abandoned, as the operating system does: the next waiter gets it and is
// told so.
// Set when the thread's record is gone: the main thread's thread-local
// objects end before the process's exit handlers run, and a library stop
// from an exit handler still takes mutexes. Trivial, so it outlives the
// record.
thread_local bool heldMutexesGone = false;

struct HeldMutexes {
    std::uint32_t self = 0;
    std::vector<std::weak_ptr<MutexState>> held;
    ~HeldMutexes() {
        heldMutexesGone = true;
        for (auto& w : held) {
            if (auto s = w.lock()) {
                std::lock_guard<std::mutex> g(s->lock);
                if (s->owner == self) {
                    s->owner = 0;
                    s->depth = 0;
                    s->abandoned = true;
                    s->freed.notify_one();
                }
            }
        }
    }
};

thread_local HeldMutexes heldMutexes;

enum class Wait { Signalled, Abandoned, Failed };

std::atomic<int> allocationSuccesses{-1};

bool allocationAllowed() {
    int n = allocationSuccesses.load();
    while (n >= 0) {
        if (n == 0)
            return false;
        if (allocationSuccesses.compare_exchange_weak(n, n - 1))
            return true;
    }
    return true;
}

void realSleep(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::atomic<SLSleepFunction> sleepFunction{&realSleep};
std::atomic<SLMutexWaitHook> mutexWaitHook{nullptr};

} // namespace

struct SLMutex {
    std::shared_ptr<MutexState> state = std::make_shared<MutexState>();
};

namespace {

Wait waitFor(SLMutex* m, std::uint32_t& lastError) {
    if (!m) {
        lastError = kErrorInvalidHandle;
        return Wait::Failed;
    }
    const std::uint32_t self = CommonThread::getCurrentThreadId();
    MutexState& s = *m->state;
    std::unique_lock<std::mutex> g(s.lock);
    if (s.owner == self) {
        ++s.depth;
        return Wait::Signalled;
    }
    if (s.owner != 0) {
        if (SLMutexWaitHook hook = mutexWaitHook.load())
            hook(m);
        s.freed.wait(g, [&] { return s.owner == 0; });
    }
    s.owner = self;
    s.depth = 1;
    const bool abandoned = s.abandoned;
    s.abandoned = false;
    g.unlock();
    if (heldMutexesGone)
        return abandoned ? Wait::Abandoned : Wait::Signalled;
    heldMutexes.self = self;
    auto& held = heldMutexes.held;
    held.erase(std::remove_if(held.begin(), held.end(),
                              [](const std::weak_ptr<MutexState>& w) { return w.expired(); }),
               held.end());
    // Each mutex is recorded once: a thread that takes the same mutex for
    // every command must not grow the list, and with it the cost of the next
    // acquisition.
    const bool recorded = std::any_of(held.begin(), held.end(), [&](const auto& w) {
        return !w.owner_before(m->state) && !m->state.owner_before(w);
    });
    if (!recorded)
        held.push_back(m->state);
    return abandoned ? Wait::Abandoned : Wait::Signalled;
}

bool slosRelease(SLMutex* m, std::uint32_t& lastError) {
    if (!m) {
        lastError = kErrorInvalidHandle;
        return false;
    }
    MutexState& s = *m->state;
    std::lock_guard<std::mutex> g(s.lock);
    if (s.owner != CommonThread::getCurrentThreadId() || s.depth == 0) {
        lastError = kErrorNotOwner;
        return false;
    }
    if (--s.depth == 0) {
        s.owner = 0;
        s.freed.notify_one();
    }
    return true;
}

} // namespace

std::uint32_t SLInitMutex(SLMutexHandle* mutex) {
    SLMutex* m = allocationAllowed() ? new (std::nothrow) SLMutex : nullptr;
    *mutex = m;
    return m ? SL_SUCCESS : SL_ERR_MEMORY_ALLOC_FAILED;
}

std::uint32_t SLAcquireMutex(SLMutexHandle* mutex) {
    std::uint32_t lastError = 0;
    if (waitFor(*mutex, lastError) != Wait::Signalled) {
        SL_LOG(SL_LOG_ERROR, "%s: WaitForSingleObject failed!! GetLastError() 0x%x", __func__,
               lastError);
        return SL_ERR_MUTEX_ACQUIRE;
    }
    return SL_SUCCESS;
}

std::uint32_t SLReleaseMutex(SLMutexHandle* mutex) {
    std::uint32_t lastError = 0;
    if (!slosRelease(*mutex, lastError)) {
        SL_LOG(SL_LOG_DETAIL, "%s: ReleaseMutex failed!! GetLastError() 0x%x", __func__, lastError);
        return SL_ERR_MUTEX_RELEASE;
    }
    return SL_SUCCESS;
}

std::uint32_t SLDestroyMutex(SLMutexHandle* mutex) {
    if (!*mutex) {
        SL_LOG(SL_LOG_DETAIL, "%s: CloseHandle failed!! GetLastError() 0x%x", __func__,
               kErrorInvalidHandle);
        return SL_ERR_MUTEX_DESTROY;
    }
    delete *mutex;
    *mutex = nullptr;
    return SL_SUCCESS;
}

std::uint32_t SLCloseHandle(platform::DeviceHandle* handle) {
    if (*handle != platform::kInvalidDeviceHandle) {
        if (!platform::closeHandle(*handle))
            SL_LOG(SL_LOG_ERROR, "%s: CloseHandle Failed", __func__);
        *handle = platform::kInvalidDeviceHandle;
    }
    return SL_SUCCESS;
}

bool SLAcquireMutexQuiet(SLMutexHandle mutex) {
    std::uint32_t lastError = 0;
    return waitFor(mutex, lastError) == Wait::Signalled;
}

bool SLReleaseMutexQuiet(SLMutexHandle mutex) {
    std::uint32_t lastError = 0;
    return slosRelease(mutex, lastError);
}

std::size_t SLRecordedMutexCount() {
    if (heldMutexesGone)
        return 0;
    const auto& held = heldMutexes.held;
    return static_cast<std::size_t>(std::count_if(
        held.begin(), held.end(), [](const std::weak_ptr<MutexState>& w) { return !w.expired(); }));
}

SLMutexWaitHook SLSetMutexWaitHook(SLMutexWaitHook hook) {
    return mutexWaitHook.exchange(hook);
}

SLSleepFunction SLSetSleepFunction(SLSleepFunction sleep) {
    return sleepFunction.exchange(sleep ? sleep : &realSleep);
}

void SLSleep(std::uint32_t milliseconds) {
    sleepFunction.load()(milliseconds);
}

void* SLAllocZeroed(std::size_t size) {
    if (!allocationAllowed())
        return nullptr;
    return std::calloc(1, size ? size : 1);
}

void SLFree(void* buffer) {
    std::free(buffer);
}

void SLSetAllocationFailure(int successes) {
    allocationSuccesses = successes;
}
