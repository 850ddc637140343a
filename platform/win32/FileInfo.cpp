/*
 * Reads a file's kind, size, write time, link status and hard-link count, and renames without
 * replacing. A path that wide::filePath rejects reads as missing, as failure or as default facts.
 */
#include "platform/FileInfo.h"

#include "platform/win32/FilePath.h"
#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

FileKind fileKind(const std::u16string& path) {
    std::wstring file;
    if (!wide::filePath(path, file))
        return FileKind::Missing;
    // Any failure to read attributes reports Missing, not only a file that does not exist.
    DWORD attr = GetFileAttributesW(file.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES)
        return FileKind::Missing;
    return (attr & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder : FileKind::File;
}

bool readFileFacts(const std::u16string& path, FileFacts& facts) {
    std::wstring file;
    if (!wide::filePath(path, file))
        return false;
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    FILETIME written, local;
    bool ok = GetFileSizeEx(h, &size) && GetFileTime(h, nullptr, nullptr, &written) &&
              FileTimeToLocalFileTime(&written, &local);
    // The handle is closed before ok is checked, so no path leaves it open.
    CloseHandle(h);
    if (!ok)
        return false;
    facts.size = static_cast<uint64_t>(size.QuadPart);
    // Packs the local FILETIME into one 64-bit count: a high part of 1 and a low part of 2 give
    // 0x100000002.
    facts.lastWrite = (static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    return true;
}

} // namespace platform

namespace platform {

LinkFacts linkFactsA(const std::string& path) {
    // Stays default-constructed when the path is rejected or its attributes cannot be read.
    LinkFacts facts;
    std::string file;
    if (!wide::filePath(path, file))
        return facts;
    const DWORD attr = GetFileAttributesA(file.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES)
        return facts;
    facts.link = (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.kind = (attr & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder : FileKind::File;
    // Hard links are counted only for plain files; the open asks for no data access and does not
    // follow reparse points, and a failed open or query leaves the count at its default.
    if (!facts.link && facts.kind == FileKind::File) {
        HANDLE h =
            CreateFileA(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION info;
            if (GetFileInformationByHandle(h, &info))
                facts.hardLinks = info.nNumberOfLinks;
            CloseHandle(h);
        }
    }
    return facts;
}

bool renameNoReplaceA(const std::string& from, const std::string& to) {
    std::string source, target;
    // MoveFileA fails when the target exists, so nothing is replaced.
    return wide::filePath(from, source) && wide::filePath(to, target) &&
           MoveFileA(source.c_str(), target.c_str()) != 0;
}

} // namespace platform
