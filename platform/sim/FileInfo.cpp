#include "platform/FileInfo.h"

#include "platform/HostPath.h"
#include "platform/sim/SimFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileKind fileKind(const std::u16string& path) {
    if (simfiles::fileEntry(path))
        return FileKind::File;
    std::error_code ec;
    auto st = std::filesystem::status(hostPath(path), ec);
    if (ec || !std::filesystem::exists(st))
        return FileKind::Missing;
    return std::filesystem::is_directory(st) ? FileKind::Folder : FileKind::File;
}

bool readFileFacts(const std::u16string& path, FileFacts& facts) {
    if (const auto* e = simfiles::fileEntry(path)) {
        FileFacts f;
        f.size = e->size;
        if (e->hasLastWrite)
            f.lastWrite = e->lastWrite;
        facts = f;
        return true;
    }
    // Like CreateFileW without backup semantics, a folder does not open.
    struct stat st;
    if (::stat(hostPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    facts.size = static_cast<uint64_t>(st.st_size);
    facts.lastWrite = simfiles::localFileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return true;
}

} // namespace platform

namespace platform {

LinkFacts linkFactsA(const std::string& path) {
    LinkFacts facts;
    std::error_code ec;
    const std::filesystem::path host(hostPath(path));
    const auto st = std::filesystem::symlink_status(host, ec);
    if (ec || !std::filesystem::exists(st))
        return facts;
    facts.link = std::filesystem::is_symlink(st);
    facts.kind = std::filesystem::is_directory(st) ? FileKind::Folder : FileKind::File;
    if (!facts.link && facts.kind == FileKind::File) {
        const auto n = std::filesystem::hard_link_count(host, ec);
        facts.hardLinks = ec ? 0 : static_cast<std::uint32_t>(n);
    }
    return facts;
}

bool renameNoReplaceA(const std::string& from, const std::string& to) {
    const std::string a = hostPath(from), b = hostPath(to);
    // The host's rename replaces an existing name; Windows' does not.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: a new hard link fails when
    // the name exists, which gives the same guarantee.
    if (::link(a.c_str(), b.c_str()) != 0)
        return false;
    ::unlink(a.c_str());
    return true;
}

} // namespace platform
