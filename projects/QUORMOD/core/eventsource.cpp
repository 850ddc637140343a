#include "projects/QUORMOD/core/eventsource.h"

#include <exception>

#include "projects/COMMON/clock.h"
#include "projects/COMMON/debuglog.h"
#include "projects/QUORMOD/core/finders.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/schema/modroot.h"

namespace Names = Interface::QUORMod;
using DevicePtr = Common::shared_ptr<Core::Device>;

namespace {

// The body running on this thread, if it is a poller's.
thread_local const EventPollerThread* currentPoller = nullptr;
// How deeply this thread holds the event-source lock.
thread_local unsigned int sourceLockDepth = 0;

// Holds the event-source lock and counts it for this thread.
class SourceLock {
public:
    SourceLock() : hold(EventSourceQUORModTreeDelta::Lock()) { ++sourceLockDepth; }
    SourceLock(const SourceLock&) = delete;
    SourceLock& operator=(const SourceLock&) = delete;
    ~SourceLock() { --sourceLockDepth; }

private:
    Common::Synchronization::ScopedMutexLock<Common::Synchronization::RecursiveProcessMutex> hold;
};

// A poller may be waited for only by a thread that does not hold the lock
// every poller takes once per poll.
bool MayWaitForPollers() {
    return sourceLockDepth == 0;
}

constexpr std::uint32_t WaitStep = 500;

// The watched device belongs to the tree that other threads re-enumerate:
// its attributes are read under its lock, like every other use of it.
std::string LockedAttribute(Core::Device& device, const char* name) {
    const Common::shared_ptr<Core::Device::Mutex> mutex = device.GetLock();
    Common::Synchronization::ScopedMutexLock<Core::Device::Mutex> hold(*mutex);
    return device.GetAttribute(name);
}

bool IsRoot(Core::Device& device) {
    return LockedAttribute(device, Names::ATTR_NAME_TYPE) ==
           Interface::ZivozudIzo::ModRoot::ATTR_VALUE_TYPE_MOD_ROOT;
}

} // namespace

std::uint32_t ParsePollInterval(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    }
    return negative ? 0u - value : value;
}

// ---- poller ------------------------------------------------------------------

EventPollerThread::EventPollerThread(Common::shared_ptr<std::atomic<bool>> runningFlag,
                                     Interval pollInterval, DevicePtr watched,
                                     Common::shared_ptr<EventSubscriberList> subscriberList)
    : running(runningFlag), interval(pollInterval), device(watched), subscribers(subscriberList),
      state(Running) {}

bool EventPollerThread::IsCurrentThread() const {
    return currentPoller == this;
}

bool EventPollerThread::ReleaseToThread() {
    return state.exchange(Released) != Ended;
}

void EventPollerThread::Done() {
    // Nothing touches the body after Done, so it may free itself here.
    if (state.exchange(Ended) == Released) {
        delete this;
    }
}

bool EventPollerThread::Watching() {
    return running->load() && (device->HasParent() || IsRoot(*device));
}

void EventPollerThread::Wait() {
    const std::int64_t start = Common::MonotonicMilliseconds();
    for (;;) {
        if (!running->load()) {
            return;
        }
        const std::int64_t elapsed = Common::MonotonicMilliseconds() - start;
        const std::uint32_t wanted = interval->load();
        if (elapsed < 0 || static_cast<std::uint64_t>(elapsed) >= wanted) {
            return;
        }
        const std::uint64_t remaining = wanted - static_cast<std::uint64_t>(elapsed);
        Common::Sleep(remaining < WaitStep ? static_cast<std::uint32_t>(remaining) : WaitStep);
    }
}

