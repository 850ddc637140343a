/*
 * Wraps Win32 file operations so that each returns zero on success or a Win32 error code. A path
 * that wide::filePath rejects returns kErrorInvalidName without touching any file. sameFile
 * compares two paths by the identity of the opened files, not by how the paths are written.
 */
#include "platform/FileOps.h"

#include "platform/win32/FilePath.h"
#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

namespace {

// Reads the last error only on failure, so it must run straight after the call whose result it is
// given.
std::uint32_t result(BOOL ok) {
    return ok ? 0 : GetLastError();
}

} // namespace

std::uint32_t copyFile(const std::u16string& existing, const std::u16string& target,
                       bool failIfExists) {
    std::wstring from, to;
    if (!wide::filePath(existing, from) || !wide::filePath(target, to))
        return wide::kErrorInvalidName;
    return result(CopyFileW(from.c_str(), to.c_str(), failIfExists ? TRUE : FALSE));
}

std::uint32_t moveFile(const std::u16string& existing, const std::u16string& target) {
    std::wstring from, to;
    if (!wide::filePath(existing, from) || !wide::filePath(target, to))
        return wide::kErrorInvalidName;
    return result(MoveFileW(from.c_str(), to.c_str()));
}

std::uint32_t moveFileEx(const std::u16string& existing, const std::u16string* target,
                         std::uint32_t flags) {
    std::wstring from, to;
    // The target is checked only when one is given; a null target reaches MoveFileExW as null,
    // which asks for the source to be deleted.
    if (!wide::filePath(existing, from) || (target && !wide::filePath(*target, to)))
        return wide::kErrorInvalidName;
    return result(MoveFileExW(from.c_str(), target ? to.c_str() : nullptr, flags));
}

std::uint32_t deleteFile(const std::u16string& path) {
    std::wstring file;
    if (!wide::filePath(path, file))
        return wide::kErrorInvalidName;
    return result(DeleteFileW(file.c_str()));
}

std::uint32_t createDirectory(const std::u16string& path) {
    std::wstring folder;
    if (!wide::filePath(path, folder))
        return wide::kErrorInvalidName;
    return result(CreateDirectoryW(folder.c_str(), nullptr));
}

std::uint32_t setFileAttributes(const std::u16string& path, std::uint32_t attributes) {
    std::wstring file;
    if (!wide::filePath(path, file))
        return wide::kErrorInvalidName;
    return result(SetFileAttributesW(file.c_str(), attributes));
}

namespace {

// Opened for no data access, so a file others hold without sharing opens too.
bool fileIdentity(const std::u16string& path, BY_HANDLE_FILE_INFORMATION& info) {
    std::wstring file;
    if (!wide::filePath(path, file))
        return false;
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened, so folders can be compared too.
    HANDLE h = CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok != FALSE;
}

} // namespace

bool sameFile(const std::u16string& first, const std::u16string& second) {
    BY_HANDLE_FILE_INFORMATION a, b;
    // Two paths are one file when the volume serial and both halves of the file index match, so a
    // hard link or a different spelling of the same path compares equal; either open failing gives
    // false.
    return fileIdentity(first, a) && fileIdentity(second, b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

std::uint32_t createNewFile(const std::u16string& path) {
    std::wstring file;
    if (!wide::filePath(path, file))
        return wide::kErrorInvalidName;
    // CREATE_NEW fails if the file exists, so a zero return means this call created it; no sharing
    // is granted while the handle is briefly open.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(h);
    return 0;
}

} // namespace platform
