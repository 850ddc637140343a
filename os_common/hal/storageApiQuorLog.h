#pragma once

// The request log of the storage API's device requests: every line goes to
// hal::logStream with its printf-style write, and nothing is written while
// the stream is unset.

#include <cstdint>

#include "os_common/exception_handling/printInterface.h"

namespace hal {

void requestLog(const char* format, ...) CP_PRINTF_FORMAT(1, 2);
// The calling thread's id, as the lines that start with "%u" show it.
unsigned requestThreadId();
// "\n%s\n" around the hex dump of the first min(length, 64) bytes.
void requestLogDump(const std::uint8_t* buffer, std::uint64_t length);

} // namespace hal
