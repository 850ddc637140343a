#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "projects/COMMON/list.h"
#include "projects/COMMON/map.h"
#include "projects/COMMON/sharedptr.h"
#include "projects/COMMON/synchronization.h"
#include "projects/QUORMOD/core/attributevalue.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/eventdelta.h"
#include "projects/QUORMOD/core/library.h"

namespace Core {

using EventCookie = Common::shared_ptr<std::uint64_t>;
using SubscriptionSettings = Common::map<std::string, AttributeValue>;

// An event source that reports changes of devices.
class DeviceEventSource {
public:
    virtual ~DeviceEventSource() = default;
    virtual bool IsSupported(Common::shared_ptr<Device> device) = 0;
    virtual void Subscribe(SubscriptionSettings& settings, Common::shared_ptr<Device> device,
                           Common::shared_ptr<EventSubscriber> subscriber, EventCookie cookie) = 0;
    virtual void Unsubscribe(Common::shared_ptr<Device> device,
                             Common::shared_ptr<EventSubscriber> subscriber) = 0;
};

// Marker interfaces of the poller.
class EventPublisher {
public:
    virtual ~EventPublisher() = default;
};
class CloneConsumer {
public:
    virtual ~CloneConsumer() = default;
};

} // namespace Core

// The poller's re-enumeration: rediscover and reread the whole subtree, no
// associations, write filters left to the first look-up.
class EventRefreshPredicate : public Core::Device::ReenumeratePredicate {
public:
    bool ShouldAssociate(Common::shared_ptr<Core::Device>, const std::string&) override {
        return false;
    }
    bool DeferWriteFilters() override { return true; }
};

// One subscriber of a watched device.
struct EventSubscriberRecord {
    Common::shared_ptr<Core::EventSubscriber> subscriber;
    Core::EventCookie cookie;
};
using EventSubscriberList = Common::list<EventSubscriberRecord>;

// The thread body that watches one device: it re-enumerates a private copy
// of the device's tree at the source's interval and reports the differences
// to every subscriber of the device.
class EventPollerThread : public Common::Synchronization::Threadable,
                          public EventDelta,
                          public Core::AttributePublisher,
                          public Core::EventPublisher,
                          public Core::CloneConsumer {
public:
    using Interval = Common::shared_ptr<std::atomic<std::uint32_t>>;

    EventPollerThread(Common::shared_ptr<std::atomic<bool>> running, Interval interval,
                      Common::shared_ptr<Core::Device> device,
                      Common::shared_ptr<EventSubscriberList> subscribers);
    void operator()() override;
    // Frees the body when its source gave it up while it was running.
    void Done() override;

    // True on the poller's own thread while it runs this body.
    bool IsCurrentThread() const;
    // Hands the body over to its own thread, which frees it when it ends.
    // False when the thread has ended already: the caller frees it then.
    bool ReleaseToThread();

private:
    enum State { Running, Ended, Released };

    bool Watching();
    void Wait();
    void PollOnce(const Common::shared_ptr<Core::Device>& working);

    Common::shared_ptr<std::atomic<bool>> running;
    // Shared with the source, so that a poller its source gave up can still
    // read it until it notices that it was stopped.
    Interval interval;
    Common::shared_ptr<Core::Device> device;
    Common::shared_ptr<EventSubscriberList> subscribers;
    std::atomic<int> state;
};

// One watched device of the event source.
struct EventPollerRecord {
    EventPollerThread* body = nullptr;
    Common::Synchronization::Thread* thread = nullptr;
    Common::shared_ptr<std::atomic<bool>> running;
    Common::shared_ptr<Core::Device> device;
    Common::shared_ptr<EventSubscriberList> subscribers;
};
using EventPollerList = Common::list<EventPollerRecord>;

// The tree-delta event source: one poller thread per watched device, shared
// by the device's subscribers. Lock order: the event-source lock, then the
// re-enumeration mutex, then the tree lock. Subscribe and Unsubscribe must
// therefore not be called with the re-enumeration mutex or a tree lock held
// (a device-event listener, an operation): Unsubscribe waits for a poller
// that may be waiting for them.
//
// Subscribers are called on a poller's thread with the event-source lock
// held. A poller waiting for that lock could never end, so a call made while
// the lock is held (from a subscriber's callback) waits for no poller: it
// stops them and leaves the waiting to the next call made without the lock.
// A source destroyed that way lets its pollers go; each frees itself when it
// sees that it was stopped.
class EventSourceQUORModTreeDelta : public Core::EventSource, public Core::DeviceEventSource {
public:
    // The mark of an interval that no subscription has set yet.
    static constexpr std::uint32_t IntervalNotSet = 300001;

    EventSourceQUORModTreeDelta();
    // Stops and waits for every poller: they read the interval from here.
    ~EventSourceQUORModTreeDelta() override;

    // True for the tree root only.
    bool IsSupported(Common::shared_ptr<Core::Device> device) override;
    void Subscribe(Core::SubscriptionSettings& settings, Common::shared_ptr<Core::Device> device,
                   Common::shared_ptr<Core::EventSubscriber> subscriber,
                   Core::EventCookie cookie) override;
    // Called from a subscriber's callback, it stops the poller but leaves
    // the waiting for its thread to the next Subscribe, Unsubscribe or the
    // destructor made outside a callback.
    void Unsubscribe(Common::shared_ptr<Core::Device> device,
                     Common::shared_ptr<Core::EventSubscriber> subscriber) override;

    std::uint32_t GetPollInterval() const { return interval->load(); }
    // Pollers running or stopped but not yet waited for.
    std::size_t PollerCount();

    // The lock of every event source and its pollers.
    static Common::Synchronization::RecursiveProcessMutex& Lock();

private:
    void JoinRetired();
    static void Release(EventPollerRecord& record);
    static void LetGo(EventPollerRecord& record);

    EventPollerThread::Interval interval;
    EventPollerList pollers;
    EventPollerList retired;
};

// Parses a poll interval the way the settings give it: leading white space,
// an optional sign, decimal digits up to the first other character, with
// 32-bit wrap-around; 0 without digits.
std::uint32_t ParsePollInterval(const std::string& text);

class EventSourceCreatorBase;

template <class Source> class EventSourceCreator;

// Makes tree-delta event sources; its Register is the library's start call.
template <> class EventSourceCreator<EventSourceQUORModTreeDelta> : public EventSourceCreatorBase {
public:
    Core::EventSource* Create() override { return new EventSourceQUORModTreeDelta(); }
    // Stores the two options on the first call and registers the creator
    // under "EVENT_SOURCE_QUORMOD_TREE_DELTA"; later calls do nothing.
    static void Register(const bool* reenumerateDump, const bool* operationTiming);
};
