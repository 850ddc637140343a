/*
 * Implements the sink's shared methods and a buffer formatter on top of vsnprintf. printf collects
 * its arguments and hands them to vprintf, which formats into a stack buffer and then into heap
 * buffers that double in size. The finished text goes to write(data, length), which copies it into
 * a string and calls the subclass's write(text). formatWithCopy copies the argument list for each
 * attempt, so the same list can be formatted again.
 */
#include "os_common/exception_handling/printInterface.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr size_t kStackBufferSize = 1024;

// vsnprintf into buffer with a private copy of args, so the caller's list can
// be used again for a larger buffer.
int formatWithCopy(char* buffer, size_t size, const char* format, va_list args) {
    if (size == 0 || format[0] == '\0') {
        if (size != 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    va_list copy;
    va_copy(copy, args);
    // vsnprintf returns the length the whole text needs, not what it wrote, so a result of size or
    // more means the output was cut.
    const int result = std::vsnprintf(buffer, size, format, copy);
    va_end(copy);
    return result;
}

} // namespace

int formatToBuffer(char* buffer, size_t size, const char* format, va_list args) {
    if (format == nullptr) {
        return -1;
    }
    if (size == 0 || format[0] == '\0') {
        if (buffer != nullptr && size != 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    if (buffer == nullptr) {
        return -1;
    }
    const int result = formatWithCopy(buffer, size, format, args);
    // Example: size 8 and a 10-character result leave cut text in the buffer and return -1.
    if (result < 0 || static_cast<size_t>(result) >= size) {
        return -1;
    }
    return result;
}

std::int32_t PrintInterface::write(const void* data, std::int32_t length) {
    if (data == nullptr || length < 0) {
        return 0;
    }
    // The string adds the terminator that write(text) needs, so data itself need not end in one.
    const std::string text(static_cast<const char*>(data), static_cast<size_t>(length));
    return write(text.c_str());
}

std::int32_t PrintInterface::vprintf(const char* format, va_list args) {
    if (format == nullptr) {
        return -1;
    }
    // Short texts are formatted on the stack; longer ones in a heap buffer
    // that doubles until the text fits.
    char stackBuffer[kStackBufferSize] = {};
    std::unique_ptr<char[]> heapBuffer;
    char* buffer = stackBuffer;
    size_t size = kStackBufferSize;
    for (;;) {
        const int result = formatWithCopy(buffer, size, format, args);
        if (result < 0) {
            // An encoding error: a larger buffer cannot help.
            return -1;
        }
        // The result leaves out the terminator, so the text fits only when the result is below
        // size.
        if (static_cast<size_t>(result) < size) {
            return write(static_cast<const void*>(buffer), static_cast<std::int32_t>(result));
        }
        // Frees the old heap buffer before the larger one is allocated.
        heapBuffer.reset();
        // Example: a 1500-character text fails at 1024, and the second pass at 2048 fits.
        size *= 2;
        heapBuffer.reset(new char[size]());
        buffer = heapBuffer.get();
    }
}

std::int32_t PrintInterface::printf(const char* format, ...) {
    if (format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    std::int32_t result;
    try {
        result = vprintf(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return result;
}

PrintInterface& operator<<(PrintInterface& sink, const std::string& text) {
    sink.write(static_cast<const void*>(text.data()), static_cast<std::int32_t>(text.size()));
    return sink;
}
