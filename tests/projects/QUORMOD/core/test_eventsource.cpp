#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "projects/COMMON/clock.h"
#include "projects/QUORMOD/core/eventdelta.h"
#include "projects/QUORMOD/core/eventsource.h"
#include "tests/projects/QUORMOD/core/treefixture.h"

namespace TreeTest {
namespace {

using Core::AttributeValue;

struct Event {
    std::string qualifier, id, name, oldValue, newValue;
    bool hasOld, hasNew;
};

// How long a wait below may take before the test counts the event as lost.
// Only a broken source comes near it: a loaded machine under sanitizers may
// take many seconds to schedule a poller. It stays under the watchdog's limit,
// so that a lost event fails its check instead of aborting the program.
constexpr auto patience = std::chrono::seconds(120);

// Collects events; waits for them with a time limit instead of sleeping.
class Collector : public Core::EventSubscriber {
public:
    void Notify(Core::AttributeSource& event) override {
        if (onEvent) {
            onEvent();
        }
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({event.GetAttribute(Names::ATTR_NAME_EVENT_QUALIFIER),
                          event.GetAttribute(Names::ATTR_NAME_UNIQUE_ID),
                          event.GetAttribute(Names::ATTR_NAME_ATTR_NAME),
                          event.GetAttribute(Names::ATTR_NAME_OLD_VALUE),
                          event.GetAttribute(Names::ATTR_NAME_NEW_VALUE),
                          event.HasAttribute(Names::ATTR_NAME_OLD_VALUE),
                          event.HasAttribute(Names::ATTR_NAME_NEW_VALUE)});
        changed.notify_all();
    }
    bool WaitFor(std::function<bool(const std::vector<Event>&)> done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, patience, [&] { return done(events); });
    }
    std::vector<Event> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::function<void()> onEvent;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
};

// ---- tree comparison ---------------------------------------------------------

TEST(EventDelta, ComparesTreesDepthFirst) {
    DevicePtr before = Schema::ModRoot::Create();
    DevicePtr after = before->Clone();
    DevicePtr controller(new TestA("C"));
    before->AddDevice(controller);
    controller->AddDevice(DevicePtr(new TestB("D1")));
    controller->AddDevice(DevicePtr(new TestB("D2")));
    DevicePtr kept(new TestA("K")), keptAfter(new TestA("K"));
    kept->SetAttribute(Core::Attribute("FIRMWARE", AttributeValue("A")));
    kept->SetAttribute(Core::Attribute("GONE", AttributeValue("x")));
    keptAfter->SetAttribute(Core::Attribute("FIRMWARE", AttributeValue("B")));
    keptAfter->SetAttribute(Core::Attribute("ADDED", AttributeValue(5u)));
    before->AddDevice(kept);
    after->AddDevice(keptAfter);

    Common::shared_ptr<Collector> collector(new Collector());
    EventDelta::CompareTrees(collector, before, after);
    std::vector<Event> events = collector->Take();
    ASSERT_EQ(events.size(), 6u);
    const char* deleted = "ATTR_VALUE_EVENT_QUALIFIER_DELETED_DEVICE";
    const char* changed = "ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE";
    EXPECT_EQ(events[0].qualifier + events[0].id, deleted + std::string("T:C"));
    EXPECT_EQ(events[1].qualifier + events[1].id, deleted + std::string("T:D1"));
    EXPECT_EQ(events[2].qualifier + events[2].id, deleted + std::string("T:D2"));
    // Changed value, removed attribute, then the added one.
    EXPECT_EQ(events[3].qualifier, changed);
    EXPECT_EQ(events[3].name + events[3].oldValue + events[3].newValue, "FIRMWAREAB");
    EXPECT_EQ(events[4].name, "GONE");
    EXPECT_FALSE(events[4].hasNew);
    EXPECT_EQ(events[5].name, "ADDED");
    EXPECT_EQ(events[5].newValue, "5");
    EXPECT_FALSE(events[5].hasOld);

    Common::shared_ptr<Collector> quiet(new Collector());
    EventDelta::CompareTrees(quiet, after, after);
    EXPECT_TRUE(quiet->Take().empty());
    EXPECT_EQ(Common::time().ToString().size(), 19u);
}

// ---- event source ------------------------------------------------------------

TEST(EventSource, PollIntervalFromTheSettings) {
    const struct {
        const char* text;
        std::uint32_t value;
    } parses[] = {{"", 0},           {"abc", 0},
                  {" \t+42x", 42},   {"-1", 4294967295u},
                  {"4294967297", 1}, {"99999999999999999999", 1661992959u}};
    for (const auto& p : parses) {
        EXPECT_EQ(ParsePollInterval(p.text), p.value) << p.text;
    }

    struct Case {
        const char* name;
        std::vector<const char*> requests; // nullptr: no interval in the settings
        std::uint32_t interval;
    };
    const std::vector<Case> cases = {
        {"lowered, never raised", {"2500", "1000", "0", nullptr, "3000"}, 1000},
        {"first without interval sets 0", {nullptr, "1000"}, 0},
        {"negative never lowers", {"2500", "-5"}, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventSourceQUORModTreeDelta source;
        // A detached device: its poller finds no root and ends at once.
        DevicePtr device(new TestA("LONE"));
        std::vector<Common::shared_ptr<Collector>> subscribers;
        for (const char* request : c.requests) {
            Core::SubscriptionSettings settings;
            if (request != nullptr) {
                settings[Names::ATTR_NAME_POLL_INTERVAL_DELAY] = AttributeValue(request);
            }
            subscribers.emplace_back(new Collector());
            source.Subscribe(settings, device, subscribers.back(), Core::EventCookie());
            auto it = settings.Find(Names::ATTR_NAME_POLL_INTERVAL_DELAY);
            ASSERT_TRUE(it != settings.End());
            EXPECT_EQ(it->second.ToString(), request ? request : "");
        }
        EXPECT_EQ(source.GetPollInterval(), c.interval);
        EXPECT_EQ(source.PollerCount(), 1u); // one thread per device
        for (const auto& subscriber : subscribers) {
            source.Unsubscribe(device, subscriber);
        }
        EXPECT_EQ(source.PollerCount(), 0u);
    }
    EventSourceQUORModTreeDelta source;
    EXPECT_FALSE(source.IsSupported(DevicePtr(new TestA("X"))));
    EXPECT_TRUE(source.IsSupported(Schema::ModRoot::Create()));
}

// A fake clock: a sleep advances it and returns at once.
std::atomic<std::int64_t> fakeNow{0};
std::int64_t FakeClock() {
    return fakeNow.load();
}
void FakeSleep(std::uint32_t milliseconds) {
    fakeNow.fetch_add(milliseconds);
    std::this_thread::yield();
}

// Runs the body and aborts the test program when it does not return.
void WithinTime(const std::function<void()>& body) {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, 2 * patience, [&] { return finished; })) {
            std::fprintf(stderr, "the event source blocked\n");
            std::abort();
        }
    });
    body();
    {
        std::lock_guard<std::mutex> lock(m);
        finished = true;
    }
    cv.notify_one();
    watchdog.join();
}

