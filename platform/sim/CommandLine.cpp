#include "platform/CommandLine.h"

#include "platform/sim/Utf16Text.h"
#include "sim/Machine.h"
#include "sim/PnpModel.h"

#include <fstream>
#include <sstream>

namespace platform {

std::u16string getCommandLine() {
    {
        sim::pnp::StateLock g;
        const auto& p = sim::pnp::processFacts();
        if (p.hasCommandLine)
            return simtext::fromUtf8(p.commandLine);
    }
    // The process's own arguments, quoted where they hold a blank.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string all = s.str();
    std::string line;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\0', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string arg = all.substr(pos, end - pos);
        if (!line.empty())
            line += ' ';
        line += arg.find_first_of(" \t") == std::string::npos ? arg : "\"" + arg + "\"";
        pos = end + 1;
    }
    return simtext::fromUtf8(line);
}

} // namespace platform
