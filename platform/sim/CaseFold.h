#pragma once

// Windows paths ignore letter case; the host's may not. The host path of a
// Windows path with each level matched, in any case, to an existing entry,
// so that "C:\ZLKSYSTEM" and "C:\zlksystem" name one folder. Levels that do
// not exist yet stay as written.

#include "platform/HostPath.h"
#include "platform/sim/Utf16Text.h"

#include <filesystem>
#include <string>

namespace platform {
namespace simcase {

inline std::filesystem::path hostPathAnyCase(const std::u16string& windowsPath) {
    namespace fs = std::filesystem;
    const fs::path written = hostPath(windowsPath);
    fs::path out = written.root_path();
    bool matching = true;
    for (const auto& part : written.relative_path()) {
        std::error_code ec;
        if (matching && !fs::exists(out / part, ec)) {
            const std::string wanted = simtext::upperAscii(part.string());
            fs::path found;
            for (fs::directory_iterator it(out.empty() ? fs::path(".") : out, ec), end;
                 !ec && it != end; it.increment(ec))
                if (simtext::upperAscii(it->path().filename().string()) == wanted) {
                    found = it->path().filename();
                    break;
                }
            if (found.empty())
                matching = false;
            out /= found.empty() ? part : found;
            continue;
        }
        out /= part;
    }
    return out;
}

} // namespace simcase
} // namespace platform
