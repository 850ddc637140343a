/*
 * Implements the base log stream's write path. Both write overloads turn their input into one
 * zero-terminated text and hand it to the virtual output, whose base version formats it and
 * appends it to the buffer. format decides whether the first line needs a time stamp from whether
 * the buffer already ends at a line end, so it must run before the formatted text is added.
 * OutputLogStream overrides output to pass text unchanged to its stream.
 */
#include "os_common/logging/logStreamBase.h"

#include "os_common/generic/stringUtils.h"
#include "os_common/timing/commonTime.h"

#include <cstring>

namespace {

std::string currentTimeText() {
    try {
        // A clock failure puts "ERROR" in the stamp rather than letting format throw.
        return CommonTime().toString();
    } catch (const std::exception&) {
        return "ERROR";
    }
}

} // namespace

LogStreamBase::LogStreamBase() : timeStamps(false) {}

LogStreamBase::~LogStreamBase() = default;

std::int64_t LogStreamBase::write(const void* data, std::uint64_t length) {
    if (data == nullptr) {
        return -1;
    }
    const std::string text(static_cast<const char*>(data), static_cast<std::size_t>(length));
    // Passing c_str means output stops at the first zero byte inside the data.
    return output(text.c_str());
}

std::int32_t LogStreamBase::write(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    return static_cast<std::int32_t>(
        write(static_cast<const void*>(text), static_cast<std::uint64_t>(std::strlen(text))));
}

void LogStreamBase::addToBuffer(const std::string& text) {
    buffer += text;
}

std::string LogStreamBase::getBuffer() {
    return buffer;
}

std::int64_t LogStreamBase::output(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    addToBuffer(format(text));
    return static_cast<std::int64_t>(std::strlen(text));
}

std::string LogStreamBase::format(const char* text) {
    std::string result = text != nullptr ? text : "";
    // Collapsing "\r\n" first keeps the final conversion from producing "\r\r\n".
    replaceAll(result, "\r\n", "\n");
    if (timeStamps && !result.empty()) {
        const std::string stamp = "[ " + currentTimeText() + " ] ";
        if (result.back() != '\n') {
            replaceAll(result, "\n", "\n" + stamp);
        } else if (result.size() > 1) {
            result.pop_back();
            replaceAll(result, "\n", "\n" + stamp);
            result += '\n';
        }
        // The stamp is prefixed only when this text starts a new line of the log.
        if (buffer.empty() || buffer.back() == '\n') {
            result = stamp + result;
        }
    }
    replaceAll(result, "\n", "\r\n");
    return result;
}

OutputLogStream::OutputLogStream(std::ostream* target) : stream(target) {}

OutputLogStream::~OutputLogStream() = default;

std::int64_t OutputLogStream::output(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    const std::size_t length = std::strlen(text);
    if (stream == nullptr) {
        throw FailedWriteException(__FILE__, __LINE__) << "no stream";
    }
    stream->write(text, static_cast<std::streamsize>(length));
    // A failed stream throws; otherwise the full length is reported.
    if (stream->fail() || stream->bad()) {
        throw FailedWriteException(__FILE__, __LINE__);
    }
    return static_cast<std::int64_t>(length);
}
