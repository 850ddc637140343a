#include "tesslib/SLOs.h"

#include "os_dep_windows/threads/commonThread.h"
#include "platform/RequestMutex.h"
#include "tesslib/CSLDebug.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>
#include <vector>

// The handle's state is a type of the handle itself: a handle type that the
// header declares cannot hold a type private to this file.
struct SLMutex {
    struct State {
        std::mutex lock;
        std::condition_variable freed;
        std::uint32_t owner = 0; // thread id, 0 when free
        std::thread::id ownerThread;
        std::uint32_t depth = 0;
        bool abandoned = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

namespace {

// Windows errors the primitives report.
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNotOwner = 288;
constexpr std::uint32_t kErrorSemTimeout = 121;
// How often a wait for a held mutex looks whether its holder was let go.
constexpr std::chrono::milliseconds kLetGoLook{100};

using MutexState = SLMutex::State;

// The mutexes a thread holds. A thread that ends while holding one leaves it
// abandoned, as the operating system does: the next waiter gets it and is
// told so.
//
// The record hangs off a thread-specific key whose destructor is handed the
// record itself, rather than living in a thread_local object: the MinGW
// runtime releases the storage of a thread's thread_local variables before it
// runs their destructors, so such a record would be read after it was freed,
// and a thread_local variable touched from a thread-exit destructor comes back
// zeroed. The record also carries the thread's id, so a thread keeps one
// identity for its mutexes until its record ends.
struct HeldMutexes {
    std::uint32_t self = 0;
    std::vector<std::weak_ptr<MutexState>> held;
};

void endHeldMutexes(void* record) {
    std::unique_ptr<HeldMutexes> r(static_cast<HeldMutexes*>(record));
    for (auto& w : r->held) {
        if (auto s = w.lock()) {
            std::lock_guard<std::mutex> g(s->lock);
            if (s->owner == r->self) {
                s->owner = 0;
                s->depth = 0;
                s->abandoned = true;
                s->freed.notify_one();
            }
        }
    }
}

// The key is deleted when the library is unloaded (or the process ends): a
// thread that ends afterwards must not be sent into code that is gone. An exit
// handler that takes a mutex after that still can, unrecorded.
enum : int { kHeldKeyUnmade = 0, kHeldKeyMade = 1, kHeldKeyFailed = 2, kHeldKeyDeleted = 3 };
std::atomic<int> heldKeyState{kHeldKeyUnmade};
pthread_key_t heldKey;

struct HeldKeyRelease {
    ~HeldKeyRelease() {
        if (heldKeyState.exchange(kHeldKeyDeleted) != kHeldKeyMade)
            return;
        // The unloading thread's own record ends here; other threads' records
        // are left behind with the key.
        if (void* mine = pthread_getspecific(heldKey)) {
            pthread_setspecific(heldKey, nullptr);
            endHeldMutexes(mine);
        }
        pthread_key_delete(heldKey);
    }
} heldKeyRelease;

// The calling thread's record, made on first use; null once the key is gone
// (or could not be made): the mutexes still work, they are just not recorded,
// so they are not left abandoned when the thread ends. Called from thread-exit
// destructors too, so it touches no thread_local variable of its own.
HeldMutexes* heldMutexes() {
    static const bool keyTried = [] {
        if (heldKeyState.load() == kHeldKeyUnmade)
            heldKeyState.store(pthread_key_create(&heldKey, &endHeldMutexes) == 0 ? kHeldKeyMade
                                                                                  : kHeldKeyFailed);
        return true;
    }();
    (void)keyTried;
    if (heldKeyState.load() != kHeldKeyMade)
        return nullptr;
    auto* record = static_cast<HeldMutexes*>(pthread_getspecific(heldKey));
    if (!record) {
        auto fresh = std::make_unique<HeldMutexes>();
        fresh->self = CommonThread::getCurrentThreadId();
        if (pthread_setspecific(heldKey, fresh.get()) != 0)
            return nullptr;
        record = fresh.release();
    }
    return record;
}

// The id a mutex records as its owner.
std::uint32_t currentOwnerId() {
    if (const HeldMutexes* record = heldMutexes())
        return record->self;
    return CommonThread::getCurrentThreadId();
}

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

Wait waitFor(SLMutex* m, std::uint32_t& lastError) {
    if (!m) {
        lastError = kErrorInvalidHandle;
        return Wait::Failed;
    }
    HeldMutexes* record = heldMutexes();
    const std::uint32_t self = record ? record->self : CommonThread::getCurrentThreadId();
    MutexState& s = *m->state;
    std::unique_lock<std::mutex> g(s.lock);
    if (s.owner == self) {
        ++s.depth;
        return Wait::Signalled;
    }
    if (s.owner != 0) {
        if (SLMutexWaitHook hook = mutexWaitHook.load())
            hook(m);
        // A controller's mutex is held across its commands: once its holder
        // is a thread the flash pool let go, it may never come back, and the
        // wait ends without the mutex. That is looked at between slices of
        // the wait, as being let go does not signal this mutex.
        for (;;) {
            if (s.freed.wait_for(g, kLetGoLook, [&] { return s.owner == 0; }))
                break;
            if (platform::isThreadLetGo(s.ownerThread)) {
                lastError = kErrorSemTimeout;
                return Wait::Failed;
            }
        }
    }
    s.owner = self;
    s.ownerThread = std::this_thread::get_id();
    s.depth = 1;
    const bool abandoned = s.abandoned;
    s.abandoned = false;
    g.unlock();
    if (!record)
        return abandoned ? Wait::Abandoned : Wait::Signalled;
    auto& held = record->held;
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
    const std::uint32_t self = currentOwnerId();
    MutexState& s = *m->state;
    std::lock_guard<std::mutex> g(s.lock);
    if (s.owner != self || s.depth == 0) {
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
    const HeldMutexes* record = heldMutexes();
    if (!record)
        return 0;
    const auto& held = record->held;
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