void EventPollerThread::PollOnce(const DevicePtr& working) {
    SourceLock lock;
    if (!running->load()) {
        return;
    }
    DevicePtr before = working->CloneTree();
    EventRefreshPredicate predicate;
    working->Reenumerate(predicate);
    // A copy: a subscriber may unsubscribe from its callback.
    const EventSubscriberList recipients(*subscribers);
    for (const EventSubscriberRecord& record : recipients) {
        EventDelta::CompareTrees(record.subscriber, before, working);
    }
    // The snapshot is dropped, not reset: a detached copy cannot give its
    // own pointer, so a reset would walk nothing.
}

void EventPollerThread::operator()() {
    currentPoller = this;
    try {
        Core::DeviceFinder rootFinder(device);
        rootFinder.AddCriterion(
            Names::ATTR_NAME_TYPE,
            Core::AttributeValue(Interface::ZivozudIzo::ModRoot::ATTR_VALUE_TYPE_MOD_ROOT));
        DevicePtr root = rootFinder.FindFirst(Core::DeviceFinder::DIRECTION_UP);
        if (!root) {
            Common::DebugLog::Printf(Common::DebugLog::General, "%s",
                                     "Event poller: no tree root above the device");
            currentPoller = nullptr;
            return;
        }
        DevicePtr copy = root->CloneTree();
        Core::DeviceFinder workFinder(copy);
        workFinder.AddCriterion(
            Names::ATTR_NAME_UNIQUE_ID,
            Core::AttributeValue(LockedAttribute(*device, Names::ATTR_NAME_UNIQUE_ID)));
        DevicePtr working = copy ? workFinder.FindFirst(Core::DeviceFinder::DIRECTION_DOWN) : copy;
        if (!working) {
            Common::DebugLog::Printf(Common::DebugLog::General, "%s",
                                     "Event poller: the device is not in the copy of its tree");
            currentPoller = nullptr;
            return;
        }
        while (Watching()) {
            Wait();
            if (!Watching()) {
                continue;
            }
            try {
                PollOnce(working);
            } catch (const std::exception& error) {
                Common::DebugLog::Printf(Common::DebugLog::General, "Event poller: %s",
                                         error.what());
            } catch (...) {
                Common::DebugLog::Printf(Common::DebugLog::General, "%s",
                                         "Event poller: unknown exception");
            }
        }
    } catch (const std::exception& error) {
        Common::DebugLog::Printf(Common::DebugLog::General, "Event poller: %s", error.what());
    } catch (...) {
        Common::DebugLog::Printf(Common::DebugLog::General, "%s",
                                 "Event poller: unknown exception");
    }
    currentPoller = nullptr;
}

// ---- event source ------------------------------------------------------------

Common::Synchronization::RecursiveProcessMutex& EventSourceQUORModTreeDelta::Lock() {
    static const Common::shared_ptr<Common::Synchronization::RecursiveProcessMutex> lock(
        new Common::Synchronization::RecursiveProcessMutex());
    return *lock;
}

EventSourceQUORModTreeDelta::EventSourceQUORModTreeDelta()
    : interval(new std::atomic<std::uint32_t>(IntervalNotSet)), pollers(), retired() {}

EventSourceQUORModTreeDelta::~EventSourceQUORModTreeDelta() {
    {
        SourceLock lock;
        for (EventPollerRecord& record : pollers) {
            record.running->store(false);
            retired.PushBack(record);
        }
        pollers.clear();
    }
    JoinRetired();
    // What is left could not be waited for (the caller is a poller, or holds
    // the lock pollers need): each such poller is let go and frees itself.
    SourceLock lock;
    for (EventPollerRecord& record : retired) {
        LetGo(record);
    }
    retired.clear();
}

bool EventSourceQUORModTreeDelta::IsSupported(DevicePtr device) {
    return device && dynamic_cast<Schema::ModRoot*>(device.get()) != nullptr;
}

