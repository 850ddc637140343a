/*
 * Puts the system event log behind the EventLog interface, passing registered source handles
 * through as opaque EventSource values.
 */
#include "platform/EventLog.h"

#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

namespace {

class WindowsEventLog : public EventLog {
public:
    EventSource registerSource(const std::u16string& sourceName) override {
        return RegisterEventSourceW(nullptr, wide::w(sourceName));
    }
    bool report(EventSource source, std::uint16_t type, std::uint16_t category,
                std::uint32_t eventId, const std::u16string& text) override {
        // A failed registration returns null, so null is refused here rather than handed to
        // ReportEventW.
        if (source == nullptr) {
            return false;
        }
        const wchar_t* strings[1] = {wide::w(text)};
        // Reports one insertion string, with no user SID and no raw data.
        return ReportEventW(static_cast<HANDLE>(source), type, category, eventId, nullptr, 1, 0,
                            strings, nullptr) != 0;
    }
    bool deregisterSource(EventSource source) override {
        return source != nullptr && DeregisterEventSource(static_cast<HANDLE>(source)) != 0;
    }
};

} // namespace

// Never destroyed: sources are released while the process unloads.
EventLog& systemEventLog() {
    static WindowsEventLog* log = new WindowsEventLog;
    return *log;
}

// The real event log has no simulated entries.
std::vector<EventLogEntry> simulatedEventLogEntries() {
    return {};
}

} // namespace platform
