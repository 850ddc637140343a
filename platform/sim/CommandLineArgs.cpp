#include "platform/CommandLineArgs.h"

#include "platform/Module.h"

namespace platform {

bool CommandLineToArgvW(const std::u16string& commandLine, std::vector<std::u16string>& arguments) {
    arguments = splitCommandLine(commandLine);
    // As on Windows, an empty command line stands for the program alone.
    if (arguments.empty()) {
        arguments.push_back(processExecutablePath());
    }
    return true;
}

} // namespace platform
