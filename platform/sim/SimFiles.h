#pragma once

// Shared by the simulated file, version, free-space and time backends: how a
// path is matched against the machine file's "files" and "freeSpace"
// sections, and local file times.

#include "sim/FilesSection.h"

#include <cstdint>
#include <string>

namespace platform {
namespace simfiles {

// A path in the form used for comparing: absolute host path, normalised, no
// trailing separator, ASCII letters in upper case (Windows paths ignore case).
std::string comparable(const std::u16string& windowsPath);

// The entry of the "files" section for this path, or null.
const sim::FilesSection::File* fileEntry(const std::u16string& windowsPath);

// A local file time from a count of seconds and nanoseconds since 1970 (UTC).
uint64_t localFileTimeFromUnix(int64_t seconds, long nanoseconds);

} // namespace simfiles
} // namespace platform
