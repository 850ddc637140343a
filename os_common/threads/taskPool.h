#pragma once

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/threads/commonLock.h"
#include "os_common/threads/nonCopyable.h"
#include "os_common/threads/taskQueue.h"
#include "os_common/threads/taskWorker.h"
#include "os_common/timing/monotonicClock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

// Runs the tasks of a queue on worker threads while the calling thread
// supervises them: every supervisionPeriodMs it checks each running task's
// heartbeat, and gives up on a task whose count has not moved for longer than
// the task's time-out (when killOnTimeout is set): its worker is reported on
// the standard error stream, the task is cancelled, and a fresh worker carries
// on with the rest of the queue.
template <class Thread> class TaskPool : public Corvane::NonCopyable {
public:
    using Worker = TaskWorker<Thread>;
    // Sleeps the given number of milliseconds.
    using SleepFunction = std::function<void(std::uint32_t)>;
    // A monotonic time in seconds.
    using ClockFunction = std::function<double()>;

    static constexpr std::uint32_t supervisionPeriodMs = 2000;

    CP_DECLARE_EXCEPTION(InvalidNullTaskQueueException, RuntimeExceptionBase, "Task queue NULL");
    CP_DECLARE_EXCEPTION(FailedAllocateTaskWorkerException, RuntimeExceptionBase,
                         "Failed to allocate memory for task workers");

    explicit TaskPool(std::int32_t workers = 1, bool killStalledTasks = true)
        : queue(nullptr), workerCount(workers), killOnTimeout(killStalledTasks),
          sleepFunction(&defaultSleep), clockFunction(&defaultClock) {}
    ~TaskPool() override = default;

    // Replaces how the supervisor sleeps between passes and measures the
    // time slept (tests run hours of supervision in milliseconds this way).
    void setTiming(SleepFunction sleep, ClockFunction clock) {
        sleepFunction = sleep ? std::move(sleep) : SleepFunction(&defaultSleep);
        clockFunction = clock ? std::move(clock) : ClockFunction(&defaultClock);
    }

    void setKillOnTimeout(bool value) { killOnTimeout = value; }
    bool getKillOnTimeout() const { return killOnTimeout; }
    std::int32_t getWorkerCount() const { return workerCount; }

    // Runs every task of the queue; true when no worker timed out or died.
    bool run(TaskQueue* taskQueue) {
        if (taskQueue == nullptr) {
            throw InvalidNullTaskQueueException(__FILE__, __LINE__);
        }
        queue = taskQueue;
        if (queue->empty()) {
            queue = nullptr;
            return true;
        }
        // Without a worker the queue would never be run, yet reported done.
        const std::size_t count = workerCount < 1 ? 1 : static_cast<std::size_t>(workerCount);
        std::vector<std::shared_ptr<Worker>> workers(count);
        try {
            for (auto& worker : workers) {
                worker = allocateWorker();
                if (!worker) {
                    throw FailedAllocateTaskWorkerException(__FILE__, __LINE__);
                }
            }
            for (auto& worker : workers) {
                worker->start();
            }
            const bool result = supervise(workers);
            for (auto& worker : workers) {
                joinWorker(worker);
            }
            for (auto& worker : workers) {
                deleteWorker(worker);
            }
            queue = nullptr;
            return result;
        } catch (...) {
            for (auto& worker : workers) {
                try {
                    deleteWorker(worker);
                } catch (...) {
                }
            }
            queue = nullptr;
            throw;
        }
    }

private:
    struct Tracking {
        TaskInterface* previousTask = nullptr;
        TaskInterface* currentTask = nullptr;
        std::int64_t lastCount = 0;
        double stalledSeconds = 0.0;
    };

    static void defaultSleep(std::uint32_t milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    static double defaultClock() {
        const MonotonicTime now = monotonicClock();
        return static_cast<double>(now.seconds) + static_cast<double>(now.nanoseconds) / 1e9;
    }

    std::shared_ptr<Worker> allocateWorker() {
        try {
            Worker* raw = new (std::nothrow) Worker(queue);
            if (raw == nullptr) {
                return nullptr;
            }
            return std::shared_ptr<Worker>(raw);
        } catch (...) {
            return nullptr;
        }
    }

    // Drops the pool's hold on a worker. A worker whose thread may still run
    // is let go (its task cancelled); its thread keeps it alive until it ends.
    void deleteWorker(std::shared_ptr<Worker>& worker) {
        if (!worker) {
            return;
        }
        for (CommonLock lock(worker.get(), true); lock.once; lock.once = 0) {
            const std::int32_t state = worker->getStateLocked();
            if ((state & (Worker::Finished | Worker::Joined | Worker::Dead)) == 0) {
                worker->abandon();
            } else if (worker->getThread().isStarted()) {
                worker->getThread().kill();
            }
        }
        worker.reset();
    }

    void joinWorker(std::shared_ptr<Worker>& worker) {
        if (!worker) {
            return;
        }
        try {
            const std::int32_t state = worker->getState();
            if ((state & (Worker::Joined | Worker::Dead)) == 0) {
                worker->getThread().join();
                worker->setState(Worker::Joined);
            }
        } catch (...) {
            // A failure to join leaves the worker as it is.
        }
    }

    bool supervise(std::vector<std::shared_ptr<Worker>>& workers) {
        bool result = true;
        std::vector<Tracking> tracking(workers.size());
        for (;;) {
            const double before = clockFunction();
            sleepFunction(supervisionPeriodMs);
            const double slept = clockFunction() - before;
            for (std::size_t i = 0; i < workers.size(); ++i) {
                bool replace = !workers[i];
                if (workers[i]) {
                    replace = inspect(*workers[i], tracking[i], slept, result);
                }
                if (replace) {
                    deleteWorker(workers[i]);
                    workers[i] = allocateWorker();
                    if (workers[i]) {
                        workers[i]->start();
                        tracking[i] = Tracking();
                    }
                }
            }
            if (allDone(workers)) {
                // A worker that died after its check in this pass died all the
                // same.
                for (auto& worker : workers) {
                    if (worker->getState() == Worker::Dead) {
                        result = false;
                    }
                }
                return result;
            }
        }
    }

    // One worker's part of a pass; true when the worker is to be replaced.
    bool inspect(Worker& worker, Tracking& track, double slept, bool& result) {
        bool replace = false;
        for (CommonLock lock(&worker, true); lock.once; lock.once = 0) {
            track.previousTask = track.currentTask;
            switch (worker.getStateLocked()) {
            case Worker::TimedOut:
                for (CommonLock queueLock(queue, false); queueLock.once; queueLock.once = 0) {
                    worker.kill();
                }
                result = false;
                replace = true;
                break;
            case Worker::Dead:
                result = false;
                replace = true;
                break;
            case Worker::Running: {
                track.currentTask = worker.getCurrentTaskLocked();
                TaskInterface* task = track.currentTask;
                if (task == nullptr) {
                    break;
                }
                const std::int64_t count = task->getBeatCount();
                const double timeout = task->getTimeout();
                if (task == track.previousTask && count == track.lastCount) {
                    if (timeout > 0 && track.stalledSeconds > timeout && killOnTimeout) {
                        worker.setStateLocked(Worker::TimedOut);
                    }
                    track.stalledSeconds += slept;
                } else {
                    track.lastCount = count;
                    track.stalledSeconds = 0.0;
                }
                break;
            }
            default:
                break;
            }
        }
        return replace;
    }

    static bool allDone(std::vector<std::shared_ptr<Worker>>& workers) {
        for (auto& worker : workers) {
            if (!worker) {
                return false;
            }
            const std::int32_t state = worker->getState();
            if ((state & (Worker::Finished | Worker::Joined | Worker::Dead)) == 0) {
                return false;
            }
        }
        return true;
    }

    TaskQueue* queue;
    std::int32_t workerCount;
    bool killOnTimeout;
    SleepFunction sleepFunction;
    ClockFunction clockFunction;
};
