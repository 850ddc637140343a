/*
 * Answers free-space and system-drive questions; a path that wide::filePath rejects fails before
 * any system call.
 */
#include "platform/DiskSpace.h"

#include "platform/win32/FilePath.h"
#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

bool getDiskFreeSpace(const std::u16string& folder, uint64_t& freeBytesAvailable) {
    std::wstring path;
    if (!wide::filePath(folder, path))
        return false;
    ULARGE_INTEGER avail, total, free;
    if (!GetDiskFreeSpaceExW(path.c_str(), &avail, &total, &free))
        return false;
    freeBytesAvailable = avail.QuadPart;
    return true;
}

std::u16string systemDriveRoot() {
    wchar_t buf[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
    // A count above MAX_PATH is the size the call needed, and fewer than three characters hold no
    // drive root; for C:\Windows\System32 the first three characters give C:\.
    if (n < 3 || n > MAX_PATH)
        return std::u16string();
    return wide::u(buf, 3);
}

} // namespace platform
