/*
 * Returns the process's command line as the system reports it, in UTF-16.
 */
#include "platform/CommandLine.h"

#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

std::u16string getCommandLine() {
    return wide::u(GetCommandLineW());
}

} // namespace platform
