/*
 * Converts a path to its host form and returns an empty result when namesKeptAsWritten rejects it;
 * wide::filePath treats that empty result as a refusal.
 */
#include "platform/HostPath.h"

#include "platform/Files.h"

namespace platform {

std::filesystem::path hostPath(const std::u16string& path) {
    if (!namesKeptAsWritten(path)) {
        return std::filesystem::path();
    }
    // Reuses the 16-bit units as wchar_t, and copies by length so embedded nulls are kept.
    return std::filesystem::path(
        std::wstring(reinterpret_cast<const wchar_t*>(path.data()), path.size()));
}

std::string hostPath(const std::string& path) {
    return namesKeptAsWritten(path) ? path : std::string();
}

} // namespace platform
