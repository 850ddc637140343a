// The installer's command line, environment and selection file as it applies
// them: the two environment variables that make the discovery argument
// required, the arguments registered, parsed and checked as the installer
// does (its own errors end a run by an exception, as they do there), the
// version text, and the selection file narrowing each road's devices (none
// found: the file is read and checked all the same).
// The input: the two environment values and the arguments, each ended by a
// NUL byte (the first argument is the program), up to an empty argument;
// then the selection file.

#include "fuzz/fuzzTarget.h"

#include <cstdint>
#include <string>
#include <vector>

#include "os_common/installer/installer.h"
#include "os_common/operating_system/environment.h"
#include "tests/os_common/flash/flashTaskSupport.h"

namespace fuzz_installer_options {

// The next NUL-ended field, or the rest of the input.
std::string field(const std::uint8_t* data, std::size_t size, std::size_t& at) {
    std::string text;
    while (at < size && data[at] != 0)
        text.push_back(static_cast<char>(data[at++]));
    if (at < size)
        ++at;
    return text;
}

} // namespace fuzz_installer_options

CP_FUZZ_TARGET(installer_options) {
    namespace F = fuzz_installer_options;
    std::size_t at = 0;
    SystemInterface::Environment& environment = SystemInterface::environment();
    const std::string boot = F::field(data, size, at);
    const std::string level = F::field(data, size, at);
    environment.set("DOZ_BOOTENV_SMPJTB", boot.c_str(), 1);
    environment.set("ZANDORE", level.c_str(), 1);
    std::vector<std::string> arguments;
    while (at < size && arguments.size() < 64) {
        std::string argument = F::field(data, size, at);
        if (argument.empty())
            break;
        arguments.push_back(argument);
    }
    std::vector<const char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const std::string selection =
        cpfuzz::scratchFile("selection.xml", data + at, size - at);

    FlashTaskFakes::LinesLogger logger;
    {
        Corvane::Installer installer(&logger);
        try {
            installer.registerOptions();
            installer.parseOptions(static_cast<std::int32_t>(arguments.size()), argv.data());
            installer.checkOptions();
            (void)installer.getVersionText();
        } catch (...) {
            // The installer's own ending for a bad command line.
        }
        try {
            (void)installer.narrowDevices(selection);
        } catch (...) {
        }
        try {
            (void)installer.narrowTessaroDrives(selection);
        } catch (...) {
        }
        try {
            (void)installer.narrowNvmeBootDrives(selection);
        } catch (...) {
        }
    }
    environment.unset("DOZ_BOOTENV_SMPJTB");
    environment.unset("ZANDORE");
    return 0;
}
