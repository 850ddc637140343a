#pragma once

#include "os_common/exception_handling/printInterface.h"

#include <cstdint>
#include <string>

// A process-wide trace sink behind a global switch. While the switch is off,
// which is how the component always runs, tracing writes nothing. When it is
// on, each traced text goes to the trace buffer, the standard error stream and
// the trace target.
class DebugTracer : public PrintInterface {
public:
    ~DebugTracer() override = default;

    // Returns 0 for a null text; a text that does not end with a line feed is
    // traced with one added (and counted).
    std::int32_t write(const char* text) override;
    using PrintInterface::write;

    static void trace(const std::string& text);
    static void trace(const char* text);

    // The target is not owned. Returns the previous one.
    static PrintInterface* setTraceTarget(PrintInterface* target);

    // Nothing in the component switches tracing on; for diagnostics and tests.
    static bool setTraceSwitch(bool on);
    // What was traced while the switch was on.
    static std::string getTraceBuffer();
};
