/*
 * Builds the engine's base exception from a message, a source location, detail text and an exit
 * status, and records the formatting state of a fresh string stream. what() returns text that is
 * composed without the location when the exception is constructed or copied. toString composes the
 * text again with the file:line prefix. Both text helpers write a note to stderr and rethrow if
 * building the string throws.
 */
#include "os_common/exception_handling/runtimeExceptionBase.h"

#include <cstdio>

namespace {

// Default state of a fresh string stream, the start of every exception's
// formatting state.
struct DefaultFormat {
    std::ios_base::fmtflags flags;
    std::streamsize width;
    std::streamsize precision;
    char fill;
};

// A newly built stream supplies the library defaults: decimal, width 0, precision 6, space fill.
DefaultFormat defaultFormat() {
    std::ostringstream stream;
    return DefaultFormat{stream.flags(), stream.width(), stream.precision(), stream.fill()};
}

} // namespace

RuntimeExceptionBase::RuntimeExceptionBase(const std::string& message, const std::string& file,
                                           std::int32_t line)
    : message(message), file(file), line(line), exitStatus(0) {
    const DefaultFormat format = defaultFormat();
    formatFlags = format.flags;
    formatWidth = format.width;
    formatPrecision = format.precision;
    formatFill = format.fill;
    // Composed only after the format fields are set; what() holds the message and detail without a
    // location.
    whatText = compose(false);
}

RuntimeExceptionBase::RuntimeExceptionBase(const std::exception& wrapped)
    : RuntimeExceptionBase(std::string(wrapped.what() != nullptr ? wrapped.what() : ""),
                           std::string(), -1) {}

RuntimeExceptionBase::RuntimeExceptionBase(const RuntimeExceptionBase& other)
    : PrintableInterface(other), std::exception(other), message(other.message), file(other.file),
      line(other.line), detail(other.detail), exitStatus(other.exitStatus),
      formatFlags(other.formatFlags), formatWidth(other.formatWidth),
      formatPrecision(other.formatPrecision), formatFill(other.formatFill) {
    // Composed again instead of copied, so what() of the copy points into the copy's own string.
    whatText = compose(false);
}

RuntimeExceptionBase::~RuntimeExceptionBase() = default;

std::string RuntimeExceptionBase::toString() const {
    return compose(true);
}

std::string RuntimeExceptionBase::compose(bool withLocation) const {
    try {
        std::string text;
        if (withLocation) {
            const std::string location = getLocation();
            if (!location.empty()) {
                text += location;
                text += ": ";
            }
        }
        text += message;
        if (!detail.empty()) {
            text += "\n\t";
            text += detail;
        }
        return text;
    } catch (...) {
        std::fprintf(stderr, "%s:%d: error: unexpected exception building message\n", __FILE__,
                     __LINE__);
        throw;
    }
}

std::string RuntimeExceptionBase::getText() const {
    return compose(false);
}

std::string RuntimeExceptionBase::getLocation() const {
    try {
        std::string location;
        if (!file.empty()) {
            location += file;
            location += ":";
        }
        if (line >= 0) {
            location += std::to_string(line);
        }
        return location;
    } catch (...) {
        std::fprintf(stderr, "%s:%d: error: unexpected exception building message\n", __FILE__,
                     __LINE__);
        throw;
    }
}

const char* RuntimeExceptionBase::what() const noexcept {
    return whatText.c_str();
}

// Returns *this so that calls can be chained.
RuntimeExceptionBase& RuntimeExceptionBase::append(const char* text) {
    insertValue(text);
    return *this;
}
