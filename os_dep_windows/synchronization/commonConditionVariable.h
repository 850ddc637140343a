#pragma once

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/threads/nonCopyable.h"

#include <condition_variable>

class CommonMutex;

class CommonConditionVariableInterface {
public:
    virtual ~CommonConditionVariableInterface() = default;
    virtual int wait(CommonMutex* mutex) = 0;
    virtual int notifyOne() = 0;
    virtual int notifyAll() = 0;

    CP_DECLARE_EXCEPTION(FailedWaitConditionVarException, RuntimeExceptionBase,
                         "Failed to wait on condition variable");
};

class CommonConditionVariable : public CommonConditionVariableInterface,
                                public Corvane::NonCopyable {
public:
    CommonConditionVariable() = default;
    ~CommonConditionVariable() override = default;

    // Releases the mutex (which the caller holds once), sleeps until notified
    // and takes the mutex again. Wake-ups without a notification can happen:
    // callers wait in a loop on their own condition. Returns 0.
    int wait(CommonMutex* mutex) override;
    int notifyOne() override;
    int notifyAll() override;

private:
    std::condition_variable_any conditionVariable;
};
