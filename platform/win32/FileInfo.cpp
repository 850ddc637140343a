#include "platform/FileInfo.h"

#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

FileKind fileKind(const std::u16string& path) {
    DWORD attr = GetFileAttributesW(wide::w(path));
    if (attr == INVALID_FILE_ATTRIBUTES)
        return FileKind::Missing;
    return (attr & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder : FileKind::File;
}

bool readFileFacts(const std::u16string& path, FileFacts& facts) {
    HANDLE h = CreateFileW(wide::w(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    FILETIME written, local;
    bool ok = GetFileSizeEx(h, &size) && GetFileTime(h, nullptr, nullptr, &written) &&
              FileTimeToLocalFileTime(&written, &local);
    CloseHandle(h);
    if (!ok)
        return false;
    facts.size = static_cast<uint64_t>(size.QuadPart);
    facts.lastWrite = (static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    return true;
}

} // namespace platform