void EventSourceQUORModTreeDelta::Subscribe(Core::SubscriptionSettings& settings, DevicePtr device,
                                            Common::shared_ptr<Core::EventSubscriber> subscriber,
                                            Core::EventCookie cookie) {
    JoinRetired();
    if (!device) {
        return;
    }
    SourceLock lock;
    const std::string text = settings[Names::ATTR_NAME_POLL_INTERVAL_DELAY].ToString();
    const std::uint32_t requested = ParsePollInterval(text);
    const std::uint32_t current = interval->load();
    if ((requested != 0 && requested < current) || current == IntervalNotSet) {
        interval->store(requested);
    }
    for (EventPollerRecord& record : pollers) {
        if (record.device->IsSameDevice(*device)) {
            record.subscribers->PushBack(EventSubscriberRecord{subscriber, cookie});
            return;
        }
    }
    EventPollerRecord record;
    record.running = Common::shared_ptr<std::atomic<bool>>(new std::atomic<bool>(true));
    record.device = device;
    record.subscribers = Common::shared_ptr<EventSubscriberList>(new EventSubscriberList());
    record.subscribers->PushBack(EventSubscriberRecord{subscriber, cookie});
    record.body = new EventPollerThread(record.running, interval, device, record.subscribers);
    record.thread = new Common::Synchronization::Thread();
    pollers.PushBack(record);
    record.thread->Start(*record.body);
}

void EventSourceQUORModTreeDelta::Unsubscribe(
    DevicePtr device, Common::shared_ptr<Core::EventSubscriber> subscriber) {
    if (device) {
        SourceLock lock;
        for (auto entry = pollers.Begin(); entry != pollers.End(); ++entry) {
            if (!entry->device->IsSameDevice(*device)) {
                continue;
            }
            EventSubscriberList& list = *entry->subscribers;
            for (auto it = list.Begin(); it != list.End(); ++it) {
                if (it->subscriber.get() == subscriber.get()) {
                    list.erase(it);
                    break;
                }
            }
            if (list.empty()) {
                entry->running->store(false);
                retired.PushBack(*entry);
                pollers.erase(entry);
            }
            break;
        }
    }
    JoinRetired();
}

std::size_t EventSourceQUORModTreeDelta::PollerCount() {
    SourceLock lock;
    return pollers.size() + retired.size();
}

void EventSourceQUORModTreeDelta::Release(EventPollerRecord& record) {
    delete record.thread;
    delete record.body;
    record.thread = nullptr;
    record.body = nullptr;
}

void EventSourceQUORModTreeDelta::LetGo(EventPollerRecord& record) {
    if (record.thread->IsNull() || !record.body->ReleaseToThread()) {
        // Never started, or ended already: nothing will free it but us, and
        // waiting for an ended thread cannot block.
        record.thread->Join();
        Release(record);
        return;
    }
    record.thread->Close();
    delete record.thread;
    record.thread = nullptr;
    record.body = nullptr; // the thread frees it
}

// Waits, outside the lock, for the stopped pollers other than the calling
// thread's own; does nothing while the calling thread holds the lock.
void EventSourceQUORModTreeDelta::JoinRetired() {
    if (!MayWaitForPollers()) {
        return;
    }
    EventPollerList joinable;
    {
        SourceLock lock;
        for (auto it = retired.Begin(); it != retired.End();) {
            if (it->body != nullptr && it->body->IsCurrentThread()) {
                ++it;
                continue;
            }
            joinable.PushBack(*it);
            it = retired.erase(it);
        }
    }
    for (EventPollerRecord& record : joinable) {
        record.thread->Join();
        Release(record);
    }
}

// ---- start call --------------------------------------------------------------

void EventSourceCreator<EventSourceQUORModTreeDelta>::Register(const bool* reenumerateDump,
                                                               const bool* operationTiming) {
    // Only the first start stores the options; the registry keeps the first
    // creator of a name, so a later call adds nothing either.
    Core::StartLibrary(reenumerateDump, operationTiming);
    Core::RegisterEventSourceCreator(Names::EVENT_SOURCE_QUORMOD_TREE_DELTA,
                                     Common::shared_ptr<EventSourceCreatorBase>(
                                         new EventSourceCreator<EventSourceQUORModTreeDelta>()));
}
