#pragma once

#include "projects/COMMON/outputstream.h"
#include "projects/COMMON/sharedptr.h"

#if defined(__GNUC__) && !defined(__clang__)
#define CP_DEBUGLOG_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define CP_DEBUGLOG_FORMAT(fmt, args)
#endif

// The storage library's process-wide debug log. Entries carry a category mask
// and reach every registered stream whose mask shares a bit with it. With no
// stream registered every entry point returns at once, without formatting.
namespace Common {
namespace DebugLog {

// Categories used by the library's callers; an entry may carry several.
enum Category : unsigned int {
    General = 0x0001,         // operations performed, command timing, retries
    FlashProgress = 0x0002,   // SEP and SES firmware flashing
    Reenumeration = 0x0004,   // re-enumeration of the device tree
    OsDiscovery = 0x0008,     // adapters, physical devices, PHYs of the OS layer
    BmicTrace = 0x0010,       // controller command traces of the OS layer
    ScsiTrace = 0x0020,       // SCSI command traces and device addresses
    CsmiTrace = 0x0040,       // CSMI command traces
    FilterDecisions = 0x1004, // operation filter decisions during re-enumeration
    RawDumps = 0x2000,        // raw requests and responses of the OS layer
    OpenFailures = 0x11F0,    // failures to open a device node
    DeferredUpdate = 0x1FFF,  // the deferred drive update: every category below 0x2000
};

// Longest entry text Printf writes; longer entries are cut to this length.
constexpr unsigned int MaxEntryLength = 2047;

// One entry of at most MaxEntryLength characters, time-stamped, on a line of
// its own.
void Printf(unsigned int mask, const char* format, ...) CP_DEBUGLOG_FORMAT(2, 3);
// Printf with the General category.
void PrintfDefault(const char* format, ...) CP_DEBUGLOG_FORMAT(1, 2);

// Writes the text as it is (never as a format) to the matching streams,
// preceded by "[YYYY-MM-DD hh:mm:ss] " when timeStamp is set and followed by
// "\n" when lineEnd is set. Lines of different threads do not interleave.
void WriteLine(unsigned int mask, const char* text, bool timeStamp, bool lineEnd);

// A heading and one row per 16 bytes: offset, hex bytes, printable characters.
void HexDump(unsigned int mask, const void* data, int count);

// True when at least one stream is registered; callers skip work that only
// feeds the log.
bool IsEnabled();

// Registers a stream for the categories of `mask`.
void AddOutputStream(unsigned int mask, const Common::shared_ptr<OutputStream>& stream);
// Unregisters every registration of the stream; false when there was none.
bool RemoveOutputStream(const Common::shared_ptr<OutputStream>& stream);

} // namespace DebugLog
} // namespace Common
