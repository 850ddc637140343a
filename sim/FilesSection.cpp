/*
 * Decodes the machine file's "files" and "freeSpace" sections into hash maps keyed by each path's
 * comparable form, so lookups must pass that same form. Each section type registers at static
 * initialisation and keeps its slot in kSlot. Relative keys are resolved against the machine
 * file's folder, and free-space lookups walk from a folder up through its parents.
 */
#include "sim/FilesSection.h"

#include <nlohmann/json.hpp>

#include "sim/LocalFileTime.h"
#include "sim/OsSection.h"

namespace sim {

const std::size_t FilesSection::kSlot = registerSection<FilesSection>();
const std::size_t FreeSpaceSection::kSlot = registerSection<FreeSpaceSection>();

namespace {

// "a.b.c.d" (fewer parts are 0) as the MS and LS halves of a version resource.
void version(const Fields& f, const char* key, std::uint32_t& ms, std::uint32_t& ls) {
    // Reads up to four dot-separated pieces of one to five digits, each at most 65535. Example:
    // "1.2" gives parts {1,2,0,0}, so ms = 0x00010002 and ls = 0. An empty piece, as in "1..2" or
    // an empty text, and a fifth piece, where n reaches 4 before another dot, both clear ok.
    const std::string s = f.text(key);
    unsigned part[4] = {0, 0, 0, 0};
    bool ok = true;
    std::size_t pos = 0;
    int n = 0;
    while (ok && n < 4) {
        std::size_t end = s.find('.', pos);
        std::string piece = s.substr(pos, end == std::string::npos ? end : end - pos);
        ok = !piece.empty() && piece.size() <= 5 &&
             piece.find_first_not_of("0123456789") == std::string::npos;
        if (ok) {
            part[n] = static_cast<unsigned>(std::stoul(piece));
            ok = part[n] <= 0xFFFF;
        }
        ++n;
        if (end == std::string::npos)
            break;
        pos = end + 1;
        ok = ok && n < 4;
    }
    if (!ok)
        f.fail(key, "must be a version a.b.c.d of numbers to 65535");
    ms = part[0] << 16 | part[1];
    ls = part[2] << 16 | part[3];
}

// The entries of an object section, each checked by `entry`.
template <class Entry> void entries(const SectionSource& source, Entry entry) {
    // An absent section yields no entries. The label passed on, such as files entry 'x', names the
    // entry in error messages.
    const nlohmann::json* node = source.node();
    if (!node)
        return;
    if (!node->is_object())
        source.fail(std::string("section '") + source.name() + "' must be an object");
    for (auto it = node->begin(); it != node->end(); ++it)
        entry(it.key(), *it, std::string(source.name()) + " entry '" + it.key() + "'");
}

} // namespace

std::string comparableMachinePath(Machine& machine, const std::string& written) {
    // Rooted means a drive letter or a leading slash or backslash on any host; only other paths go
    // through resolvePath.
    const bool rooted = (written.size() >= 2 && written[1] == ':') ||
                        (!written.empty() && (written[0] == '\\' || written[0] == '/'));
    return machine.model<OsSection>().comparable(rooted ? written : machine.resolvePath(written));
}

FilesSection::FilesSection(const SectionSource& source) {
    Machine& m = source.machine();
    entries(source, [&](const std::string& key, const nlohmann::json& j, const std::string& where) {
        if (!j.is_object())
            m.fail(where + " must be an object");
        const Fields f(j, m.path(), where);
        File file;
        // size must be a non-negative JSON integer, so a negative or fractional number fails;
        // without the key it stays 0.
        if (f.has("size")) {
            const nlohmann::json& size = j["size"];
            if (!size.is_number_unsigned())
                f.fail("size", "must be a count of bytes");
            file.size = size.get<std::uint64_t>();
        }
        if (f.has("lastWrite")) {
            file.hasLastWrite = true;
            if (!parseLocalFileTime(f.text("lastWrite"), file.lastWrite))
                f.fail("lastWrite", "must be a local time YYYY-MM-DDTHH:MM:SS");
        }
        if ((file.hasFileVersion = f.has("fileVersion")))
            version(f, "fileVersion", file.fileVersionMS, file.fileVersionLS);
        if ((file.hasProductVersion = f.has("productVersion")))
            version(f, "productVersion", file.productVersionMS, file.productVersionLS);
        if ((file.hasCompanyName = f.has("companyName")))
            file.companyName = f.text("companyName");
        if ((file.hasInternalName = f.has("internalName")))
            file.internalName = f.text("internalName");
        if ((file.hasFileVersionText = f.has("fileVersionText")))
            file.fileVersionText = f.text("fileVersionText");
        // Two keys for one file: the first in the file's key order holds.
        files.emplace(comparableMachinePath(m, key), std::move(file));
    });
}

const FilesSection::File* FilesSection::find(const std::string& comparablePath) const {
    auto it = files.find(comparablePath);
    return it == files.end() ? nullptr : &it->second;
}

FreeSpaceSection::FreeSpaceSection(const SectionSource& source) {
    Machine& m = source.machine();
    entries(source, [&](const std::string& key, const nlohmann::json& j, const std::string& where) {
        // A key whose comparable form is empty is skipped, and a second key reaching a stored
        // folder keeps the first value.
        if (!j.is_number_unsigned())
            m.fail(where + " must be a count of bytes");
        const std::string folder = comparableMachinePath(m, key);
        if (!folder.empty())
            folders.emplace(folder, j.get<std::uint64_t>());
    });
}

bool FreeSpaceSection::find(const std::string& wanted, std::uint64_t& freeBytes) const {
    // Tries ever shorter prefixes cut at separators. Example on Windows, "C:\a\b": it tries
    // "C:\a\b", "C:\a", then "C:\"; the next separator is again index 2, next equals end, and the
    // search fails.
    if (folders.empty() || wanted.empty())
        return false;
    // The folder itself, then each folder above it, longest first.
    std::size_t end = wanted.size();
    while (true) {
        auto it = folders.find(wanted.substr(0, end));
        if (it != folders.end()) {
            freeBytes = it->second;
            return true;
        }
        if (end <= 1)
            return false;
#ifdef _WIN32
        const std::size_t slash = wanted.find_last_of("\\/", end - 1);
        if (slash == std::string::npos)
            return false;
        // A drive's root keeps its separator.
        const std::size_t next = (slash == 2 && wanted[1] == ':') ? 3 : (slash == 0 ? 1 : slash);
        if (next >= end)
            return false;
        end = next;
#else
        // Example: "/a/b" tries "/a/b", "/a", then "/", where end is 1 and the search ends; a
        // relative "a/b" stops after "a".
        const std::size_t slash = wanted.rfind('/', end - 1);
        if (slash == std::string::npos)
            return false;
        end = slash == 0 ? 1 : slash; // the root keeps its "/"
#endif
    }
}

} // namespace sim
