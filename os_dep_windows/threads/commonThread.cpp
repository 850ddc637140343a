#include "os_dep_windows/threads/commonThread.h"

#include <atomic>
#include <system_error>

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

CommonThread::CommonThread() : threadId(0) {}

CommonThread::~CommonThread() {
    if (handle.joinable()) {
        handle.detach();
    }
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
    try {
        handle = std::thread([function, argument, id]() {
            currentThreadId = id;
            function(argument);
        });
    } catch (const std::system_error& e) {
        throw FailedCreateThreadException(__FILE__, __LINE__)
            << "Exit with exit code " << e.code().value();
    }
    threadId = id;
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
    try {
        handle.detach();
    } catch (const std::system_error&) {
        throw FailedKillThreadException(__FILE__, __LINE__);
    }
    return 1;
}
