/*
 * Returns the running executable's full path. The buffer starts at MAX_PATH and doubles until the
 * result fits. A system failure, or a buffer already at 32768 characters or more, gives empty
 * text.
 */
#include "platform/Module.h"

#include "platform/win32/Wide.h"

#include <windows.h>

#include <vector>

namespace platform {

std::u16string processExecutablePath() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return std::u16string();
        if (n < buf.size())
            return wide::u(buf.data(), n);
        if (buf.size() >= 32768)
            return std::u16string();
        buf.resize(buf.size() * 2);
    }
}

void libraryUnloaded() {}

} // namespace platform
