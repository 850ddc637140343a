/*
 * Keeps one process-wide tracer state, reached through state(), that holds the on/off switch, a
 * recursive mutex, a text buffer and an optional print target. write turns a C text into a line
 * ending in a line feed and passes it to trace. While the switch is on, trace appends the text to
 * the buffer, writes it to standard error and forwards it to the target, all under the mutex. The
 * switch is atomic and is read and flipped without the mutex; the buffer and target are touched
 * only under it.
 */
#include "os_common/logging/debugTracer.h"

#include "os_common/threads/commonLock.h"
#include "os_common/threads/commonRecursiveMutex.h"
#include "os_dep_windows/synchronization/commonConditionVariable.h"
#include "os_dep_windows/synchronization/commonMutex.h"
#include "platform/Module.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

namespace {

using TracerMutex = CommonRecursiveMutex<CommonMutex, CommonConditionVariable>;

struct TracerState {
    std::atomic<bool> enabled{false};
    // Recursive, because write holds it while trace takes it again on the same thread.
    TracerMutex mutex;
    std::ostringstream buffer;
    PrintInterface* target = nullptr;
};

TracerState& state() {
    static platform::LibraryStatic<TracerState> tracerState;
    return *tracerState;
}

} // namespace

std::int32_t DebugTracer::write(const char* text) {
    std::int32_t result = 0;
    // Rethrow is false, so a failure to lock is ignored and the block still runs, without the
    // lock.
    for (CommonLock lock(&state().mutex, false); lock.once; lock.once = 0) {
        if (text == nullptr) {
            result = 0;
            // The break leaves the run-once loop; the lock's destructor releases the mutex.
            break;
        }
        const std::size_t length = std::strlen(text);
        // Example: "abc" is traced as "abc\n" and 4 is returned; "abc\n" is traced unchanged and
        // also returns 4.
        if (length > 0 && text[length - 1] == '\n') {
            trace(text);
            result = static_cast<std::int32_t>(length);
        } else {
            trace(std::string(text) + "\n");
            result = static_cast<std::int32_t>(length + 1);
        }
    }
    return result;
}

void DebugTracer::trace(const char* text) {
    if (text != nullptr) {
        trace(std::string(text));
    }
}

void DebugTracer::trace(const std::string& text) {
    TracerState& s = state();
    // With the switch off, nothing is locked, buffered or written.
    if (!s.enabled) {
        return;
    }
    for (CommonLock lock(&s.mutex, false); lock.once; lock.once = 0) {
        try {
            s.buffer << text;
            s.buffer.flush();
            std::cerr << text << std::flush;
            if (s.target != nullptr) {
                s.target->write(static_cast<const void*>(text.data()),
                                static_cast<std::int32_t>(text.size()));
            }
        } catch (const std::exception& e) {
            // A standard exception is reported and swallowed here, while any other kind is
            // reported and passed on.
            std::fprintf(stderr, "Warning: Exception thrown in debugger: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "Warning: Exception thrown in debugger\n");
            throw;
        }
    }
}

PrintInterface* DebugTracer::setTraceTarget(PrintInterface* target) {
    PrintInterface* previous = nullptr;
    for (CommonLock lock(&state().mutex, false); lock.once; lock.once = 0) {
        // Swapped under the mutex so that a concurrent trace never sees a target between the read
        // and the write.
        previous = state().target;
        state().target = target;
    }
    return previous;
}

bool DebugTracer::setTraceSwitch(bool on) {
    // exchange returns the switch's previous value.
    return state().enabled.exchange(on);
}

std::string DebugTracer::getTraceBuffer() {
    std::string result;
    for (CommonLock lock(&state().mutex, false); lock.once; lock.once = 0) {
        // The whole buffer is copied under the mutex, so a concurrent trace cannot change it
        // mid-copy.
        result = state().buffer.str();
    }
    return result;
}
