/*
 * Answers questions about a path's kind, size, last-write time and links. fileKind and
 * readFileFacts look at the simulated file list first and fall back to the host file system
 * through hostPath, so a listed entry wins over any host file of the same name and counts as a
 * plain file. The A-suffixed functions take UTF-8 paths and ask only the host. renameNoReplaceA
 * gives POSIX hosts the Windows rule that a rename does not overwrite an existing name.
 */
#include "platform/FileInfo.h"

#include "platform/HostPath.h"
#include "platform/sim/HostCalls.h"
#include "platform/sim/SimFiles.h"

#include <cerrno>
#include <cstdio>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

FileKind fileKind(const std::u16string& path) {
    // A listed entry counts as a file even when the host has a folder, or nothing, under that
    // name.
    if (simfiles::fileEntry(path))
        return FileKind::File;
    std::error_code ec;
    auto st = std::filesystem::status(hostPath(path), ec);
    // The error_code form of status reports a failed lookup as Missing instead of throwing. That
    // includes the empty path hostPath gives for a name it cannot map.
    if (ec || !std::filesystem::exists(st))
        return FileKind::Missing;
    // status follows links, and anything that exists but is not a directory reports File.
    return std::filesystem::is_directory(st) ? FileKind::Folder : FileKind::File;
}

bool readFileFacts(const std::u16string& path, FileFacts& facts) {
    if (const auto* e = simfiles::fileEntry(path)) {
        // The facts are built in a fresh FileFacts, so lastWrite keeps its default when the entry
        // has none instead of a value left over in the caller's struct.
        FileFacts f;
        f.size = e->size;
        if (e->hasLastWrite)
            f.lastWrite = e->lastWrite;
        facts = f;
        return true;
    }
    // Like CreateFileW without backup semantics, a folder does not open.
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(hostPath(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // The two 32-bit halves make one 64-bit size: a high part of 1 and a low part of 5 give
    // 4294967301.
    facts.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // 100 ns units since 1601 (UTC), as seconds and nanoseconds since 1970.
    const uint64_t since1601 = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                               data.ftLastWriteTime.dwLowDateTime;
    // The constant is the gap between the two epochs in 100 ns ticks. For example, since1970 of
    // 15,000,000 gives 1 second, and the 5,000,000 ticks left over become 500,000,000 ns.
    const uint64_t since1970 = since1601 - 116444736000000000ULL;
    facts.lastWrite = simfiles::localFileTimeFromUnix(static_cast<int64_t>(since1970 / 10000000),
                                                      static_cast<long>(since1970 % 10000000) * 100);
#else
    struct stat st;
    // stat follows links, and S_ISREG rejects folders and other non-regular entries, matching the
    // directory check of the Windows branch.
    if (::stat(hostPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    facts.size = static_cast<uint64_t>(st.st_size);
    facts.lastWrite = simfiles::localFileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
#endif
    return true;
}

} // namespace platform

namespace platform {

LinkFacts linkFactsA(const std::string& path) {
    LinkFacts facts;
    std::error_code ec;
    // The mapped path goes through u8path so that non-ASCII names reach the host intact.
    const std::filesystem::path host(simhost::pathFromUtf8(hostPath(path)));
    const auto st = std::filesystem::symlink_status(host, ec);
    if (ec || !std::filesystem::exists(st))
        return facts;
    // symlink_status describes the link itself, so for a link is_directory is false and kind is
    // File whatever the link points to.
    facts.link = std::filesystem::is_symlink(st);
    facts.kind = std::filesystem::is_directory(st) ? FileKind::Folder : FileKind::File;
    // Hard links are counted only for a plain file that is not a link; a failed count leaves 0.
    if (!facts.link && facts.kind == FileKind::File) {
        const auto n = std::filesystem::hard_link_count(host, ec);
        facts.hardLinks = ec ? 0 : static_cast<std::uint32_t>(n);
    }
    return facts;
}

bool renameNoReplaceA(const std::string& from, const std::string& to) {
    const std::string a = hostPath(from), b = hostPath(to);
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING the host's own rename keeps an existing name.
    return MoveFileExW(simhost::pathFromUtf8(a).c_str(), simhost::pathFromUtf8(b).c_str(), 0) != 0;
#else
    // The host's rename replaces an existing name; Windows' does not.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only EINVAL and ENOSYS mean the flag or the call is unsupported. Any other error, EEXIST for
    // an existing target among them, is a real failure.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: a new hard link fails when
    // the name exists, which gives the same guarantee.
    if (::link(a.c_str(), b.c_str()) != 0)
        return false;
    ::unlink(a.c_str());
    // Success is reported once the new name exists.
    return true;
#endif
}

} // namespace platform
