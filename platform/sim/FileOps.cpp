/*
 * Carries out file copy, move, delete, folder creation, attribute and identity calls on host
 * files, and answers with Windows error codes. Each call maps its names through
 * simcase::hostPathAnyCase. It then checks in a fixed order: the source is missing, the target is
 * present, a name is held open according to the machine file's in-use list, or the parent folder
 * is missing. Only after these checks does it touch the host. fromErrno folds a host errno into
 * the nearest code. Moves marked for reboot are only recorded in the shared pnp state, under its
 * lock.
 */
#include "platform/FileOps.h"

#include "platform/HostPath.h"
#include "platform/sim/CaseFold.h"
#include "platform/sim/HostCalls.h"
#include "platform/sim/SimFiles.h"
#include "platform/sim/Utf16Text.h"
#include "sim/Machine.h"
#include "sim/PnpModel.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <filesystem>

namespace platform {

namespace fs = std::filesystem;

namespace {

// A file the machine file marks "inUse": another process holds it open, so
// it can be neither overwritten, deleted nor renamed.
bool inUse(const std::u16string& path) {
    // The state lock is held for the whole scan so the listed names cannot change while they are
    // compared.
    sim::pnp::StateLock g;
    const auto& listed = sim::pnp::filesInUse();
    if (listed.empty())
        return false;
    // The asked path is put in simfiles::comparable form, and each listed entry must equal it
    // exactly.
    const std::string wanted = simfiles::comparable(path);
    for (const auto& p : listed)
        if (p == wanted)
            return true;
    return false;
}

bool present(const fs::path& p) {
    std::error_code ec;
    // symlink_status counts a dangling link as present, and any lookup error counts as absent.
    return fs::exists(fs::symlink_status(p, ec));
}

bool parentExists(const fs::path& p) {
    std::error_code ec;
    fs::path parent = p.parent_path();
    // A bare name with no parent part counts as having one, the current folder.
    return parent.empty() || fs::is_directory(parent, ec);
}

std::uint32_t missing(const fs::path& p) {
    // Windows tells these apart. A name whose folder exists is file-not-found; a name such as
    // "a\\b.txt" with no folder "a" gets kErrorPathNotFound.
    return parentExists(p) ? kErrorFileNotFoundCode : kErrorPathNotFound;
}

// Only ENOENT, EEXIST and ENOTDIR have their own codes, no error gives 0, and every other failure
// reads as access denied.
std::uint32_t fromErrno(const std::error_code& ec) {
    switch (ec.value()) {
    case 0:
        return 0;
    case ENOENT:
        return kErrorFileNotFoundCode;
    case EEXIST:
        return kErrorAlreadyExists;
    case ENOTDIR:
        return kErrorPathNotFound;
    default:
        return kErrorAccessDenied;
    }
}

// An absent target is stored as an empty string.
void recordDelayed(const std::u16string& from, const std::u16string* to, std::uint32_t flags) {
    sim::pnp::StateLock g;
    sim::pnp::state().records.delayedMoves.push_back(
        sim::pnp::DelayedMoveRecord{from, to ? *to : std::u16string(), flags});
}

} // namespace

std::uint32_t copyFile(const std::u16string& existing, const std::u16string& target,
                       bool failIfExists) {
    const fs::path from = simcase::hostPathAnyCase(existing), to = simcase::hostPathAnyCase(target);
    std::error_code ec;
    // Only a regular file is copied. A folder source is access denied, and anything else is
    // reported as missing.
    if (!fs::is_regular_file(from, ec))
        return fs::is_directory(from, ec) ? kErrorAccessDenied : missing(from);
    // The target checks run only when something already has the target's name.
    if (present(to)) {
        if (failIfExists)
            return kErrorFileExists;
        if (inUse(target))
            return kErrorSharingViolation;
        // The system opens the target for writing while it holds the source
        // open for reading without sharing writes: a copy onto itself meets
        // its own handle.
        if (fs::equivalent(from, to, ec))
            return kErrorSharingViolation;
        // A folder in the target's place cannot be overwritten by a file.
        if (fs::is_directory(to, ec))
            return kErrorAccessDenied;
    }
    // The parent is checked after the target checks, so an existing target is reported before a
    // missing folder.
    if (!parentExists(to))
        return kErrorPathNotFound;
    simhost::copyFileReplacing(from, to, ec);
    return fromErrno(ec);
}

std::uint32_t moveFile(const std::u16string& existing, const std::u16string& target) {
    // A plain move is moveFileEx with no flags, so an existing target fails with
    // kErrorAlreadyExists.
    return moveFileEx(existing, &target, 0);
}

std::uint32_t moveFileEx(const std::u16string& existing, const std::u16string* target,
                         std::uint32_t flags) {
    // On the delayed path the target may be null, and only the source's presence is checked before
    // the move is recorded.
    if (flags & kMoveFileDelayUntilReboot) {
        // Carried out at the next restart: recorded, not done.
        if (!present(simcase::hostPathAnyCase(existing)))
            return missing(simcase::hostPathAnyCase(existing));
        recordDelayed(existing, target, flags);
        return 0;
    }
    // An immediate move needs a target; only the delayed path accepts null.
    if (!target)
        return kErrorInvalidParameterCode;
    const fs::path from = simcase::hostPathAnyCase(existing),
                   to = simcase::hostPathAnyCase(*target);
    if (!present(from))
        return missing(from);
    // The source being in use is reported before any problem with the target.
    if (inUse(existing))
        return kErrorSharingViolation;
    if (present(to)) {
        if (!(flags & kMoveFileReplaceExisting))
            return kErrorAlreadyExists;
        if (inUse(*target))
            return kErrorSharingViolation;
    }
    if (!parentExists(to))
        return kErrorPathNotFound;
    std::error_code ec;
    // fs::rename replaces an existing target on POSIX hosts, so the Windows no-replace rule rests
    // on the flag check above.
    fs::rename(from, to, ec);
    return fromErrno(ec);
}

std::uint32_t deleteFile(const std::u16string& path) {
    const fs::path p = simcase::hostPathAnyCase(path);
    std::error_code ec;
    if (!present(p))
        return missing(p);
    // A folder gets access denied instead of being handed to fs::remove, which would remove an
    // empty one.
    if (fs::is_directory(p, ec))
        return kErrorAccessDenied;
    if (inUse(path))
        return kErrorSharingViolation;
    fs::remove(p, ec);
    return fromErrno(ec);
}

std::uint32_t createDirectory(const std::u16string& path) {
    const fs::path p = simcase::hostPathAnyCase(path);
    // Any existing entry, file or folder, makes this fail.
    if (present(p))
        return kErrorAlreadyExists;
    if (!parentExists(p))
        return kErrorPathNotFound;
    std::error_code ec;
    // create_directory makes only the last part; a missing parent has already been reported above.
    fs::create_directory(p, ec);
    return fromErrno(ec);
}

std::uint32_t setFileAttributes(const std::u16string& path, std::uint32_t attributes) {
    const fs::path p = simcase::hostPathAnyCase(path);
    if (!present(p))
        return missing(p);
    // Other attribute bits are ignored. 0x21 has bit 1 set and removes owner write; 0x20 adds it
    // back.
    std::error_code ec;
    // Only the read-only attribute (1) has a counterpart on the host.
    fs::permissions(p, fs::perms::owner_write,
                    (attributes & 1) ? fs::perm_options::remove : fs::perm_options::add, ec);
    return fromErrno(ec);
}

bool sameFile(const std::u16string& first, const std::u16string& second) {
    std::error_code ec;
    const bool same =
        fs::equivalent(simcase::hostPathAnyCase(first), simcase::hostPathAnyCase(second), ec);
    // A failed lookup answers false, whatever equivalent returned.
    return !ec && same;
}

std::uint32_t createNewFile(const std::u16string& path) {
    const fs::path p = simcase::hostPathAnyCase(path);
    // The parent is checked first, so a missing folder gives path-not-found instead of access
    // denied.
    if (!parentExists(p))
        return kErrorPathNotFound;
#ifdef _WIN32
    // O_EXCL makes the call fail when anything has the name, which maps to kErrorFileExists. The
    // new file is left empty and closed.
    int fd = ::_wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return errno == EEXIST ? kErrorFileExists : kErrorAccessDenied;
    ::_close(fd);
#else
    // O_EXCL makes the call fail when anything has the name, which maps to kErrorFileExists. Any
    // other failure reads as access denied.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return errno == EEXIST ? kErrorFileExists : kErrorAccessDenied;
    ::close(fd);
#endif
    return 0;
}

} // namespace platform
