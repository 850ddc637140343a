#include "platform/Module.h"

#include "platform/sim/HostCalls.h"
#include "platform/sim/Utf16Text.h"

namespace platform {

std::u16string processExecutablePath() {
    std::string path = simhost::executablePath();
    // Windows-style, so that callers cut it at the last backslash.
    for (auto& c : path)
        if (c == '/')
            c = '\\';
    return simtext::fromUtf8(path);
}

} // namespace platform
