#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The Windows event log, shaped like RegisterEventSourceW, ReportEventW and
// DeregisterEventSource: a source registered on the local machine, entries of
// one string each (no user, no data), and the source released again.

// An event source handle (HANDLE); null when registering failed.
using EventSource = void*;

// Entry types as ReportEventW takes them.
constexpr std::uint16_t kEventLogSuccess = 0x0000;
constexpr std::uint16_t kEventLogError = 0x0001;
constexpr std::uint16_t kEventLogWarning = 0x0002;
constexpr std::uint16_t kEventLogInformation = 0x0004;

class EventLog {
public:
    virtual ~EventLog() = default;
    // Registers the source name on the local machine; null on failure.
    virtual EventSource registerSource(const std::u16string& sourceName) = 0;
    // Reports one entry whose description is the text itself (it is the
    // entry's one insertion string, never a message format); false on failure.
    virtual bool report(EventSource source, std::uint16_t type, std::uint16_t category,
                        std::uint32_t eventId, const std::u16string& text) = 0;
    // Releases a registered source; false on failure.
    virtual bool deregisterSource(EventSource source) = 0;
};

// One entry as the simulated machine keeps it.
struct EventLogEntry {
    std::u16string source;
    std::uint16_t type = 0;
    std::uint16_t category = 0;
    std::uint32_t eventId = 0;
    std::u16string text;
};

// The backend of this build.
EventLog& systemEventLog();

// The entries reported on the loaded simulated machine, oldest first. The
// simulated machine also appends each as one UTF-8 line (source, type, id,
// text, separated by tabs) to "eventlog.txt" in its Windows folder. Under
// Windows the entries go to the real event log and this list stays empty.
std::vector<EventLogEntry> simulatedEventLogEntries();

namespace detail {
inline std::atomic<EventLog*> eventLogOverride{nullptr};
}

// Puts another implementation in place of the backend (nullptr restores it)
// and returns the one it replaced. Meant for tests.
inline EventLog* setEventLog(EventLog* replacement) {
    return detail::eventLogOverride.exchange(replacement);
}

inline EventLog& eventLog() {
    EventLog* o = detail::eventLogOverride.load();
    return o ? *o : systemEventLog();
}

} // namespace platform
