/*
 * Keeps process-wide library state in library-lifetime statics. This state is the options fixed by
 * the start call, the version values, the shared re-enumeration mutex, a default operation context
 * and a name-to-creator registry. The options are atomics, so their getters take no lock; only the
 * test dump path is read and written under a mutex. The registry is a list scanned linearly under
 * a recursive process mutex, and the first registration of a name wins.
 */
#include "projects/QUORMOD/core/library.h"

#include <atomic>
#include <mutex>

#include "platform/Module.h"
#include "projects/COMMON/list.h"
#include "projects/COMMON/pair.h"

namespace Core {

namespace {

struct Options {
    std::once_flag once;
    std::atomic<bool> started{false};
    std::atomic<bool> reenumerateDump{false};
    std::atomic<bool> operationTiming{false};
    // Guards only the text of dumpPath; the atomic flags are read without it.
    std::mutex pathLock;
    std::string dumpPath;
};

Options& LibraryOptions() {
    static platform::LibraryStatic<Options> options;
    return *options;
}

using CreatorEntry = Common::pair<std::string, Common::shared_ptr<EventSourceCreatorBase>>;

struct CreatorRegistry {
    Common::shared_ptr<Common::Synchronization::RecursiveProcessMutex> lock{
        new Common::Synchronization::RecursiveProcessMutex()};
    Common::list<CreatorEntry> entries;
};

CreatorRegistry& Registry() {
    static platform::LibraryStatic<CreatorRegistry> registry;
    return *registry;
}

} // namespace

bool StartLibrary(const bool* reenumerateDump, const bool* operationTiming) {
    Options& options = LibraryOptions();
    bool first = false;
    // Only the thread that runs the lambda sets first. A concurrent caller waits for that run to
    // finish and then returns false.
    std::call_once(options.once, [&] {
        options.reenumerateDump = reenumerateDump != nullptr && *reenumerateDump;
        options.operationTiming = operationTiming != nullptr && *operationTiming;
        options.started = true;
        first = true;
    });
    return first;
}

bool IsLibraryStarted() {
    return LibraryOptions().started;
}
bool GetReenumerateDumpOption() {
    return LibraryOptions().reenumerateDump;
}
void SetReenumerateDumpForTesting(bool on, const std::string& hostPath) {
    Options& options = LibraryOptions();
    std::lock_guard<std::mutex> lock(options.pathLock);
    options.reenumerateDump = on;
    // An empty path makes re-enumeration fall back to the dump path derived from the process
    // executable.
    options.dumpPath = hostPath;
}
std::string GetReenumerateDumpPathForTesting() {
    Options& options = LibraryOptions();
    std::lock_guard<std::mutex> lock(options.pathLock);
    return options.dumpPath;
}
bool GetOperationTimingOption() {
    return LibraryOptions().operationTiming;
}

int GetQuorModMajorVersion() {
    return 6;
}
int GetQuorModMinorVersion() {
    return 30;
}
int GetQuorModRevision() {
    return 8;
}
int GetQuorModBuildNumber() {
    return 0;
}
const char* GetQuorModBuildDate() {
    return "2023-10-11";
}

Common::shared_ptr<platform::RequestMutex> GetReenumerateMutex() {
    static platform::LibraryStatic<Common::shared_ptr<platform::RequestMutex>> mutex(
        new platform::RequestMutex());
    return *mutex;
}

Common::shared_ptr<OperationContext> GetDefaultOperationContext() {
    static platform::LibraryStatic<Common::shared_ptr<OperationContext>> context(
        new OperationContext(1));
    return *context;
}

bool RegisterEventSourceCreator(const std::string& name,
                                const Common::shared_ptr<EventSourceCreatorBase>& creator) {
    CreatorRegistry& registry = Registry();
    Common::Synchronization::ScopedMutexLock<Common::Synchronization::RecursiveProcessMutex> hold(
        *registry.lock);
    // A linear scan under the lock. A duplicate name returns false before the list changes, so the
    // first creator registered under a name stays.
    for (const CreatorEntry& entry : registry.entries) {
        if (entry.first == name) {
            return false;
        }
    }
    registry.entries.PushBack(CreatorEntry(name, creator));
    return true;
}

Common::shared_ptr<EventSourceCreatorBase> FindEventSourceCreator(const std::string& name) {
    CreatorRegistry& registry = Registry();
    Common::Synchronization::ScopedMutexLock<Common::Synchronization::RecursiveProcessMutex> hold(
        *registry.lock);
    // Lookup by exact name; the first match is the only one, since registration refuses
    // duplicates.
    for (const CreatorEntry& entry : registry.entries) {
        if (entry.first == name) {
            return entry.second;
        }
    }
    return Common::shared_ptr<EventSourceCreatorBase>();
}

} // namespace Core
