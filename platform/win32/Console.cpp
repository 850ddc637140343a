#include "platform/Console.h"

#include <windows.h>

#include <cstdio>
#include <iostream>

namespace platform {

void openConsole() {
    // A process that already has a console keeps it; the streams are
    // attached to it all the same.
    AllocConsole();
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
        COORD size = info.dwSize;
        size.Y = 500;
        SetConsoleScreenBufferSize(out, size);
    }
    if (std::freopen("CONOUT$", "w", stdout))
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (std::freopen("CONIN$", "r", stdin))
        std::setvbuf(stdin, nullptr, _IONBF, 0);
    if (std::freopen("CONOUT$", "w", stderr))
        std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::ios::sync_with_stdio(true);
}

} // namespace platform
