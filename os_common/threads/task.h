#pragma once

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/generic/stringUtils.h"
#include "os_common/threads/commonLock.h"
#include "os_common/threads/heartbeat.h"

#include <cstdint>
#include <string>

// A unit of work for the task pool, with its own heartbeat.
class TaskInterface : public HeartbeatInterface {
public:
    ~TaskInterface() override = default;
    virtual void run() = 0;

    // Asks the task to stop: the task pool calls it when it gives up on a task
    // whose heartbeat stalled. The task's next beat then throws
    // TaskCancelledException, so that its thread unwinds and releases every
    // lock it holds on the way out.
    virtual void cancel() = 0;
    virtual bool isCancelled() = 0;

    CP_DECLARE_EXCEPTION(TaskCancelledException, RuntimeExceptionBase,
                         "Task cancelled after its heartbeat timed out");
};

// A task whose heartbeat fields are guarded by its own mutex, so that the
// task's code, its worker and the pool's supervisor may use them at once.
template <class M> class SafeTask : public TaskInterface {
public:
    explicit SafeTask(double timeoutSeconds)
        : beatCount(0), timeout(timeoutSeconds), cancelled(false) {}
    ~SafeTask() override = default;

    std::int64_t beat(double newTimeout, const std::string& text, std::int32_t number) override {
        return update(newTimeout, statusFor(text, number));
    }
    std::int64_t beat(double newTimeout) override { return update(newTimeout, std::string()); }
    std::int64_t beat(const std::string& text, std::int32_t number) override {
        return update(-1.0, statusFor(text, number));
    }
    std::int64_t beat() override { return update(-1.0, std::string()); }

    void reset() override {
        for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
            beatCount = 0;
        }
    }
    std::int64_t getBeatCount() override {
        std::int64_t result = 0;
        for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
            result = beatCount;
        }
        return result;
    }
    double getTimeout() override {
        double result = 0;
        for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
            result = timeout;
        }
        return result;
    }
    std::string getStatusText() override {
        std::string result;
        for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
            result = statusText;
        }
        return result;
    }
    void cancel() override {
        for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
            cancelled = true;
        }
    }
    bool isCancelled() override {
        bool result = false;
        for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
            result = cancelled;
        }
        return result;
    }

protected:
    M mutex;

private:
    static std::string statusFor(const std::string& text, std::int32_t number) {
        return text + ":" + ::toString(static_cast<std::uint32_t>(number));
    }

    std::int64_t update(double newTimeout, const std::string& newStatus) {
        std::int64_t result = 0;
        for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
            if (cancelled) {
                throw TaskCancelledException(__FILE__, __LINE__) << "status " << statusText;
            }
            statusText = newStatus;
            if (newTimeout >= 0) {
                timeout = newTimeout;
            }
            result = ++beatCount;
        }
        return result;
    }

    std::int64_t beatCount;
    double timeout;
    std::string statusText;
    bool cancelled;
};
