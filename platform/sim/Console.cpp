#include "platform/Console.h"

namespace platform {

// The process's own terminal is the simulated console.
void openConsole() {}

} // namespace platform
