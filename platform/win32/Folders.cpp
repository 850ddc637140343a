/*
 * Reads the current directory as narrow text.
 */
#include "platform/Folders.h"

#include <windows.h>

namespace platform {

bool currentDirectoryA(std::string& folder) {
    char here[MAX_PATH + 1] = {};
    const DWORD n = GetCurrentDirectoryA(sizeof here, here);
    // A count at or above the buffer size is the size needed, so an overlong path fails instead of
    // being cut short.
    if (n == 0 || n >= sizeof here)
        return false;
    folder.assign(here, n);
    return true;
}

} // namespace platform
