/*
 * Answers file, disk, folder and system questions for the framework through the platform layer,
 * with one self-contained function for each and no state kept between calls.
 */
#include "Source/SysUtil.h"

#include "Source/Str.h"
#include "platform/DiskSpace.h"
#include "platform/FileInfo.h"
#include "platform/Files.h"
#include "platform/HostPath.h"
#include "platform/Module.h"
#include "platform/Registry.h"

#include <filesystem>
#include <string>

int FileExists(const char16_t* path) {
    if (!path || !*path)
        return 0;
    return platform::fileKind(path) == platform::FileKind::File ? 1 : 0;
}

uint64_t GetFreeDiskSpace(const char16_t* folder) {
    std::u16string where;
    if (folder && *folder) {
        where = folder;
        // The trailing separator makes the query name the folder itself: "D:\Data" is asked as
        // "D:\Data\".
        if (where.back() != u'\\' && where.back() != u'/')
            where += u'\\';
    } else {
        where = platform::systemDriveRoot();
        if (where.empty())
            return 0;
    }
    uint64_t free = 0;
    return platform::getDiskFreeSpace(where, free) ? free : 0;
}

int GetModuleFolder(char16_t* buffer, size_t size) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    std::u16string path = platform::processExecutablePath();
    if (path.empty())
        return 0;
    // A path without a backslash is kept whole.
    size_t cut = path.rfind(u'\\');
    if (cut != std::u16string::npos)
        path.resize(cut);
    // A path longer than the buffer is cut to fit, and the result is still 1.
    SafeStrCopy(buffer, size, path.c_str());
    return 1;
}

int IsWinPE() {
    platform::RegKey key = nullptr;
    if (platform::regOpenKey(platform::regLocalMachine(),
                             u"SYSTEM\\CurrentControlSet\\Control\\MiniNT",
                             platform::kKeyQueryValue, key) != platform::kErrorSuccess)
        return 0;
    platform::regCloseKey(key);
    return 1;
}

void CreateDirectoryPath(const char16_t* path) {
    if (!path || !*path)
        return;
    const std::u16string p(path);
    // The drive ("C:") comes first; the folders follow it one level at a time.
    std::u16string built;
    size_t pos = 0;
    // "C:\a\b" starts from "C:" and creates "C:\a", then "C:\a\b"; the empty part after "C:" is
    // skipped.
    if (p.size() >= 2 && p[1] == u':') {
        built = p.substr(0, 2);
        pos = 2;
    } else if (p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\') {
        // A network path: server and share stand for the drive.
        size_t server = p.find_first_of(u"\\/", 2);
        // For "\\srv\share\x", the second search ends the share at index 11, so the walk starts
        // from "\\srv\share" and creates "\\srv\share\x". A path with no separator after the share
        // creates nothing.
        size_t share =
            server == std::u16string::npos ? server : p.find_first_of(u"\\/", server + 1);
        if (share == std::u16string::npos)
            return;
        built = p.substr(0, share);
        pos = share + 1;
    }
    while (pos < p.size()) {
        size_t end = p.find_first_of(u"\\/", pos);
        if (end == std::u16string::npos)
            end = p.size();
        // Empty parts from doubled or trailing separators create no folder.
        if (end > pos) {
            built += u'\\';
            built.append(p, pos, end - pos);
            platform::makeFolder(platform::hostPath(built));
        }
        pos = end + 1;
    }
}
