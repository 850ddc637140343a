#include "os_common/threads/commonLock.h"

#include <exception>
#include <iostream>

CommonLock::CommonLock(SynchronizableInterface* lockableObject, bool rethrowFailures)
    : once(1), lockable(lockableObject), rethrow(rethrowFailures ? 1 : 0), held(false) {
    if (lockable == nullptr) {
        return;
    }
    try {
        lockable->lock();
        held = true;
    } catch (const std::exception&) {
        if (rethrow) {
            throw;
        }
    }
}

CommonLock::~CommonLock() {
    if (lockable == nullptr || !held) {
        return;
    }
    try {
        lockable->unlock();
    } catch (const std::exception& e) {
        // A destructor must not throw (it may run while an exception unwinds
        // the block), so a failure that the caller asked to see is reported.
        if (rethrow) {
            std::cerr << "Failed to release lock: " << e.what() << "\n";
        }
    }
}
