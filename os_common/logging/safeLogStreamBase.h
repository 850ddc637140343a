#pragma once

#include "os_common/logging/logStreamBase.h"
#include "os_common/threads/commonLock.h"

#include <cstdint>
#include <exception>

// A log stream whose output is serialised by its own mutex M.
template <class M> class SafeLogStreamBase : public LogStreamBase {
public:
    ~SafeLogStreamBase() override = default;

    std::int64_t output(const char* text) override {
        std::int64_t result = 0;
        locked([&]() { result = LogStreamBase::output(text); });
        return result;
    }

protected:
    // Runs the operation under the mutex; a standard exception inside releases
    // the mutex and comes out as the exception class E wrapping it.
    template <class E = LogStreamBase::FailedWriteException, class F> void locked(F operation) {
        for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
            try {
                operation();
            } catch (const std::exception& e) {
                throw E(e);
            }
        }
    }

    M mutex;
};
