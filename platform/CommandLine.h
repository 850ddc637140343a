#pragma once

#include <string>

namespace platform {

// The host process's command line as one text (GetCommandLineW). On the
// simulated machine it is the machine's "process.commandLine", or the
// process's own arguments joined by blanks.
std::u16string getCommandLine();

} // namespace platform
