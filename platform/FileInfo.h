#pragma once

#include "platform/LocalTime.h"

#include <cstdint>
#include <string>

namespace platform {

enum class FileKind { Missing, File, Folder };

// What a path names (GetFileAttributesW). On the simulated machine a file
// listed in the machine file's "files" section exists even without a host file.
FileKind fileKind(const std::u16string& path);

struct FileFacts {
    uint64_t size = 0;
    LocalFileTime lastWrite = 0; // last-write time as local file time
};

// Opens the file for reading, shared for reading, and reads its size and
// last-write time (CreateFileW, GetFileSizeEx, GetFileTime,
// FileTimeToLocalFileTime). False when the file cannot be opened.
bool readFileFacts(const std::u16string& path, FileFacts& facts);

} // namespace platform
