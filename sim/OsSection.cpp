#include "sim/OsSection.h"

#include "sim/Utf16Text.h"

#include <cstdlib>
#include <filesystem>

namespace sim {

const std::size_t OsSection::kSlot = registerSection<OsSection>();

OsSection::OsSection(const SectionSource& source) {
    const Fields os = source.object();
    // A null value stands for an absent one.
    auto number = [&](const char* key, std::uint32_t& out) {
        if (!os.given(key))
            return false;
        out = static_cast<std::uint32_t>(os.number(key, 0, 0xFFFFFFFFu));
        return true;
    };
    if (os.given("systemName"))
        systemName = os.text("systemName");
    number("processorArchitecture", processorArchitecture);
    hasVersion = number("versionMajor", versionMajor);
    number("versionMinor", versionMinor);
    number("servicePackMajor", servicePackMajor);
    number("build", build);
    if (os.given("socketsAvailable"))
        socketsAvailable = os.flag("socketsAvailable", true);
    if (os.given("hostName")) {
        hostName = os.text("hostName");
        hasHostName = true;
    }
    const std::string written = os.given("systemDrive") ? os.text("systemDrive") : std::string();
    if (!written.empty()) {
        drive = source.machine().resolvePath(written);
#ifdef _WIN32
        for (auto& c : drive)
            if (c == '/')
                c = '\\';
#endif
    } else {
        // No drive named: a folder of its own under the temporary folder, so
        // that a run never writes into the source tree.
#ifdef _WIN32
        // TMPDIR as natively when given (wine passes the host's on, a path
        // on Z:, its root), else the system's temporary folder.
        const char* tmp = std::getenv("TMPDIR");
        std::string folder;
        if (tmp && *tmp) {
            folder = (*tmp == '/' ? "Z:" : "") + std::string(tmp);
        } else {
            std::error_code ec;
            folder = std::filesystem::temp_directory_path(ec).u8string();
            if (ec)
                folder = ".";
        }
        for (auto& c : folder)
            if (c == '/')
                c = '\\';
        while (folder.size() > 3 && folder.back() == '\\')
            folder.pop_back();
        drive = folder + "\\cp-sim\\" + source.machine().name() + "\\C";
#else
        const char* tmp = std::getenv("TMPDIR");
        drive =
            std::string((tmp && *tmp) ? tmp : "/tmp") + "/cp-sim/" + source.machine().name() + "/C";
#endif
    }
}

std::string OsSection::hostPath(const std::string& path) const {
    std::string rest = path;
    std::string base;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        const char letter = static_cast<char>(path[0] & ~0x20);
#ifdef _WIN32
        // Under wine the host's own files (the source and build trees, the
        // tests' temporary folders) are on Z:, which maps the host's root: as
        // natively a path without a drive letter, such a path is the host's.
        if (letter == 'Z')
            return path;
#endif
        if (letter == 'C')
            base = drive;
        else
            base = (std::filesystem::u8path(drive).parent_path() / std::string(1, letter)).u8string();
        rest = path.substr(2);
    }
#ifdef _WIN32
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    for (auto& c : rest)
        if (c == '\\' || c == '/')
            c = separator;
    if (base.empty())
        return rest;
    if (rest.empty() || rest[0] != separator)
        rest.insert(rest.begin(), separator);
    return base + rest;
}

std::string OsSection::comparable(const std::string& windowsPath) const {
    std::filesystem::path p = std::filesystem::u8path(hostPath(windowsPath));
    std::error_code ec;
    if (p.is_relative()) {
        auto abs = std::filesystem::absolute(p, ec);
        if (!ec)
            p = abs;
    }
    std::string s = p.lexically_normal().u8string();
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') && s[s.size() - 2] != ':')
        s.pop_back();
    return platform::simtext::upperAscii(s);
}

} // namespace sim
