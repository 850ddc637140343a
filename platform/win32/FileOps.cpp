#include "platform/FileOps.h"

#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

namespace {

std::uint32_t result(BOOL ok) {
    return ok ? 0 : GetLastError();
}

} // namespace

std::uint32_t copyFile(const std::u16string& existing, const std::u16string& target,
                       bool failIfExists) {
    return result(CopyFileW(wide::w(existing), wide::w(target), failIfExists ? TRUE : FALSE));
}

std::uint32_t moveFile(const std::u16string& existing, const std::u16string& target) {
    return result(MoveFileW(wide::w(existing), wide::w(target)));
}

std::uint32_t moveFileEx(const std::u16string& existing, const std::u16string* target,
                         std::uint32_t flags) {
    return result(MoveFileExW(wide::w(existing), target ? wide::w(*target) : nullptr, flags));
}

std::uint32_t deleteFile(const std::u16string& path) {
    return result(DeleteFileW(wide::w(path)));
}

std::uint32_t createDirectory(const std::u16string& path) {
    return result(CreateDirectoryW(wide::w(path), nullptr));
}

std::uint32_t setFileAttributes(const std::u16string& path, std::uint32_t attributes) {
    return result(SetFileAttributesW(wide::w(path), attributes));
}

namespace {

// Opened for no data access, so a file others hold without sharing opens too.
bool fileIdentity(const std::u16string& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileW(wide::w(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
    return fileIdentity(first, a) && fileIdentity(second, b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

std::uint32_t createNewFile(const std::u16string& path) {
    HANDLE h = CreateFileW(wide::w(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(h);
    return 0;
}

} // namespace platform
