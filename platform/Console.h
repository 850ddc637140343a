#pragma once

namespace platform {

// Gives the process a console (AllocConsole) with a screen buffer of 500
// lines, and attaches the C runtime's standard output, input and error streams
// to it, unbuffered. On the simulated machine the process's own terminal is
// the console and nothing changes.
void openConsole();

} // namespace platform
