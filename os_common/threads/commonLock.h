#pragma once

#include "os_common/threads/nonCopyable.h"
#include "os_common/threads/synchronizableInterface.h"

// A scoped lock. The engine runs a block under a lock as a run-once loop, so
// that the lock is released on every way out of the block:
//
//     for (CommonLock lock(&mutex, true); lock.once; lock.once = 0) {
//         ...
//     }
//
// With rethrow set, a failure to lock is passed on; without it, it is ignored
// and the block runs without the lock.
class CommonLock : public Corvane::NonCopyable {
public:
    CommonLock(SynchronizableInterface* lockable, bool rethrow);
    ~CommonLock() override;

    // 1 after construction; the run-once loop sets it to 0.
    int once;

private:
    SynchronizableInterface* lockable;
    int rethrow;
    // Only a lock actually taken is released.
    bool held;
};
