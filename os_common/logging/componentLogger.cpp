/*
 * Implements ComponentLogger: log() formats one message into each stream its flag bits pick, and
 * ToLogs alone picks the framework log, the file and the first in-memory stream. The two in-memory
 * streams are written only while memoryStreamsMutex is held. Outcome counts live in a map of
 * category to count, guarded by countersMutex. getCategoryText turns a nonzero count into one
 * English line, and getSummary joins those lines in category order.
 */
#include "os_common/logging/componentLogger.h"

#include "os_common/generic/stringUtils.h"
#include "os_common/threads/commonLock.h"

#include <cstdarg>

namespace {

// Each stream gets its own copy of args, so log() can pass the same list to the next stream. The
// copy is ended even when vprintf throws.
void printTo(PrintInterface& stream, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    try {
        stream.vprintf(format, copy);
    } catch (...) {
        va_end(copy);
        throw;
    }
    va_end(copy);
}

// The count is printed as an unsigned 32-bit number, so a count that has wrapped below zero prints
// as a large positive value.
std::string countText(std::int32_t count) {
    return ::toString(static_cast<std::uint32_t>(count));
}

// Only exactly 1 takes the singular; a wrapped negative count takes the plural.
const char* choose(std::int32_t count, const char* one, const char* many) {
    return count == 1 ? one : many;
}

} // namespace

ComponentLogger::ComponentLogger()
    : firstOutputStream(&firstStream), secondOutputStream(&secondStream) {}

ComponentLogger::~ComponentLogger() = default;

// A null format writes to no stream, even with flags set.
void ComponentLogger::log(std::int32_t flags, const char* format, ...) {
    if (format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    try {
        if ((flags & (ToFunction | ToLogs)) != 0) {
            printTo(getFunctionStream(), format, args);
        }
        if ((flags & (ToFile | ToLogs)) != 0) {
            printTo(getFileStream(), format, args);
        }
        if ((flags & (ToFirst | ToLogs)) != 0) {
            std::lock_guard<std::mutex> hold(memoryStreamsMutex);
            printTo(getFirstOutputStream(), format, args);
        }
        // ToLogs does not reach the second stream; only the ToSecond bit does.
        if ((flags & ToSecond) != 0) {
            std::lock_guard<std::mutex> hold(memoryStreamsMutex);
            printTo(getSecondOutputStream(), format, args);
        }
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

SafeLogStreamBase<CommonMutex>& ComponentLogger::getFunctionStream() {
    return functionStream;
}

SafeLogStreamBase<CommonMutex>& ComponentLogger::getFileStream() {
    return fileStream;
}

OutputLogStream& ComponentLogger::getFirstOutputStream() {
    return firstOutputStream;
}

OutputLogStream& ComponentLogger::getSecondOutputStream() {
    return secondOutputStream;
}

std::int32_t ComponentLogger::addCount(std::int32_t category, std::int32_t amount) {
    std::int32_t result = 0;
    // The body runs once with the CommonLock in scope; setting once to 0 ends the loop.
    for (CommonLock lock(&countersMutex, true); lock.once; lock.once = 0) {
        // operator[] inserts a 0 entry for a category not seen yet. getCount and takeCount insert
        // one the same way.
        std::int32_t& count = counters[category];
        // Counts wrap like the 32-bit numbers they are, without overflow.
        count = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) +
                                          static_cast<std::uint32_t>(amount));
        // For example, 0x7FFFFFFF plus 1 becomes -2147483648 and is returned as such.
        result = count;
    }
    return result;
}

std::int32_t ComponentLogger::getCount(std::int32_t category) {
    std::int32_t result = 0;
    for (CommonLock lock(&countersMutex, true); lock.once; lock.once = 0) {
        result = counters[category];
    }
    return result;
}

std::int32_t ComponentLogger::takeCount(std::int32_t category) {
    std::int32_t result = 0;
    for (CommonLock lock(&countersMutex, true); lock.once; lock.once = 0) {
        std::int32_t& count = counters[category];
        result = count;
        count = 0;
    }
    return result;
}

void ComponentLogger::clearCounts() {
    for (CommonLock lock(&countersMutex, true); lock.once; lock.once = 0) {
        counters.clear();
    }
}

std::string ComponentLogger::getCategoryText(std::int32_t category) {
    // Outside 0 to 6 the counters are never read, so no entry is inserted.
    if (category < FailedFlashAttempts || category > InterruptedFlashAttempts) {
        return std::string();
    }
    const std::int32_t n = getCount(category);
    if (n == 0) {
        return std::string();
    }
    const std::string count = countText(n);
    switch (category) {
    case FailedFlashAttempts:
        return count + " flash " + choose(n, "attempt", "attempts") + " failed";
    case OptedNotToFlash:
        return "Corvane opted to not flash " + count + choose(n, " device", " devices");
    case UserOptedNotToFlash:
        return "User opted to not flash " + count + choose(n, " device", " devices");
    case ImagesActivated:
        return count + " new FW " + choose(n, "image has", "images have") + " been activated";
    case RebootsNeeded:
        return "Reboot needed to activate " + count + " new FW " + choose(n, "image", "images");
    case PowerCyclesNeeded:
        return "Power cycle needed to activate " + count + " new FW " +
               choose(n, "image", "images");
    // After the range check only InterruptedFlashAttempts reaches here.
    default:
        return count + " flash " + choose(n, "attempt", "attempts") +
               " failed due to user interrupt";
    }
}

std::string ComponentLogger::getSummary() {
    std::string summary;
    for (std::int32_t category = FailedFlashAttempts; category <= InterruptedFlashAttempts;
         ++category) {
        const std::string text = getCategoryText(category);
        if (text.empty()) {
            continue;
        }
        if (!summary.empty()) {
            summary += "\n";
        }
        summary += text;
    }
    return summary;
}
