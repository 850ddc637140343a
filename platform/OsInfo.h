#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The system drive as the "systemdrive" environment variable names it ("C:");
// "" when the variable is unset. On the simulated machine it is a host folder
// that stands for that drive.
// Paths built from it use "\" as separator; the file layer maps them.
std::string systemDrive();

// The Windows folder as GetWindowsDirectoryA gives it ("C:\Windows"); empty
// when it cannot be read or is longer than 260 characters.
std::string windowsDirectory();

// The operating system's name as the OS report shows it ("Windows").
std::string systemName();

// The processor architecture number of the system information (9 for x64).
std::uint32_t processorArchitecture();

struct OsVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t servicePackMajor = 0;
    std::uint32_t build = 0;
};

// The version the system reports; false when it reports none.
bool osVersion(OsVersion& version);

// Starts the sockets library (version 2.2); false when it cannot be started.
bool socketsStartup();
// Releases it again; false when that fails.
bool socketsCleanup();
// Looks this machine's host name up and gives the official name of its host
// entry; false when the look-up gives no entry. Needs the sockets library.
bool hostOfficialName(std::string& name);

// The runtime library's environment, the one getenv reads (on Windows the
// runtime library keeps its own copy beside the process's; both change).
// Sets a variable; 0 on success. An empty value removes it (as "name=" does
// on Windows).
int setRuntimeEnvironmentVariable(const std::string& name, const std::string& value);
// Removes a variable; 0 on success, also when it was not set.
int removeRuntimeEnvironmentVariable(const std::string& name);

} // namespace platform
