#pragma once

#include "os_common/threads/nonCopyable.h"
#include "os_common/threads/synchronizableInterface.h"
#include "os_dep_windows/threads/commonThread.h"

#include <cstdint>

// A mutex that its owning thread may take several times and must release as
// often; built from a mutex M and a condition variable CV, and handed to one
// waiting thread at a time.
template <class M, class CV>
class CommonRecursiveMutex : public SynchronizableBase<M>, public Corvane::NonCopyable {
public:
    CommonRecursiveMutex() : locked(false), depth(0), owner(0) {}
    ~CommonRecursiveMutex() override = default;

    void lock() override {
        M& inner = this->synchronizer;
        inner.lock();
        try {
            const std::uint32_t self = CommonThread::getCurrentThreadId();
            if (locked && owner == self) {
                ++depth;
                inner.unlock();
                return;
            }
            while (locked) {
                condition.wait(&inner);
            }
            owner = self;
            locked = true;
            depth = 1;
        } catch (...) {
            inner.unlock();
            throw;
        }
        inner.unlock();
    }

    // An unlock by a thread that does not own the mutex changes nothing.
    void unlock() override {
        M& inner = this->synchronizer;
        inner.lock();
        try {
            const std::uint32_t self = CommonThread::getCurrentThreadId();
            if (locked && owner == self) {
                --depth;
                if (depth < 1) {
                    locked = false;
                    depth = 0;
                    condition.notifyOne();
                }
            }
        } catch (...) {
            inner.unlock();
            throw;
        }
        inner.unlock();
    }

private:
    CV condition;
    bool locked;
    std::int32_t depth;
    std::uint32_t owner;
};
