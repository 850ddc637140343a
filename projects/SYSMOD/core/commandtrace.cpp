/*
 * Thin wrappers over the common debug log that the command handlers use to test whether tracing is
 * on, write a line, and format transfer kinds and CDB bytes.
 */
#include "projects/SYSMOD/core/commandtrace.h"

#include "projects/COMMON/debuglog.h"
#include "projects/COMMON/stringutils.h"

namespace Interface {
namespace SysMod {

bool TraceEnabled() {
    return Common::DebugLog::IsEnabled();
}

void TraceLine(std::uint32_t category, const std::string& text) {
    Common::DebugLog::WriteLine(category, text.c_str(), true, true);
}

std::string TraceDirection(std::uint8_t transferKind) {
    switch (transferKind) {
    case 0:
        return "In";
    case 2:
        return "Out";
    case 4:
        return "InOut";
    case 5:
        return "None";
    default:
        return std::string();
    }
}

std::string TraceHex(const std::uint8_t* bytes, std::size_t count) {
    // The empty separator runs the digit pairs together.
    return Common::BytesToHexString(bytes, count, std::string());
}

} // namespace SysMod
} // namespace Interface
