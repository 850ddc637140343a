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

// What an 8-bit (ANSI) path itself names, without following a link at its
// end: a symbolic link or junction (a reparse point on Windows) is reported as
// a link, not as what it points to. hardLinks is the link count of a file.
struct LinkFacts {
    FileKind kind = FileKind::Missing;
    bool link = false;
    std::uint32_t hardLinks = 0;
};
LinkFacts linkFactsA(const std::string& path);

// Renames a file unless the new name exists already (MoveFileA without
// MOVEFILE_REPLACE_EXISTING); false when the new name exists or the rename fails.
bool renameNoReplaceA(const std::string& from, const std::string& to);

} // namespace platform
