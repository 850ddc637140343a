#include "projects/COMMON/synchronization.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace Common {
namespace Synchronization {

void RecursiveProcessMutex::Lock() {
    section.lock();
    ++recursion;
    if (recursion > 1) {
        section.unlock();
    }
}

void RecursiveProcessMutex::Unlock() {
    if (--recursion == 0) {
        section.unlock();
    }
}

std::uint64_t RecursiveProcessMutex::SetAside() {
    const std::uint64_t depth = recursion;
    if (depth != 0) {
        recursion = 0;
        section.unlock();
    }
    return depth;
}

void RecursiveProcessMutex::TakeBack(std::uint64_t depth) {
    if (depth != 0) {
        section.lock();
        recursion = depth;
    }
}

struct Thread::Handle {
    std::thread thread;
    std::uint32_t id = 0;
};

namespace {

// Identifiers are handed out once per process, so a finished thread's
// identifier is never taken for another thread's.
std::uint32_t NextThreadId() {
    static std::atomic<std::uint32_t> next{0};
    std::uint32_t id = ++next;
    if (id == 0) {
        id = ++next;
    }
    return id;
}

void RunBody(Threadable* body) {
    (*body)();
    body->Done();
}

} // namespace

Thread::Thread() = default;

Thread::~Thread() {
    Close();
}

bool Thread::Start(Threadable& body) {
    Close();
    std::unique_ptr<Handle> fresh(new Handle);
    fresh->id = NextThreadId();
    try {
        fresh->thread = std::thread(RunBody, &body);
    } catch (const std::system_error&) {
        return false;
    }
    handle = std::move(fresh);
    return true;
}

void Thread::Join() {
    if (!handle) {
        return;
    }
    if (handle->thread.joinable()) {
        if (handle->thread.get_id() == std::this_thread::get_id()) {
            // A thread cannot wait for itself; let it go instead.
            handle->thread.detach();
        } else {
            handle->thread.join();
        }
    }
    handle.reset();
}

void Thread::Close() {
    if (!handle) {
        return;
    }
    if (handle->thread.joinable()) {
        handle->thread.detach();
    }
    handle.reset();
}

std::uint32_t Thread::GetId() const {
    return handle ? handle->id : 0;
}

ThreadList::~ThreadList() {
    for (Thread* thread : threads) {
        if (thread != nullptr) {
            thread->Close();
            delete thread;
        }
    }
    threads.clear();
}

void ThreadList::Add(Thread* thread) {
    if (thread == nullptr) {
        return;
    }
    // The Thread object itself is listed once at most, also when it holds no
    // thread, because the destructor frees every entry.
    const std::uint32_t id = thread->GetId();
    auto it = threads.Begin();
    while (it != threads.End()) {
        if (*it == thread || (id != 0 && *it != nullptr && (*it)->GetId() == id)) {
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
    threads.PushBack(thread);
}

void ThreadList::JoinAll() {
    for (Thread* thread : threads) {
        if (thread != nullptr) {
            thread->Join();
        }
    }
}

void ThreadList::clear() {
    threads.clear();
}

namespace {

// The batch only borrows the threads that the list of all threads owns. On
// every way out, an exception included, it is joined and emptied before
// either list is destroyed: nothing is freed twice, and no body is still
// running when the caller gets control back.
class BatchJoiner {
public:
    explicit BatchJoiner(ThreadList& batch) : batch(batch) {}
    BatchJoiner(const BatchJoiner&) = delete;
    BatchJoiner& operator=(const BatchJoiner&) = delete;
    ~BatchJoiner() {
        batch.JoinAll();
        batch.clear();
    }

private:
    ThreadList& batch;
};

} // namespace

std::size_t RunInBatches(const Common::list<Threadable*>& bodies, std::uint16_t batchLimit) {
    ThreadList all;
    ThreadList batch;
    BatchJoiner joiner(batch);
    std::size_t failed = 0;
    std::size_t number = 0;
    for (Threadable* body : bodies) {
        ++number;
        std::unique_ptr<Thread> owned(new Thread);
        all.Add(owned.get());
        Thread* thread = owned.release();
        if (body != nullptr && thread->Start(*body)) {
            batch.Add(thread);
        } else {
            ++failed;
        }
        if (batchLimit != 0 && number % batchLimit == 0) {
            batch.JoinAll();
            batch.clear();
        }
    }
    batch.JoinAll();
    batch.clear();
    return failed;
}

} // namespace Synchronization
} // namespace Common
