#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The system drive as the "systemdrive" environment variable names it ("C:");
// "" when the variable is unset. On the simulated machine it is a host folder
// that stands for that drive.
// Paths built from it use "\" as separator; the file layer maps them.
std::string systemDrive();

// The Windows folder in the ANSI code page (GetWindowsDirectoryA); "" when it
// cannot be read. On the simulated machine it is the system drive's folder
// "Windows", created on the host when missing.
std::string windowsDirectoryA();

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

// The version as GetVersionExW reports it (OSVERSIONINFOW): what the
// application's manifest declares, which may be older than the running system.
struct OsVersionInfo {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::uint32_t platformId = 0;   // 2: VER_PLATFORM_WIN32_NT
    std::u16string servicePackText; // "Service Pack 2", or empty
};
constexpr std::uint32_t kPlatformWin32Nt = 2;

// GetVersionExW; false when it fails.
bool getVersionEx(OsVersionInfo& info);

// kernel32.dll loads from the system folder (LoadLibraryW).
bool systemKernelLoadable();

// GetProductInfo of kernel32; false when kernel32 has no such export.
bool getProductInfo(std::uint32_t major, std::uint32_t minor, std::uint32_t servicePackMajor,
                    std::uint32_t servicePackMinor, std::uint32_t& productType);

// GetSystemMetrics(SM_SERVERR2): non-zero on a second release of a server system.
constexpr int kSmServerR2 = 89;
int systemMetric(int index);

// RtlGetNtVersionNumbers of ntdll: the running system's version, the build
// with its top four bits as the kernel sets them. False when ntdll has no
// such export.
bool rtlGetNtVersionNumbers(std::uint32_t& major, std::uint32_t& minor, std::uint32_t& build);

// GetVersion: the major version in the low byte, the minor in the next.
std::uint32_t getVersion();

} // namespace platform
