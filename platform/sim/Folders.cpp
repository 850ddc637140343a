/*
 * Reports the host process's current folder as a narrow string, or false when the host lookup
 * fails.
 */
#include "platform/Folders.h"

#include <filesystem>

namespace platform {

bool currentDirectoryA(std::string& folder) {
    std::error_code ec;
    const auto here = std::filesystem::current_path(ec);
    if (ec)
        return false;
    folder = here.string();
    return true;
}

} // namespace platform
