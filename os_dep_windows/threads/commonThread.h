#pragma once

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/threads/nonCopyable.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

// A thread that can be started once, then joined or killed.
//
// Killing is cooperative: a thread cannot be stopped safely from outside while
// it may hold a lock that others need, so kill only lets the thread go (it is
// detached and keeps running until it returns). Code that wants a killed
// thread to stop early asks it to through its own means (the task pool cancels
// the task, whose next heartbeat then throws).
//
// A thread let go (killed, or whose object went while it ran) is still the
// library's: it is kept in a process-wide list until it ends, so that whoever
// unloads the library can wait for it before freeing what it may still use.
class CommonThread : public Corvane::NonCopyable {
public:
    // A thread routine as the runtime library's thread start takes it.
    using Routine = unsigned (*)(void*);

    CommonThread();
    // Leaves a running thread running, as a thread let go.
    ~CommonThread() override;

    // Starts the routine with the argument on a new thread. Returns 1.
    virtual int start(Routine function, void* argument);
    // Waits for the thread's end. Returns non-zero on success.
    virtual int join();
    // Lets the thread go without waiting for it. Returns non-zero on success.
    virtual int kill();

    // The identifier of the thread once started, 0 before.
    std::uint32_t getThreadId() const { return threadId; }
    // True between start and join or kill.
    bool isStarted() const { return handle.joinable(); }

    // The calling thread's identifier: unique in the process and never 0.
    static std::uint32_t getCurrentThreadId();

    // Waits up to the bound for every thread let go to end and forgets those
    // that did. True when none is left running.
    static bool waitForLetGoThreads(std::chrono::milliseconds bound);
    // How many threads let go have not ended yet.
    static std::size_t runningLetGoThreads();
    // How many threads have been let go since the library loaded.
    static std::uint64_t letGoCount();

    CP_DECLARE_EXCEPTION(FailedCreateThreadException, RuntimeExceptionBase,
                         "Failed to create thread");
    CP_DECLARE_EXCEPTION(FailedJoinThreadException, RuntimeExceptionBase, "Failed to join thread");
    CP_DECLARE_EXCEPTION(FailedKillThreadException, RuntimeExceptionBase, "Failed to kill thread");

    // Whether a started thread's routine has returned.
    struct Life;

private:
    void letGo();

    std::uint32_t threadId;
    std::thread handle;
    std::shared_ptr<Life> life;
};