class Poller : public TreeFixture {
protected:
    void SetUp() override {
        TreeFixture::SetUp();
        previousClock = Common::SetClockSource(&FakeClock);
        previousSleep = Common::SetSleepFunction(&FakeSleep);
        Full();
        settings[Names::ATTR_NAME_POLL_INTERVAL_DELAY] = AttributeValue("1000");
    }
    void TearDown() override {
        Common::SetClockSource(previousClock);
        Common::SetSleepFunction(previousSleep);
        TreeFixture::TearDown();
    }
    // The machine is edited under the re-enumeration mutex, which every
    // discovery holds while it reads it.
    void Edit(const std::function<void()>& change) {
        auto mutex = Core::GetReenumerateMutex();
        const platform::RequestMutexLock lock(*mutex);
        change();
    }
    static bool Has(const std::vector<Event>& events, const std::string& qualifier,
                    const std::string& id) {
        for (const Event& e : events) {
            if (e.qualifier == qualifier && e.id == id) {
                return true;
            }
        }
        return false;
    }

    Common::ClockSource previousClock = nullptr;
    Common::SleepFunction previousSleep = nullptr;
    Core::SubscriptionSettings settings;
};

TEST_F(Poller, NewDeviceAndChangedAttributeReachEverySubscriberOnce) {
    WithinTime([&] {
        EventSourceQUORModTreeDelta source;
        Common::shared_ptr<Collector> first(new Collector()), second(new Collector());
        source.Subscribe(settings, root, first, Core::EventCookie());
        source.Subscribe(settings, root, second, Core::EventCookie(new std::uint64_t(7)));
        EXPECT_EQ(source.PollerCount(), 1u);

        Edit([&] { Machine()["T:A2"].push_back({'B', "B9", {{"FIRMWARE", "1"}}}); });
        for (auto* c : {first.get(), second.get()}) {
            ASSERT_TRUE(c->WaitFor([](const std::vector<Event>& e) {
                return Has(e, "ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE", "T:B9");
            }));
        }
        Edit([&] { Machine()["T:A2"].back().attributes["FIRMWARE"] = "2"; });
        for (auto* c : {first.get(), second.get()}) {
            ASSERT_TRUE(c->WaitFor([](const std::vector<Event>& e) {
                return Has(e, "ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE", "T:B9");
            }));
        }
        source.Unsubscribe(root, first);
        EXPECT_EQ(source.PollerCount(), 1u);
        source.Unsubscribe(root, second);
        EXPECT_EQ(source.PollerCount(), 0u);

        for (auto* c : {first.get(), second.get()}) {
            int added = 0, changed = 0;
            for (const Event& e : c->Take()) {
                added += e.qualifier == "ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE";
                if (e.qualifier == "ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE") {
                    ++changed;
                    EXPECT_EQ(e.name + e.oldValue + e.newValue, "FIRMWARE12");
                }
            }
            EXPECT_EQ(added, 1);
            EXPECT_EQ(changed, 1);
        }
        // The real tree was never touched by the poller.
        EXPECT_FALSE(Find("T:B9"));
    });
}

