#include "platform/RequestMutex.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/DeviceIo.h"

namespace platform {

namespace {

// One state for every RequestMutex and the threads let go, so that a thread
// let go wakes every waiter at once. Allocated once and never destroyed: a
// thread let go may unlock after the library's statics are gone.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> letGo;
};

Shared& shared() {
    static Shared* state = new Shared();
    return *state;
}

bool listedLetGo(const Shared& state, std::thread::id thread) {
    return std::find(state.letGo.begin(), state.letGo.end(), thread) != state.letGo.end();
}

} // namespace

void noteThreadLetGo(std::thread::id thread) {
    Shared& state = shared();
    {
        std::lock_guard<std::mutex> hold(state.mutex);
        if (!listedLetGo(state, thread)) {
            state.letGo.push_back(thread);
        }
    }
    state.changed.notify_all();
}

void noteThreadEnded(std::thread::id thread) {
    Shared& state = shared();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.letGo.erase(std::remove(state.letGo.begin(), state.letGo.end(), thread),
                      state.letGo.end());
}

bool isThreadLetGo(std::thread::id thread) {
    Shared& state = shared();
    std::lock_guard<std::mutex> hold(state.mutex);
    return listedLetGo(state, thread);
}

bool anyThreadLetGo() {
    Shared& state = shared();
    std::lock_guard<std::mutex> hold(state.mutex);
    return !state.letGo.empty();
}

bool RequestMutex::lock() {
    Shared& state = shared();
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> hold(state.mutex);
        if (depth == 0 || owner == self) {
            owner = self;
            ++depth;
            return true;
        }
    }
    // The wait may be long, as for a device: the thread's locks that are let
    // go of at a device are let go of here too, and taken back only once
    // this mutex is held. So such a lock is always taken after this one, and
    // a holder of this one that comes back from its device and takes its
    // tree lock back never waits for a thread that waits here.
    const AtDevice waiting;
    std::unique_lock<std::mutex> hold(state.mutex);
    ++waiters;
    state.changed.wait(hold, [&]() { return depth == 0 || listedLetGo(state, owner); });
    --waiters;
    if (depth != 0) {
        return false;
    }
    owner = self;
    depth = 1;
    return true;
}

void RequestMutex::unlock() {
    Shared& state = shared();
    {
        std::lock_guard<std::mutex> hold(state.mutex);
        if (depth == 0 || owner != std::this_thread::get_id()) {
            return;
        }
        if (--depth != 0) {
            return;
        }
        owner = std::thread::id();
        if (waiters == 0) {
            return;
        }
    }
    state.changed.notify_all();
}

std::size_t RequestMutex::waiting() const {
    Shared& state = shared();
    std::lock_guard<std::mutex> hold(state.mutex);
    return waiters;
}

} // namespace platform
