#include "platform/HostPath.h"

namespace platform {

std::filesystem::path hostPath(const std::u16string& path) {
    return std::filesystem::path(
        std::wstring(reinterpret_cast<const wchar_t*>(path.data()), path.size()));
}

std::string hostPath(const std::string& path) {
    return path;
}

} // namespace platform
