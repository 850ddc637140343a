/*
 * Keeps a process-wide list of output streams, each registered with a category mask, and writes
 * every log line to the streams whose mask shares a bit with the line's mask. Printf and
 * PrintfDefault format into a bounded buffer and hand it to WriteLine, which stamps it, locks and
 * fans it out; HexDump builds text rows and sends each through WriteLine. An atomic count of
 * registrations lets each entry point return early, without the mutex, when nothing is registered.
 * Registration and removal change the list and the count together under the same mutex.
 */
#include "projects/COMMON/debuglog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/LocalTime.h"
#include "platform/Module.h"
#include "projects/COMMON/list.h"
#include "projects/COMMON/pair.h"
#include "projects/COMMON/synchronization.h"

namespace Common {
namespace DebugLog {

namespace {

using Registration = Common::pair<unsigned int, Common::shared_ptr<OutputStream>>;

struct LogState {
    Synchronization::ProcessMutex mutex;
    // A stream may be added more than once, each time with its own mask; a line matching several
    // of those entries is written once per entry.
    Common::list<Registration> streams;
    // Read without the mutex by the checks that decide whether to log at all.
    std::atomic<int> registered{0};
};

// Created on first use, so that other modules' static initialisers may log.
LogState& State() {
    static platform::LibraryStatic<LogState> state;
    return *state;
}

bool AnyStream() {
    return State().registered.load(std::memory_order_acquire) > 0;
}

void WriteStamp(OutputStream& stream, const std::string& stamp) {
    stream.Write("[");
    stream.Write(stamp);
    stream.Write("] ");
}

// Local time as "%Y-%m-%d %H:%M:%S"; empty when the conversion fails.
std::string Stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    const bool ok = platform::localTime(now, local);
    char buffer[90] = {};
    if (!ok || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        return std::string();
    }
    return buffer;
}

void Format(unsigned int mask, const char* format, va_list args) {
    char buffer[MaxEntryLength + 1] = {};
    // A null format still produces an empty, stamped line.
    if (format != nullptr) {
        // Cuts an over-long entry at the buffer's end instead of failing.
        std::vsnprintf(buffer, sizeof buffer, format, args);
        buffer[MaxEntryLength] = '\0';
    }
    WriteLine(mask, buffer, true, true);
}

} // namespace

void Printf(unsigned int mask, const char* format, ...) {
    // Checking before va_start skips all formatting work when no stream is registered.
    if (!AnyStream()) {
        return;
    }
    va_list args;
    va_start(args, format);
    Format(mask, format, args);
    va_end(args);
}

void PrintfDefault(const char* format, ...) {
    if (!AnyStream()) {
        return;
    }
    va_list args;
    va_start(args, format);
    Format(General, format, args);
    va_end(args);
}

void WriteLine(unsigned int mask, const char* text, bool timeStamp, bool lineEnd) {
    if (!AnyStream()) {
        return;
    }
    LogState& state = State();
    // Holding the lock across every write keeps one line's stamp, text and newline together on
    // each stream, apart from lines written by other threads.
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> lock(state.mutex);
    const std::string stamp = timeStamp ? Stamp() : std::string();
    // A stream may unregister itself or another one while it writes: the line
    // goes to the streams registered when it began, each kept alive here
    // until it has the whole line.
    Common::list<Common::shared_ptr<OutputStream>> targets;
    for (const Registration& entry : state.streams) {
        // For example, a stream registered with mask 0x3 receives a line logged with mask 0x2, but
        // not one logged with mask 0x4.
        if ((entry.first & mask) != 0 && entry.second) {
            targets.PushBack(entry.second);
        }
    }
    for (const Common::shared_ptr<OutputStream>& target : targets) {
        OutputStream& stream = *target;
        // An empty stamp, left when the time conversion fails, still writes "[] " before the text.
        if (timeStamp) {
            WriteStamp(stream, stamp);
        }
        stream.Write(text);
        if (lineEnd) {
            stream.Write("\n");
        }
    }
}

void HexDump(unsigned int mask, const void* data, int count) {
    if (!AnyStream()) {
        return;
    }
    // Both heading lines are written even when the data is null or the count is not positive.
    WriteLine(mask, "      00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 0123456789ABCDEF", true,
              true);
    WriteLine(mask, "      ----------------------------------------------------------------", true,
              true);
    if (data == nullptr || count <= 0) {
        return;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (int offset = 0; offset < count; offset += 16) {
        // The last row may be short: a count of 20 gives rows at offsets 0 and 16, and the second
        // row holds 4 bytes.
        const int rowLength = count - offset < 16 ? count - offset : 16;
        char piece[16];
        // The offset has a minimum width of three hex digits, so offsets of 0x1000 and above print
        // wider.
        std::snprintf(piece, sizeof piece, " %03X  ", static_cast<unsigned int>(offset));
        std::string row(piece);
        for (int i = 0; i < rowLength; ++i) {
            std::snprintf(piece, sizeof piece, "%02X ",
                          static_cast<unsigned int>(bytes[offset + i]));
            row += piece;
        }
        row.append(48, ' ');
        for (int i = 0; i < rowLength; ++i) {
            const unsigned char c = bytes[offset + i];
            // Only printable ASCII, 0x20 through 0x7E, is shown as itself; every other byte
            // becomes '.'.
            row.push_back(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.');
        }
        WriteLine(mask, row.c_str(), true, true);
    }
}

bool IsEnabled() {
    return AnyStream();
}

void AddOutputStream(unsigned int mask, const Common::shared_ptr<OutputStream>& stream) {
    if (!stream) {
        return;
    }
    LogState& state = State();
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> lock(state.mutex);
    state.streams.PushBack(Registration(mask, stream));
    // The release increment pairs with the acquire load in AnyStream.
    state.registered.fetch_add(1, std::memory_order_release);
}

bool RemoveOutputStream(const Common::shared_ptr<OutputStream>& stream) {
    LogState& state = State();
    Synchronization::ScopedMutexLock<Synchronization::ProcessMutex> lock(state.mutex);
    bool removed = false;
    auto it = state.streams.Begin();
    // Scans the whole list so that every registration of the stream is dropped; the result is true
    // if any matched.
    while (it != state.streams.End()) {
        if (it->second == stream) {
            // erase returns the following entry, so the iterator is not advanced on this path.
            it = state.streams.erase(it);
            state.registered.fetch_sub(1, std::memory_order_release);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

} // namespace DebugLog
} // namespace Common
