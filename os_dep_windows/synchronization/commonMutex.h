#pragma once

#include "os_common/threads/nonCopyable.h"
#include "os_common/threads/synchronizableInterface.h"

#include <mutex>

class CommonMutexInterface : public SynchronizableInterface {
public:
    ~CommonMutexInterface() override = default;
    // 0 when the mutex was taken, non-zero when another thread holds it.
    virtual int tryLock() = 0;
};

// The native lock object a mutex is built on is its template argument, so
// that callers can reach it through getNativeHandle.
template <class Native> class CommonMutexBase : public CommonMutexInterface {
public:
    ~CommonMutexBase() override = default;
    virtual Native* getNativeHandle() = 0;
};

// The engine's mutex. Like the critical section it stands for, a thread that
// already holds it may take it again (and must release it as often).
class CommonMutex : public CommonMutexBase<std::recursive_mutex>, public Corvane::NonCopyable {
public:
    CommonMutex() = default;
    ~CommonMutex() override = default;

    void lock() override;
    void unlock() override;
    int tryLock() override;
    std::recursive_mutex* getNativeHandle() override;

private:
    std::recursive_mutex criticalSection;
};
