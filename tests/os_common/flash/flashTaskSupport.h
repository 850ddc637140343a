#pragma once

// What the flash task tests hand a task: a logger that keeps its text, a
// component version, the options set and an event log that takes every
// entry and keeps none.

#include "os_common/logging/componentLogger.h"
#include "os_common/ui/optionParser.h"
#include "os_common/xml/file/componentXmlHandler.h"
#include "platform/EventLog.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

namespace FlashTaskFakes {

class LinesLogger : public ComponentLogger {
public:
    void log(std::int32_t, const char* format, ...) override {
        char buffer[8192];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
        va_end(arguments);
        text += buffer;
    }
    bool has(const std::string& part) const { return text.find(part) != std::string::npos; }
    std::string text;
};

class VersionXml : public Corvane::ComponentXmlHandler {
public:
    explicit VersionXml(std::string version) : version(std::move(version)) {}
    std::string getVersion() const override { return version; }
    std::string version;
};

// The options named in `set` are given, no other.
class SetOptions : public OptionParser {
public:
    bool isSet(const std::string& longName) const override { return set.count(longName) != 0; }
    std::set<std::string> set;
};

class QuietEventLog : public platform::EventLog {
public:
    platform::EventSource registerSource(const std::u16string&) override { return this; }
    bool report(platform::EventSource, std::uint16_t, std::uint16_t, std::uint32_t,
                const std::u16string&) override {
        return true;
    }
    bool deregisterSource(platform::EventSource) override { return true; }
};

} // namespace FlashTaskFakes
