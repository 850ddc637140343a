#include "platform/EventLog.h"

#include "platform/HostPath.h"
#include "platform/OsInfo.h"
#include "platform/WideText.h"
#include "sim/Machine.h"
#include "sim/Utf16Text.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// Sources and entries of the simulated machine. The entries belong to the
// load of the machine that was current when they were reported: another
// machine, or the same file loaded again, starts with an empty log.
class SimEventLog : public EventLog {
public:
    EventSource registerSource(const std::u16string& sourceName) override {
        std::lock_guard<std::mutex> hold(mutex);
        auto name = std::make_unique<std::u16string>(sourceName);
        EventSource handle = name.get();
        sources[handle] = std::move(name);
        return handle;
    }

    bool report(EventSource source, std::uint16_t type, std::uint16_t category,
                std::uint32_t eventId, const std::u16string& text) override {
        const std::uint64_t machine = currentMachine();
        const std::string file = windowsDirectoryA() + "\\eventlog.txt";
        std::lock_guard<std::mutex> hold(mutex);
        const auto found = sources.find(source);
        if (found == sources.end()) {
            return false;
        }
        if (machine != entriesMachine) {
            entries.clear();
            entriesMachine = machine;
        }
        EventLogEntry entry;
        entry.source = *found->second;
        entry.type = type;
        entry.category = category;
        entry.eventId = eventId;
        entry.text = text;
        entries.push_back(entry);
        std::ofstream out(hostPath(file), std::ios::binary | std::ios::app);
        out << platform::wideToUtf8(entry.source) << '\t' << type << '\t' << eventId << '\t'
            << platform::wideToUtf8(text) << '\n';
        return static_cast<bool>(out);
    }

    bool deregisterSource(EventSource source) override {
        std::lock_guard<std::mutex> hold(mutex);
        return sources.erase(source) != 0;
    }

    std::vector<EventLogEntry> list() {
        const std::uint64_t machine = currentMachine();
        std::lock_guard<std::mutex> hold(mutex);
        return machine == entriesMachine ? entries : std::vector<EventLogEntry>();
    }

private:
    static std::uint64_t currentMachine() { return sim::Machine::instance().loadNumber(); }

    std::mutex mutex;
    std::map<EventSource, std::unique_ptr<std::u16string>> sources;
    std::uint64_t entriesMachine = 0;
    std::vector<EventLogEntry> entries;
};

// Never destroyed: the flash engine releases its source while the process
// unloads, after function-local statics made later are gone.
SimEventLog& simLog() {
    static SimEventLog* log = new SimEventLog;
    return *log;
}

} // namespace

EventLog& systemEventLog() {
    return simLog();
}

std::vector<EventLogEntry> simulatedEventLogEntries() {
    return simLog().list();
}

} // namespace platform
