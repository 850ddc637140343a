#pragma once

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/file/ioInterfaces.h"
#include "os_common/threads/nonCopyable.h"

#include <cstdint>
#include <ostream>
#include <string>

// Base of the engine's log streams. Every write ends in one output call with
// the whole text; the base formats it (line ends, optional time stamps) and
// keeps it.
class LogStreamBase : public OutputInterface {
public:
    CP_DECLARE_EXCEPTION(LogStreamException, RuntimeExceptionBase, "");
    CP_DECLARE_EXCEPTION(FailedWriteException, LogStreamException, "Failed to write to stream");

    LogStreamBase();
    ~LogStreamBase() override;

    // Outputs the bytes up to the first zero byte; -1 for null data.
    std::int64_t write(const void* data, std::uint64_t length) override;
    // -1 for a null text.
    std::int32_t write(const char* text) override;
    using PrintInterface::write;

    virtual void addToBuffer(const std::string& text);
    // Everything kept so far. Not locked: call it when no other thread writes.
    virtual std::string getBuffer();
    // Returns the length of the text given.
    virtual std::int64_t output(const char* text);
    // Every line end becomes "\r\n"; with timeStamps, every line of the log
    // starts with "[ <local time> ] ".
    virtual std::string format(const char* text);

    // When set, format puts a time stamp at the start of each line.
    bool timeStamps;

protected:
    std::string buffer;
};

// Passes text unchanged to a standard output stream; keeps nothing.
class OutputLogStream : public LogStreamBase, public Corvane::NonCopyable {
public:
    CP_DECLARE_EXCEPTION(FailedWriteException, RuntimeExceptionBase,
                         "Failed to write data to terminal stream");

    // The stream is not owned.
    explicit OutputLogStream(std::ostream* target);
    ~OutputLogStream() override;

    std::int64_t output(const char* text) override;

private:
    std::ostream* stream;
};
