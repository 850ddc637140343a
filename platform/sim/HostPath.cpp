#include "platform/HostPath.h"

#include "platform/OsInfo.h"
#include "platform/sim/Utf16Text.h"

namespace platform {

std::filesystem::path hostPath(const std::u16string& path) {
    std::u16string rest = path;
    std::string base;
    if (path.size() >= 2 && path[1] == u':' &&
        ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'))) {
        // The simulated system drive is drive C.
        const std::string drive = systemDrive();
        char letter = static_cast<char>(path[0] & ~0x20);
        if (letter == 'C')
            base = drive;
        else
            base = (std::filesystem::path(drive).parent_path() / std::string(1, letter)).string();
        rest = path.substr(2);
    }
    std::string r = simtext::toUtf8(rest);
    for (auto& c : r)
        if (c == '\\')
            c = '/';
    if (base.empty())
        return std::filesystem::path(r);
    if (r.empty() || r[0] != '/')
        r.insert(r.begin(), '/');
    return std::filesystem::path(base + r);
}

} // namespace platform
