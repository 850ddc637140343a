/*
 * Splits a command line into arguments with the system's CommandLineToArgvW and copies them into a
 * vector.
 */
#include "platform/CommandLineArgs.h"

#include "platform/win32/Wide.h"

#include <windows.h>

#include <shellapi.h>

namespace platform {

bool CommandLineToArgvW(const std::u16string& commandLine, std::vector<std::u16string>& arguments) {
    arguments.clear();
    int count = 0;
    LPWSTR* split = ::CommandLineToArgvW(wide::w(commandLine), &count);
    if (split == nullptr) {
        return false;
    }
    // If copying throws, the system's array is freed and the output is cleared before rethrowing,
    // so the caller never sees a partial list.
    try {
        for (int i = 0; i < count; ++i) {
            arguments.push_back(wide::u(split[i]));
        }
    } catch (...) {
        LocalFree(split);
        arguments.clear();
        throw;
    }
    LocalFree(split);
    return true;
}

} // namespace platform