TEST_F(Poller, UnsubscribeFromACallbackReturns) {
    WithinTime([&] {
        EventSourceQUORModTreeDelta source;
        Common::shared_ptr<Collector> subscriber(new Collector());
        std::atomic<bool> left{false};
        subscriber->onEvent = [&] {
            if (!left.exchange(true)) {
                source.Unsubscribe(root, subscriber); // on the poller's own thread
            }
        };
        source.Subscribe(settings, root, subscriber, Core::EventCookie());
        Edit([&] { Machine()["T:A1"].push_back({'B', "B8", {}}); });
        ASSERT_TRUE(subscriber->WaitFor([](const std::vector<Event>& e) { return !e.empty(); }));
        // The next call waits for the stopped poller.
        Common::shared_ptr<Collector> other(new Collector());
        source.Unsubscribe(root, other);
        EXPECT_EQ(source.PollerCount(), 0u);
    });
}

TEST_F(Poller, UnsubscribeOrDestroyMidRefreshReturns) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "unsubscribe");
        WithinTime([&] {
            auto* source = new EventSourceQUORModTreeDelta();
            Common::shared_ptr<Collector> subscriber(new Collector());
            // The poll's discovery of A1 signals that a refresh is under way.
            std::mutex m;
            std::condition_variable cv;
            bool refreshing = false;
            Edit([&] { Machine()["T:A1"].push_back({'B', "B7", {}}); });
            source->Subscribe(settings, root, subscriber, Core::EventCookie());
            std::thread watcher([&] {
                subscriber->WaitFor([](const std::vector<Event>& e) { return !e.empty(); });
                std::lock_guard<std::mutex> lock(m);
                refreshing = true;
                cv.notify_all();
            });
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait_for(lock, patience, [&] { return refreshing; });
            }
            if (destroy) {
                delete source;
            } else {
                source->Unsubscribe(root, subscriber);
                EXPECT_EQ(source->PollerCount(), 0u);
                delete source;
            }
            watcher.join();
        });
    }
}

TEST_F(Poller, DeviceWithoutRootEndsThePoller) {
    WithinTime([&] {
        EventSourceQUORModTreeDelta source;
        Common::shared_ptr<Collector> subscriber(new Collector());
        DevicePtr lone(new TestA("LONE"));
        source.Subscribe(settings, lone, subscriber, Core::EventCookie());
        source.Unsubscribe(lone, subscriber);
        EXPECT_TRUE(subscriber->Take().empty());
    });
}

