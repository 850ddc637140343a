#include "platform/FileInfo.h"

#include "platform/HostPath.h"
#include "platform/sim/SimFiles.h"

#include <sys/stat.h>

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
