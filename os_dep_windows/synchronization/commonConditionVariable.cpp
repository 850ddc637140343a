/*
 * Lets threads sleep on a CommonMutex through std::condition_variable_any, waiting directly on the
 * mutex's native recursive_mutex. Failures become FailedWaitConditionVarException, and every
 * successful call returns 0.
 */
#include "os_dep_windows/synchronization/commonConditionVariable.h"

#include "os_dep_windows/synchronization/commonMutex.h"

#include <system_error>

// A null mutex throws. A std::system_error from the wait is rethrown with its error code value.
int CommonConditionVariable::wait(CommonMutex* mutex) {
    if (mutex == nullptr) {
        throw FailedWaitConditionVarException(__FILE__, __LINE__) << "NULL Mutex Pointer";
    }
    try {
        conditionVariable.wait(*mutex->getNativeHandle());
    } catch (const std::system_error& e) {
        throw FailedWaitConditionVarException(__FILE__, __LINE__) << e.code().value();
    }
    return 0;
}

int CommonConditionVariable::notifyOne() {
    conditionVariable.notify_one();
    return 0;
}

int CommonConditionVariable::notifyAll() {
    conditionVariable.notify_all();
    return 0;
}