// Spins (yielding, never sleeping) until the condition holds or the patience
// runs out.
bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Subscribers are called with the event-source lock held, which every poller
// takes once per poll. A callback that stops another poller must not wait
// for it: that poller may be waiting for the lock.
TEST_F(Poller, CallbackStoppingAnotherPollerReturns) {
    WithinTime([&] {
        EventSourceQUORModTreeDelta source;
        // Interval 0: both pollers poll back to back, so the second one is
        // waiting for the lock while the first one delivers.
        settings[Names::ATTR_NAME_POLL_INTERVAL_DELAY] = AttributeValue("0");
        DevicePtr a1 = Find("T:A1");
        ASSERT_TRUE(a1);
        Common::shared_ptr<Collector> onRoot(new Collector()), onA1(new Collector());
        std::atomic<bool> stopped{false};
        onRoot->onEvent = [&] {
            if (!stopped.exchange(true)) {
                source.Unsubscribe(a1, onA1);
            }
        };
        source.Subscribe(settings, root, onRoot, Core::EventCookie());
        source.Subscribe(settings, a1, onA1, Core::EventCookie());
        EXPECT_EQ(source.PollerCount(), 2u);
        Edit([&] { Machine()["T:A2"].push_back({'B', "B9", {}}); });
        ASSERT_TRUE(onRoot->WaitFor([](const std::vector<Event>& e) { return !e.empty(); }));
        // Waited for here, outside any callback.
        source.Unsubscribe(root, onRoot);
        EXPECT_EQ(source.PollerCount(), 0u);
        EXPECT_TRUE(onA1->Take().empty());
    });
}

// A source destroyed from a callback, of its own poller or of another
// source's, cannot wait for its pollers: each one ends by itself and frees
// its body (which holds the subscriber records).
TEST_F(Poller, SourceDestroyedFromACallbackFreesItsPollers) {
    settings[Names::ATTR_NAME_POLL_INTERVAL_DELAY] = AttributeValue("0");
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "from its own poller" : "from another source's poller");
        WithinTime([&] {
            auto* doomed = new EventSourceQUORModTreeDelta();
            EventSourceQUORModTreeDelta other;
            Common::shared_ptr<Collector> watcher(new Collector()), trigger(new Collector());
            std::atomic<bool> destroyed{false};
            trigger->onEvent = [&] {
                if (!destroyed.exchange(true)) {
                    delete doomed;
                }
            };
            doomed->Subscribe(settings, root, own ? trigger : watcher, Core::EventCookie());
            if (!own) {
                other.Subscribe(settings, root, trigger, Core::EventCookie());
            }
            Edit([&] { Machine()["T:A1"].push_back({'B', "B6", {}}); });
            ASSERT_TRUE(Eventually([&] { return destroyed.load(); }));
            Common::shared_ptr<Collector>& held = own ? trigger : watcher;
            EXPECT_TRUE(Eventually([&] { return held.use_count() == 1; }));
            if (!own) {
                other.Unsubscribe(root, trigger);
            }
        });
        Edit([&] { Machine()["T:A1"].pop_back(); });
    }
}

// A poller polling back to back while the host re-enumerates the real tree
// and changes the watched root's attributes under the tree lock: neither
// blocks the other, since the poller takes the re-enumeration mutex before
// any tree lock, as the host does.
TEST_F(Poller, PollsAlongsideTheHostsOwnWork) {
    WithinTime([&] {
        settings[Names::ATTR_NAME_POLL_INTERVAL_DELAY] = AttributeValue("0");
        EventSourceQUORModTreeDelta source;
        Common::shared_ptr<Collector> subscriber(new Collector());
        source.Subscribe(settings, root, subscriber, Core::EventCookie());
        DevicePtr a1 = Find("T:A1");
        ASSERT_TRUE(a1);
        for (int i = 0; i < 3000; ++i) {
            if (i % 100 == 0) {
                Full();
                a1->Refresh();
            }
            const Common::shared_ptr<Core::Device::Mutex> lock = root->GetLock();
            Common::Synchronization::ScopedMutexLock<Core::Device::Mutex> hold(*lock);
            root->SetAttribute(Core::Attribute("ATTR_NAME_AAA", AttributeValue(i)));
            root->RemoveAttribute("ATTR_NAME_AAA");
        }
        source.Unsubscribe(root, subscriber);
        EXPECT_EQ(source.PollerCount(), 0u);
    });
}

