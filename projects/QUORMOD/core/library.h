#pragma once

#include <string>

#include "platform/RequestMutex.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/COMMON/synchronization.h"
#include "projects/QUORMOD/core/operationcontext.h"

namespace Core {

// Stores the library's two diagnostic options on the first call of the
// process and marks the library started; every later call changes nothing.
// True for the one call that stored them. A null pointer reads as off.
// Safe to call from several threads at once.
bool StartLibrary(const bool* reenumerateDump, const bool* operationTiming);
bool IsLibraryStarted();

// Whether each re-enumeration writes the device tree to a file.
bool GetReenumerateDumpOption();
// Tests only: switches the dump after the start call and sends it to
// `hostPath` in place of the executable's file (empty: the executable's).
void SetReenumerateDumpForTesting(bool on, const std::string& hostPath);
std::string GetReenumerateDumpPathForTesting();
// Whether performs time themselves and log their results.
bool GetOperationTimingOption();

// The library's version, 6.30.8.0, and its build date.
int GetQuorModMajorVersion();
int GetQuorModMinorVersion();
int GetQuorModRevision();
int GetQuorModBuildNumber();
const char* GetQuorModBuildDate();

// The mutex that every re-enumeration and operation from outside a device
// takes first, so that at most one runs in the process at a time. Taken
// before any device lock, never after one. It is held across device
// requests: a thread that finds it held by a thread the flash pool let go
// does not get it (platform::RequestMutex) and must fail its request.
Common::shared_ptr<platform::RequestMutex> GetReenumerateMutex();

// The perform context (mode 1, no options) of every operation outside a
// re-enumeration run.
Common::shared_ptr<OperationContext> GetDefaultOperationContext();

// An event source; what it offers is in its own interfaces.
class EventSource {
public:
    virtual ~EventSource() = default;
};

} // namespace Core

// Makes the event source registered under its name.
class EventSourceCreatorBase {
public:
    virtual ~EventSourceCreatorBase() = default;
    // A new event source, owned by the caller.
    virtual Core::EventSource* Create() = 0;
};

namespace Core {

// Adds the creator under the name unless a creator of that name is
// registered already (then the new one is dropped). True when added.
bool RegisterEventSourceCreator(const std::string& name,
                                const Common::shared_ptr<EventSourceCreatorBase>& creator);
// The creator registered under the name, or an empty pointer.
Common::shared_ptr<EventSourceCreatorBase> FindEventSourceCreator(const std::string& name);

} // namespace Core
