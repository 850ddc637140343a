#pragma once

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/threads/nonCopyable.h"
#include "os_common/threads/synchronizableInterface.h"
#include "os_common/threads/task.h"
#include "os_dep_windows/synchronization/commonConditionVariable.h"
#include "os_dep_windows/synchronization/commonMutex.h"

#include <cstdint>
#include <deque>
#include <exception>

// A first-in, first-out list of task pointers. The queue does not own them.
template <class T> class QueueInterface : public Corvane::NonCopyable {
public:
    ~QueueInterface() override = default;
    virtual void push(T* task) = 0;
    // The first task, or null when the queue is empty.
    virtual T* pop() = 0;
    virtual std::int32_t size() = 0;
    virtual bool empty() = 0;
    virtual void clear() = 0;
};

// A queue whose every operation runs under its own mutex; lock and unlock
// take that mutex from outside.
template <class M, class CV, class T>
class SafeQueueBase : public SynchronizableBase<M>, public QueueInterface<T> {
public:
    CP_DECLARE_EXCEPTION(QueueException, RuntimeExceptionBase, "Error accessing task queue");

    ~SafeQueueBase() override = default;

    void push(T* task) override {
        guarded([&]() {
            items.push_back(task);
            condition.notifyAll();
        });
    }
    T* pop() override {
        T* result = nullptr;
        guarded([&]() {
            if (!items.empty()) {
                result = items.front();
                items.pop_front();
            }
        });
        return result;
    }
    // Waits until the queue holds a task, then takes it.
    virtual T* waitAndPop() {
        T* result = nullptr;
        guarded([&]() {
            while (items.empty()) {
                condition.wait(&this->synchronizer);
            }
            result = items.front();
            items.pop_front();
        });
        return result;
    }
    std::int32_t size() override {
        std::int32_t result = 0;
        guarded([&]() { result = static_cast<std::int32_t>(items.size()); });
        return result;
    }
    bool empty() override {
        bool result = true;
        guarded([&]() { result = items.empty(); });
        return result;
    }
    void clear() override {
        guarded([&]() { items.clear(); });
    }

protected:
    // Runs the operation under the queue's mutex; a standard exception inside
    // releases the mutex and comes out as QueueException.
    template <class F> void guarded(F operation) {
        this->synchronizer.lock();
        try {
            operation();
        } catch (const std::exception& e) {
            this->synchronizer.unlock();
            throw QueueException(__FILE__, __LINE__) << e.what();
        } catch (...) {
            this->synchronizer.unlock();
            throw;
        }
        this->synchronizer.unlock();
    }

    CV condition;
    std::deque<T*> items;
};

class TaskQueue : public SafeQueueBase<CommonMutex, CommonConditionVariable, TaskInterface> {
public:
    ~TaskQueue() override = default;
    // Refuses a null task.
    void push(TaskInterface* task) override;
};
