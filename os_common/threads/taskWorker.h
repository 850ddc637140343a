#pragma once

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/threads/commonLock.h"
#include "os_common/threads/nonCopyable.h"
#include "os_common/threads/synchronizableInterface.h"
#include "os_common/threads/task.h"
#include "os_common/threads/taskQueue.h"
#include "os_dep_windows/synchronization/commonMutex.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

// One thread of a task pool: takes tasks from the queue and runs them, one
// after another, until the queue is empty. Its lock guards its state and its
// current task.
//
// A worker that is started while owned by a std::shared_ptr keeps itself alive
// until its thread has ended, so that a worker the pool gives up on (killed,
// or died) can be dropped by the pool while its thread still unwinds.
template <class Thread>
class TaskWorker : public Corvane::NonCopyable,
                   public SynchronizableBase<CommonMutex>,
                   public std::enable_shared_from_this<TaskWorker<Thread>> {
public:
    enum State : std::int32_t {
        Running = 1,
        Idle = 2,
        Finished = 4,
        Joined = 8,
        TimedOut = 16,
        Dead = 32,
    };

    CP_DECLARE_EXCEPTION(InvalidNullQueueException, RuntimeExceptionBase,
                         "NULL pointer for queue of tasks");

    explicit TaskWorker(TaskQueue* taskQueue)
        : queue(taskQueue), currentTask(nullptr), state(Idle) {}
    ~TaskWorker() override = default;

    void start() {
        if (queue == nullptr) {
            throw InvalidNullQueueException(__FILE__, __LINE__)
                << "Tried to start worker without a queue";
        }
        setState(Idle);
        for (CommonLock lock(this, true); lock.once; lock.once = 0) {
            self = this->weak_from_this().lock();
        }
        try {
            thread.start(&TaskWorker::threadBody, this);
        } catch (...) {
            for (CommonLock lock(this, true); lock.once; lock.once = 0) {
                self.reset();
            }
            throw;
        }
    }

    // Sets the state under the worker's lock; returns the previous one.
    std::int32_t setState(std::int32_t value) {
        std::int32_t previous = 0;
        for (CommonLock lock(this, true); lock.once; lock.once = 0) {
            previous = state;
            state = value;
        }
        return previous;
    }
    std::int32_t getState() {
        std::int32_t result = 0;
        for (CommonLock lock(this, true); lock.once; lock.once = 0) {
            result = state;
        }
        return result;
    }

    // The following are for a caller that holds the worker's lock.
    std::int32_t getStateLocked() const { return state; }
    void setStateLocked(std::int32_t value) { state = value; }
    TaskInterface* getCurrentTaskLocked() const { return currentTask; }

    // Gives up on the thread (the caller holds the worker's lock): reports it
    // on the standard error stream, cancels the current task so that its next
    // heartbeat unwinds it, lets the thread go and marks the worker dead.
    void kill() {
        std::ostringstream notice;
        notice << "Thread " << thread.getThreadId();
        if (currentTask != nullptr) {
            notice << " @ " << currentTask->getStatusText();
        }
        notice << " Timed Out; Killing...\n";
        std::cerr << notice.str() << std::flush;
        abandon();
    }

    // As kill, without the notice: for a worker whose pool stops watching it.
    void abandon() {
        if (currentTask != nullptr && (state & (Running | TimedOut)) != 0) {
            currentTask->cancel();
        }
        if (thread.isStarted()) {
            thread.kill();
        }
        state = Dead;
    }

    Thread& getThread() { return thread; }

private:
    static unsigned threadBody(void* argument) {
        TaskWorker* worker = static_cast<TaskWorker*>(argument);
        try {
            worker->work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Thread died: %s\n", e.what());
            worker->markDeadQuietly();
        } catch (...) {
            std::fprintf(stderr, "Thread died without any explanation\n");
            // The thread is gone either way: a state left at running would
            // keep the pool waiting for a task that nobody runs.
            worker->markDeadQuietly();
        }
        // Dropping the worker's hold on itself is the last thing the thread
        // does with it: the worker may be destroyed right here.
        std::shared_ptr<TaskWorker> keep;
        try {
            for (CommonLock lock(worker, true); lock.once; lock.once = 0) {
                keep.swap(worker->self);
            }
        } catch (...) {
        }
        return 0;
    }

    void markDeadQuietly() {
        try {
            setState(Dead);
        } catch (...) {
        }
    }

    void work() {
        if (queue == nullptr) {
            setState(Finished);
            return;
        }
        try {
            runTasks();
        } catch (const std::exception& e) {
            setState(Dead);
            std::cerr << "Tasks should not throw exceptions\n!" << e.what() << "\n" << std::flush;
        }
        for (CommonLock lock(this, true); lock.once; lock.once = 0) {
            // A timed-out worker stays timed out, so that the pool kills and
            // replaces it and the remaining tasks are still run.
            if ((state & (Joined | Dead | TimedOut)) == 0) {
                state = Finished;
            }
        }
    }

    void runTasks() {
        for (;;) {
            bool idle = false;
            for (CommonLock lock(this, true); lock.once; lock.once = 0) {
                idle = state == Idle;
            }
            if (!idle) {
                return;
            }
            TaskInterface* task = queue->pop();
            for (CommonLock lock(this, true); lock.once; lock.once = 0) {
                currentTask = task;
            }
            if (task == nullptr) {
                return;
            }
            bool running = false;
            for (CommonLock lock(this, true); lock.once; lock.once = 0) {
                // A worker given up on meanwhile leaves the task untouched:
                // its owner may free it as soon as the pool returns.
                if (state == Idle) {
                    state = Running;
                    task->reset();
                }
                running = state == Running;
            }
            if (running) {
                runOne(task);
            }
            for (CommonLock lock(this, true); lock.once; lock.once = 0) {
                currentTask = nullptr;
                if (state == Running) {
                    state = Idle;
                }
            }
        }
    }

    void runOne(TaskInterface* task) {
        try {
            task->run();
        } catch (const TaskInterface::TaskCancelledException&) {
            // The pool gave up on this task and cancelled it: the task has
            // unwound, which is what the cancellation asked for.
        } catch (const std::exception& e) {
            std::cerr << "Tasks should not throw exceptions\n!" << e.what() << "\n" << std::flush;
        }
        bool stillRunning = false;
        for (CommonLock lock(this, true); lock.once; lock.once = 0) {
            stillRunning = state == Running;
        }
        if (!stillRunning) {
            // Killed or timed out meanwhile: the task belongs to nobody now.
            return;
        }
        try {
            task->beat();
        } catch (const TaskInterface::TaskCancelledException&) {
        } catch (const std::exception&) {
            std::cerr << "WARNING: Failed to beat heart of worker\n" << std::flush;
        }
    }

    TaskQueue* queue;
    TaskInterface* currentTask;
    std::int32_t state;
    Thread thread;
    std::shared_ptr<TaskWorker> self;
};
