/*
 * Opens a file through the shell without an owner window, passing an empty verb, parameters or
 * directory as null. The shell's instance result is returned as an integer.
 */
#include "platform/Shell.h"

#include "platform/win32/Wide.h"

#include <windows.h>

#include <shellapi.h>

namespace platform {

std::intptr_t shellExecute(const std::u16string& verb, const std::u16string& file,
                           const std::u16string& parameters, const std::u16string& directory,
                           int showCommand) {
    HINSTANCE h = ShellExecuteW(nullptr, wide::wOrNull(verb), wide::w(file),
                                wide::wOrNull(parameters), wide::wOrNull(directory), showCommand);
    return reinterpret_cast<std::intptr_t>(h);
}

} // namespace platform
