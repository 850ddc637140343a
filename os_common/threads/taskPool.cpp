#include "os_common/threads/taskPool.h"

#include "os_dep_windows/threads/commonThread.h"

// The engine runs its tasks on this one instantiation.
template class TaskWorker<CommonThread>;
template class TaskPool<CommonThread>;
