#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "os_common/exception_handling/printableInterface.h"
#include "os_common/exception_handling/runtimeExceptionBase.h"

#if defined(__GNUC__)
#define CP_PRINTF_FORMAT(formatIndex, firstArg)                                                    \
    __attribute__((format(gnu_printf, formatIndex, firstArg)))
#else
#define CP_PRINTF_FORMAT(formatIndex, firstArg)
#endif

// A sink for text, raw bytes and printf-style output. A sink implements
// write(text); a class that overrides it should add `using PrintInterface::write;`
// so that the (data, length) form stays visible.
class PrintInterface {
public:
    virtual ~PrintInterface() = default;
    // Returns 0 for null data or a negative length, otherwise write(text) of the
    // copied bytes.
    virtual std::int32_t write(const void* data, std::int32_t length);
    virtual std::int32_t write(const char* text) = 0;
    // Both return -1 for a null format (or one the runtime cannot render),
    // otherwise the result of write(data, length) with the whole formatted text.
    virtual std::int32_t vprintf(const char* format, va_list args);
    virtual std::int32_t printf(const char* format, ...) CP_PRINTF_FORMAT(2, 3);
};

PrintInterface& operator<<(PrintInterface& sink, const std::string& text);

// Formats into a caller's buffer: -1 for a null format, a null buffer, a text
// that does not fit or a formatting failure; 0 for a size of 0 or an empty
// format; otherwise the formatted length.
int formatToBuffer(char* buffer, size_t size, const char* format, va_list args);

// Common root of the engine's readable and writable streams.
class IOBase {
public:
    virtual ~IOBase() = default;

    CP_DECLARE_EXCEPTION(InvalidNullBufferException, RuntimeExceptionBase,
                         "Cannot read/write from/to a NULL buffer");
};
