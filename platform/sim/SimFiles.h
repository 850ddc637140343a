#pragma once

// Shared by the simulated file, version and free-space backends: how a path
// is matched against the entries of the machine file's "files" and
// "freeSpace" sections. Hold the machine's lock while using a returned entry.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {
namespace simfiles {

// A path in the form used for comparing: absolute host path, normalised, no
// trailing separator, ASCII letters in upper case (Windows paths ignore case).
std::string comparable(const std::u16string& windowsPath);

// The entry of the "files" section for this path, or null.
const nlohmann::json* fileEntry(const std::u16string& windowsPath);

// A local file time from a machine-file text "YYYY-MM-DDTHH:MM:SS" (local
// time). Throws sim::MachineError for another form.
uint64_t parseLocalTime(const std::string& text, const std::string& where);

// A local file time from a count of seconds and nanoseconds since 1970 (UTC).
uint64_t localFileTimeFromUnix(int64_t seconds, long nanoseconds);

// The broken-down form of a local file time.
struct Civil {
    int year, month, day, hour, minute, second;
};
Civil civilFromLocalFileTime(uint64_t time);

} // namespace simfiles
} // namespace platform
