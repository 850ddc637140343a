/*
 * Gathers operating-system version facts from several sources: GetVersionExW, GetVersion,
 * GetProductInfo, an ntdll version-number export, and a test that the system folder's kernel32.dll
 * loads. Exports that may be absent are looked up at run time through kernelExport, so when one is
 * missing its wrapper returns false rather than stopping the program from loading. Deprecation
 * warnings are silenced around the two older version calls in GCC builds.
 */
#include "platform/OsInfo.h"

#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

namespace {

// Searches only modules already loaded into the process and never loads one; a missing module or
// export gives a null F.
template <class F> F kernelExport(const wchar_t* module, const char* name) {
    HMODULE h = GetModuleHandleW(module);
    if (!h)
        return nullptr;
    FARPROC address = GetProcAddress(h, name);
    return address ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(address)) : nullptr;
}

} // namespace

bool getVersionEx(OsVersionInfo& info) {
    OSVERSIONINFOW v;
    ZeroMemory(&v, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    if (!GetVersionExW(&v))
        return false;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    info.major = v.dwMajorVersion;
    info.minor = v.dwMinorVersion;
    info.build = v.dwBuildNumber;
    info.platformId = v.dwPlatformId;
    info.servicePackText = wide::u(v.szCSDVersion);
    return true;
}

bool systemKernelLoadable() {
    wchar_t folder[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    // The margin of 14 keeps the full path within MAX_PATH: 13 characters for the backslash and
    // file name, plus the terminator.
    if (n == 0 || n >= MAX_PATH - 14)
        return false;
    std::wstring path = std::wstring(folder) + L"\\kernel32.dll";
    HMODULE h = LoadLibraryW(path.c_str());
    if (!h)
        return false;
    FreeLibrary(h);
    return true;
}

bool getProductInfo(std::uint32_t major, std::uint32_t minor, std::uint32_t servicePackMajor,
                    std::uint32_t servicePackMinor, std::uint32_t& productType) {
    using Fn = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
    Fn fn = kernelExport<Fn>(L"kernel32.dll", "GetProductInfo");
    if (!fn)
        return false;
    DWORD type = 0;
    // productType receives whatever the call left in type, which starts at zero.
    fn(major, minor, servicePackMajor, servicePackMinor, &type);
    productType = type;
    return true;
}

int systemMetric(int index) {
    return GetSystemMetrics(index);
}

bool rtlGetNtVersionNumbers(std::uint32_t& major, std::uint32_t& minor, std::uint32_t& build) {
    using Fn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
    // Looked up once for the life of the process.
    static const Fn fn = kernelExport<Fn>(L"ntdll.dll", "RtlGetNtVersionNumbers");
    if (!fn)
        return false;
    DWORD a = 0, b = 0, c = 0;
    fn(&a, &b, &c);
    major = a;
    minor = b;
    build = c;
    return true;
}

std::uint32_t getVersion() {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return GetVersion();
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

} // namespace platform
