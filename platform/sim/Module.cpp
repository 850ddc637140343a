#include "platform/Module.h"

#include "platform/sim/Utf16Text.h"
#include "sim/Machine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace platform {

std::u16string processExecutablePath() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size())
        return std::u16string();
    std::string path(buf.data(), static_cast<size_t>(n));
    // Windows-style, so that callers cut it at the last backslash.
    for (auto& c : path)
        if (c == '/')
            c = '\\';
    return simtext::fromUtf8(path);
}

void libraryUnloaded() {
    const char* save = std::getenv("CP_SIM_SAVE");
    if (save != nullptr && std::strcmp(save, "1") == 0) {
        try {
            sim::Machine::instance().save();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "The simulated machine was not saved: %s\n", error.what());
        }
    }
    sim::Machine::unload();
}

} // namespace platform
