#pragma once

#include <string>

namespace platform {

// The full path of the process's executable (GetModuleFileNameW with no module
// handle), "\" separated. Empty on failure.
std::u16string processExecutablePath();

// The library is unloading and no thread of it runs any more. On the
// simulated machine a load starts from the machine file, as a new process
// would: the machine in memory is saved into its file when CP_SIM_SAVE is "1",
// then forgotten, and the next load reads that same file. Nothing to do on
// Windows.
void libraryUnloaded();

} // namespace platform
