#include "platform/Module.h"

#include "platform/sim/HostCalls.h"
#include "platform/sim/Utf16Text.h"
#include "sim/Machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace platform {

std::u16string processExecutablePath() {
    std::string path = simhost::executablePath();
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
    // The next load reads the same machine file, the one just saved into.
    sim::Machine::unloadKeepingFile();
}

} // namespace platform
