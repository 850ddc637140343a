/*
 * Forwards each call to a std::recursive_mutex, and tryLock turns success into 0.
 */
#include "os_dep_windows/synchronization/commonMutex.h"

void CommonMutex::lock() {
    criticalSection.lock();
}

void CommonMutex::unlock() {
    criticalSection.unlock();
}

int CommonMutex::tryLock() {
    return criticalSection.try_lock() ? 0 : 1;
}

std::recursive_mutex* CommonMutex::getNativeHandle() {
    return &criticalSection;
}