// An exception from a subscriber ends neither the poll loop nor the thread.
TEST_F(Poller, ThrowingSubscriberKeepsThePollerRunning) {
    WithinTime([&] {
        EventSourceQUORModTreeDelta source;
        Common::shared_ptr<Collector> subscriber(new Collector());
        std::atomic<bool> thrown{false};
        subscriber->onEvent = [&] {
            if (!thrown.exchange(true)) {
                throw std::runtime_error("subscriber failed");
            }
        };
        source.Subscribe(settings, root, subscriber, Core::EventCookie());
        Edit([&] { Machine()["T:A2"].push_back({'B', "B9", {{"FIRMWARE", "1"}}}); });
        ASSERT_TRUE(Eventually([&] { return thrown.load(); }));
        Edit([&] { Machine()["T:A2"].back().attributes["FIRMWARE"] = "2"; });
        EXPECT_TRUE(subscriber->WaitFor([](const std::vector<Event>& e) {
            return Has(e, "ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE", "T:B9");
        }));
        source.Unsubscribe(root, subscriber);
    });
}

// The wait runs on the 64-bit clock in steps of at most 500 ms, also past
// the 2^31 ms where the 32-bit clock gives up.
std::atomic<std::uint64_t> slept{0};
std::atomic<std::uint32_t> longestStep{0};
void CountingSleep(std::uint32_t milliseconds) {
    slept.fetch_add(milliseconds);
    std::uint32_t longest = longestStep.load();
    while (milliseconds > longest && !longestStep.compare_exchange_weak(longest, milliseconds)) {
    }
    FakeSleep(milliseconds);
}

TEST_F(Poller, WaitsTheIntervalOnTheMonotonicClock) {
    WithinTime([&] {
        fakeNow = 3000000000; // about 35 days
        slept = 0;
        longestStep = 0;
        Common::SetSleepFunction(&CountingSleep);
        settings[Names::ATTR_NAME_POLL_INTERVAL_DELAY] = AttributeValue("2300");
        EventSourceQUORModTreeDelta source;
        Common::shared_ptr<Collector> subscriber(new Collector());
        std::atomic<std::uint64_t> sleptAtEvent{0};
        subscriber->onEvent = [&] { sleptAtEvent = slept.load(); };
        source.Subscribe(settings, root, subscriber, Core::EventCookie());
        Edit([&] { Machine()["T:A2"].push_back({'B', "B9", {}}); });
        ASSERT_TRUE(subscriber->WaitFor([](const std::vector<Event>& e) { return !e.empty(); }));
        source.Unsubscribe(root, subscriber);
        // Only the poller sleeps: each poll came after a whole interval.
        EXPECT_GT(sleptAtEvent.load(), 0u);
        EXPECT_EQ(sleptAtEvent.load() % 2300, 0u);
        EXPECT_EQ(longestStep.load(), 500u);
    });
}

void RegisterTwiceAndExit() {
    const bool on = true, off = false;
    EventSourceCreator<EventSourceQUORModTreeDelta>::Register(&off, &on);
    EventSourceCreator<EventSourceQUORModTreeDelta>::Register(&on, &off);
    auto creator = Core::FindEventSourceCreator(Names::EVENT_SOURCE_QUORMOD_TREE_DELTA);
    Core::EventSource* made = creator ? creator->Create() : nullptr;
    const bool ok = !Core::GetReenumerateDumpOption() && Core::GetOperationTimingOption() &&
                    dynamic_cast<EventSourceQUORModTreeDelta*>(made) != nullptr;
    delete made;
    std::exit(ok ? 0 : 1);
}

// In a child process: the library is started once per process.
TEST(EventSourceStart, RegisterOnceWithTheFirstOptions) {
    EXPECT_EXIT(RegisterTwiceAndExit(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace TreeTest
