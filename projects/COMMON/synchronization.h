#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "projects/COMMON/list.h"
#include "projects/COMMON/noncopyable.h"

// Locks and threads of the storage library. They are independent of the flash
// engine's own locks and threads, which the library never uses.
namespace Common {
namespace Synchronization {

// A mutex with the semantics of an operating-system critical section: the
// thread that holds it may lock it again and must unlock it as often.
class ProcessMutex : public NonCopyable {
public:
    ProcessMutex() = default;
    ~ProcessMutex() override = default;

    void Lock() { section.lock(); }
    void Unlock() { section.unlock(); }

private:
    std::recursive_mutex section;
};

// A re-entrant mutex that holds its section exactly once however deeply the
// owning thread nests, and counts the nesting itself.
class RecursiveProcessMutex : public NonCopyable {
public:
    RecursiveProcessMutex() : recursion(0) {}
    ~RecursiveProcessMutex() override = default;

    void Lock();
    // Only the thread that holds the mutex may unlock it.
    void Unlock();

    // Nesting depth of the owner; meaningful only to the owning thread.
    std::uint64_t RecursionCount() const { return recursion; }

    // The owner lets go of the mutex entirely, however deeply it holds it,
    // and returns that depth (for a wait that must not keep others out).
    std::uint64_t SetAside();
    // Takes the mutex again to the depth SetAside returned.
    void TakeBack(std::uint64_t depth);

private:
    std::uint64_t recursion;
    std::recursive_mutex section;
};

// Locks the mutex for the lifetime of the object.
template <class M> class ScopedMutexLock : public NonCopyable {
public:
    explicit ScopedMutexLock(M& m) : mutex(&m) { mutex->Lock(); }
    ~ScopedMutexLock() override { mutex->Unlock(); }

private:
    M* mutex;
};

// The body of a thread: operator() runs on the new thread, then Done.
class Threadable : public NonCopyable {
public:
    ~Threadable() override = default;
    virtual void operator()() = 0;
    virtual void Done() {}
};

// Handle of one started thread. It does not own its body, which must outlive
// the thread.
class Thread : public NonCopyable {
public:
    Thread();
    // A thread still held is let go without waiting (as Close does).
    ~Thread() override;

    // Starts a thread that runs the body, then its Done. Returns false, and
    // holds no thread, when the thread could not be created: the body then
    // never runs. A thread already held is let go first.
    bool Start(Threadable& body);

    // Waits without time limit for the thread, then lets the handle go.
    void Join();
    // Lets the handle go without waiting; the thread runs on.
    void Close();

    bool IsNull() const { return handle == nullptr; }
    // Identifier given when the thread was started; 0 when none is held.
    std::uint32_t GetId() const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
};

// Threads that are joined together. The list owns the Thread objects that
// are in it when it is destroyed.
class ThreadList : public NonCopyable {
public:
    ThreadList() = default;
    // Lets every held thread go without waiting and frees the Thread objects.
    ~ThreadList() override;

    // Appends the thread after removing every entry with the same identifier
    // or the same Thread object (those Thread objects are not freed). A null
    // pointer is ignored.
    void Add(Thread* thread);
    // Waits for every thread in list order; the entries stay, each now null.
    void JoinAll();
    // Forgets every entry without freeing the Thread objects.
    void clear();
    std::size_t size() const { return threads.size(); }

private:
    Common::list<Thread*> threads;
};

// Runs the bodies on threads of their own in batches of at most `batchLimit`
// (0: all at once), each batch joined before the next starts. Returns the
// number of bodies whose thread could not be created; those bodies never ran.
std::size_t RunInBatches(const Common::list<Threadable*>& bodies, std::uint16_t batchLimit);

} // namespace Synchronization
} // namespace Common
