#pragma once

// The one way a path reaches a file call of the system in this backend:
// through hostPath, which gives nothing for a path that Windows would read
// as another (platform/Files.h). A call handed such a path fails with
// ERROR_INVALID_NAME and touches no file.

#include "platform/HostPath.h"

#include <cstdint>
#include <string>

namespace platform {
namespace wide {

constexpr std::uint32_t kErrorInvalidName = 123;

// The path as the system's wide file calls take it; false when it names no
// file as written. An empty path stays empty: the system answers for it.
inline bool filePath(const std::u16string& path, std::wstring& out) {
    out = hostPath(path).native();
    return path.empty() || !out.empty();
}

// The same for the calls in the code page's narrow text.
inline bool filePath(const std::string& path, std::string& out) {
    out = hostPath(path);
    return path.empty() || !out.empty();
}

} // namespace wide
} // namespace platform
