/*
 * Throws QueueException for a null task; others join the guarded queue.
 */
#include "os_common/threads/taskQueue.h"

void TaskQueue::push(TaskInterface* task) {
    if (task == nullptr) {
        throw QueueException(__FILE__, __LINE__) << "Invalid NULL pointer to task";
    }
    SafeQueueBase::push(task);
}
