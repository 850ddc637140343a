#include "platform/CommandLine.h"

#include "platform/CommandLineArgs.h"

#include "platform/sim/Utf16Text.h"
#include "sim/Machine.h"
#include "sim/PnpModel.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#endif

#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

std::u16string getCommandLine() {
    {
        sim::pnp::StateLock g;
        const auto& p = sim::pnp::processFacts();
        if (p.hasCommandLine)
            return simtext::fromUtf8(p.commandLine);
    }
#ifdef _WIN32
    // The process's own command line, as the system keeps it.
    const wchar_t* line = GetCommandLineW();
    return line ? std::u16string(line, line + std::wcslen(line)) : std::u16string();
#else
    // The process's own arguments, joined so that they split back into the
    // same arguments.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string all = s.str();
    std::vector<std::u16string> arguments;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\0', pos);
        if (end == std::string::npos)
            end = all.size();
        arguments.push_back(simtext::fromUtf8(all.substr(pos, end - pos)));
        pos = end + 1;
    }
    return joinCommandLine(arguments);
#endif
}

} // namespace platform
