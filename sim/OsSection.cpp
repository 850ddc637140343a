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
    } else {
        // No drive named: a folder of its own under the temporary folder, so
        // that a run never writes into the source tree.
        const char* tmp = std::getenv("TMPDIR");
        drive =
            std::string((tmp && *tmp) ? tmp : "/tmp") + "/cp-sim/" + source.machine().name() + "/C";
    }
}

std::string OsSection::hostPath(const std::string& path) const {
    std::string rest = path;
    std::string base;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        const char letter = static_cast<char>(path[0] & ~0x20);
        if (letter == 'C')
            base = drive;
        else
            base = (std::filesystem::path(drive).parent_path() / std::string(1, letter)).string();
        rest = path.substr(2);
    }
    for (auto& c : rest)
        if (c == '\\')
            c = '/';
    if (base.empty())
        return rest;
    if (rest.empty() || rest[0] != '/')
        rest.insert(rest.begin(), '/');
    return base + rest;
}

std::string OsSection::comparable(const std::string& windowsPath) const {
    std::filesystem::path p(hostPath(windowsPath));
    std::error_code ec;
    if (p.is_relative()) {
        auto abs = std::filesystem::absolute(p, ec);
        if (!ec)
            p = abs;
    }
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return platform::simtext::upperAscii(s);
}

} // namespace sim
