#include "platform/HostPath.h"

#include "platform/WideText.h"
#include "platform/sim/Utf16Text.h"
#include "sim/OsSection.h"

namespace platform {

std::string hostPath(const std::string& path) {
    return sim::Machine::instance().model<sim::OsSection>().hostPath(path);
}

std::filesystem::path hostPath(const std::u16string& path) {
    return std::filesystem::u8path(hostPath(platform::wideToUtf8(path)));
}

} // namespace platform
