#include "platform/HostPath.h"

#include "platform/OsInfo.h"
#include "platform/sim/Utf16Text.h"

namespace platform {

std::string hostPath(const std::string& path) {
    std::string rest = path;
    std::string base;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        // The simulated system drive is drive C.
        const std::string drive = systemDrive();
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

std::filesystem::path hostPath(const std::u16string& path) {
    return std::filesystem::path(hostPath(simtext::toUtf8(path)));
}

} // namespace platform
