#include "platform/HostPath.h"

#include "platform/Files.h"
#include "platform/WideText.h"
#include "platform/sim/Utf16Text.h"
#include "sim/OsSection.h"

namespace platform {

std::string hostPath(const std::string& path) {
    const std::string host = sim::Machine::instance().model<sim::OsSection>().hostPath(path);
#ifdef _WIN32
    // Under wine the host is Windows, which would rework such a path.
    if (!namesKeptAsWritten(host)) {
        return std::string();
    }
#endif
    return host;
}

std::filesystem::path hostPath(const std::u16string& path) {
    const std::string host = hostPath(platform::wideToUtf8(path));
    return host.empty() ? std::filesystem::path() : std::filesystem::u8path(host);
}

} // namespace platform
