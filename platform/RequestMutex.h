#pragma once

// A thread the flash pool gave up on may stay inside a device call for ever,
// with whatever it took on the way in. Nothing another thread needs may then
// be lost with it: a lock that is held across a device request is a
// RequestMutex, whose waiters stop waiting, without it, as soon as its holder
// is such a thread; every other lock is let go before the device is asked.

#include <cstddef>
#include <cstdint>
#include <thread>

namespace platform {

// The pool lets the thread go: it may never come back from where it is.
void noteThreadLetGo(std::thread::id thread);
// The thread has ended, holding nothing any more; its identifier may be
// given to a new thread.
void noteThreadEnded(std::thread::id thread);
// Whether the thread was let go and has not ended.
bool isThreadLetGo(std::thread::id thread);
// Whether any thread let go has not ended yet.
bool anyThreadLetGo();

// A recursive mutex that may be held across a device request. lock() waits
// while another thread holds it, but only while that thread may still let go
// of it: once the holder is a thread the pool let go (when the wait starts or
// later), lock() returns false at once and the caller does not hold it.
// Never destroyed while held or waited on.
class RequestMutex {
public:
    RequestMutex() = default;
    RequestMutex(const RequestMutex&) = delete;
    RequestMutex& operator=(const RequestMutex&) = delete;

    bool lock();
    // Only the holder unlocks, as often as it locked.
    void unlock();
    // The threads waiting for it now: for tests that must know a thread
    // reached the wait.
    std::size_t waiting() const;

private:
    std::thread::id owner;
    std::uint64_t depth = 0;
    std::size_t waiters = 0;
};

// Holds a RequestMutex for a scope, when it could be taken.
class RequestMutexLock {
public:
    explicit RequestMutexLock(RequestMutex& mutex) : mutex(mutex), taken(mutex.lock()) {}
    ~RequestMutexLock() {
        if (taken) {
            mutex.unlock();
        }
    }
    RequestMutexLock(const RequestMutexLock&) = delete;
    RequestMutexLock& operator=(const RequestMutexLock&) = delete;

    // False when a thread the pool let go holds the mutex.
    bool held() const { return taken; }

private:
    RequestMutex& mutex;
    const bool taken;
};

} // namespace platform
