#include "platform/OsInfo.h"

#include <windows.h>
#include <winsock2.h>

#include <cstdlib>
#include <stdlib.h>

namespace platform {

std::string systemDrive() {
    // An unset variable counts as an empty text: the log folder then starts
    // at the root of the current drive.
    const char* d = std::getenv("systemdrive");
    return d != nullptr ? std::string(d) : std::string();
}

std::string systemName() {
    return "Windows";
}

std::uint32_t processorArchitecture() {
    SYSTEM_INFO info;
    ZeroMemory(&info, sizeof info);
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture;
}

bool osVersion(OsVersion& version) {
    OSVERSIONINFOEXW info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    // The kernel's own query reports the real version; the documented one
    // reports what the application's manifest declares.
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    bool ok = false;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        FARPROC address = GetProcAddress(ntdll, "RtlGetVersion");
        if (address != nullptr) {
            auto query =
                reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void (*)()>(address));
            ok = query(&info) == 0;
        }
    }
    if (!ok) {
        ok = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) != 0;
    }
    if (!ok) {
        return false;
    }
    version.major = info.dwMajorVersion;
    version.minor = info.dwMinorVersion;
    version.servicePackMajor = info.wServicePackMajor;
    version.build = info.dwBuildNumber;
    return true;
}

bool socketsStartup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

bool socketsCleanup() {
    return WSACleanup() == 0;
}

bool hostOfficialName(std::string& name) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        return false;
    }
    const hostent* entry = gethostbyname(host);
    if (entry == nullptr || entry->h_name == nullptr) {
        return false;
    }
    name = entry->h_name;
    return true;
}

int setRuntimeEnvironmentVariable(const std::string& name, const std::string& value) {
    return _putenv_s(name.c_str(), value.c_str()) == 0 ? 0 : -1;
}

int removeRuntimeEnvironmentVariable(const std::string& name) {
    // An empty value removes the variable from the runtime library's copy of
    // the environment and from the process's.
    return _putenv_s(name.c_str(), "") == 0 ? 0 : -1;
}

} // namespace platform

namespace platform {

std::string windowsDirectoryA() {
    char folder[MAX_PATH + 1] = {};
    const UINT n = GetWindowsDirectoryA(folder, sizeof folder);
    if (n == 0 || n >= sizeof folder)
        return std::string();
    return std::string(folder, n);
}

} // namespace platform
