#include "os_dep_windows/threads/commonThread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/Module.h"
#include "platform/RequestMutex.h"

namespace {

std::atomic<std::uint32_t> lastThreadId{0};
thread_local std::uint32_t currentThreadId = 0;

std::uint32_t newThreadId() {
    std::uint32_t id = ++lastThreadId;
    // After 2^32 threads the counter wraps; 0 stays reserved for "none".
    if (id == 0) {
        id = ++lastThreadId;
    }
    return id;
}

} // namespace

struct CommonThread::Life {
    std::mutex mutex;
    std::condition_variable endedSignal;
    bool ended = false;

    void markEnded() {
        std::lock_guard<std::mutex> hold(mutex);
        ended = true;
        endedSignal.notify_all();
    }
    bool hasEnded() {
        std::lock_guard<std::mutex> hold(mutex);
        return ended;
    }
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        return endedSignal.wait_until(lock, deadline, [this]() { return ended; });
    }
};

namespace {

struct LetGoThread {
    std::thread handle;
    std::shared_ptr<CommonThread::Life> life;
};

// Allocated once and never destroyed: the list must outlive every static
// destructor, since the library's own unload may run after them.
struct LetGoList {
    std::mutex mutex;
    std::vector<LetGoThread> threads;
};

// How many threads were let go, apart from the list: reading it allocates
// nothing (the list is made on the first thread let go, and never freed).
std::atomic<std::uint64_t> everLetGo{0};

LetGoList& letGoList() {
    static LetGoList* list = new LetGoList();
    return *list;
}

// A thread whose routine has returned is about to exit. Natively it is
// joined. Under the Windows loader lock (the library's detach) a thread
// cannot exit, so joining it there would wait for ever: it is let run out.
void forget(LetGoThread& thread) {
#ifdef _WIN32
    thread.handle.detach();
#else
    thread.handle.join();
#endif
}

// Forgets the ended threads of the list (the caller holds its mutex).
void forgetEnded(std::vector<LetGoThread>& threads) {
    std::vector<LetGoThread> running;
    for (LetGoThread& thread : threads) {
        if (thread.life->hasEnded()) {
            forget(thread);
        } else {
            running.push_back(std::move(thread));
        }
    }
    threads.swap(running);
}

} // namespace

CommonThread::CommonThread() : threadId(0) {}

CommonThread::~CommonThread() {
    if (handle.joinable()) {
        try {
            letGo();
        } catch (...) {
            handle.detach();
        }
    }
}

void CommonThread::letGo() {
    // The thread may outlive the library's unload: the code it runs and the
    // static objects it uses must stay.
    platform::keepLibraryLoaded();
    // A lock it holds is lost to every other thread from now on: their waits
    // for it end (platform::RequestMutex). A thread that ended meanwhile
    // holds nothing.
    const std::thread::id id = handle.get_id();
    platform::noteThreadLetGo(id);
    if (life && life->hasEnded()) {
        platform::noteThreadEnded(id);
    }
    LetGoList& list = letGoList();
    std::lock_guard<std::mutex> hold(list.mutex);
    forgetEnded(list.threads);
    list.threads.push_back(LetGoThread{std::move(handle), std::move(life)});
    ++everLetGo;
}

std::uint64_t CommonThread::letGoCount() {
    return everLetGo.load();
}

bool CommonThread::waitForLetGoThreads(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    LetGoList& list = letGoList();
    std::vector<LetGoThread> waiting;
    {
        std::lock_guard<std::mutex> hold(list.mutex);
        waiting.swap(list.threads);
    }
    // Waited for outside the list's lock: a thread that ends may let go of
    // another one on its way out.
    for (LetGoThread& thread : waiting) {
        thread.life->waitUntil(deadline);
    }
    std::lock_guard<std::mutex> hold(list.mutex);
    for (LetGoThread& thread : waiting) {
        list.threads.push_back(std::move(thread));
    }
    forgetEnded(list.threads);
    return list.threads.empty();
}

std::size_t CommonThread::runningLetGoThreads() {
    LetGoList& list = letGoList();
    std::lock_guard<std::mutex> hold(list.mutex);
    std::size_t running = 0;
    for (LetGoThread& thread : list.threads) {
        if (!thread.life->hasEnded()) {
            ++running;
        }
    }
    return running;
}

std::uint32_t CommonThread::getCurrentThreadId() {
    if (currentThreadId == 0) {
        currentThreadId = newThreadId();
    }
    return currentThreadId;
}

int CommonThread::start(Routine function, void* argument) {
    if (function == nullptr) {
        throw FailedCreateThreadException(__FILE__, __LINE__) << "Null Function Pointer";
    }
    if (handle.joinable()) {
        // Replacing a running thread's handle would lose it.
        throw FailedCreateThreadException(__FILE__, __LINE__) << "Thread already started";
    }
    const std::uint32_t id = newThreadId();
    std::shared_ptr<Life> newLife = std::make_shared<Life>();
    try {
        handle = std::thread([function, argument, id, newLife]() {
            // Marks the end however the routine leaves; ended first, then no
            // longer let go, as letGo() reads them the other way round.
            struct EndMark {
                Life& life;
                ~EndMark() {
                    life.markEnded();
                    platform::noteThreadEnded(std::this_thread::get_id());
                }
            } endMark{*newLife};
            currentThreadId = id;
            function(argument);
        });
    } catch (const std::system_error& e) {
        throw FailedCreateThreadException(__FILE__, __LINE__)
            << "Exit with exit code " << e.code().value();
    }
    threadId = id;
    life = std::move(newLife);
    return 1;
}

int CommonThread::join() {
    try {
        handle.join();
    } catch (const std::system_error& e) {
        throw FailedJoinThreadException(__FILE__, __LINE__)
            << "Exit with exit code " << e.code().value();
    }
    return 1;
}

int CommonThread::kill() {
    if (!handle.joinable()) {
        throw FailedKillThreadException(__FILE__, __LINE__);
    }
    try {
        letGo();
    } catch (const std::exception&) {
        throw FailedKillThreadException(__FILE__, __LINE__);
    }
    return 1;
}
