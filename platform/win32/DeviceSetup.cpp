/*
 * Bridges the platform's device-setup types to SetupAPI's wide-character calls. Converters copy
 * GUIDs, device data and driver data between the two forms, and copy texts character by character,
 * truncating them to fit. Each wrapper converts its inputs, calls the system, and converts the
 * outputs back only on success. done then reports 0 or the last error. An optional device pointer
 * becomes WinDevice, where null means the whole set, and invalid set handles become null.
 */
#include "platform/DeviceSetup.h"

#include "platform/win32/Wide.h"

#include <windows.h>

#include <setupapi.h>

#include <cstring>

namespace platform {

static_assert(sizeof(DeviceGuid) == sizeof(GUID), "DeviceGuid has the GUID shape");

bool operator==(const DeviceGuid& a, const DeviceGuid& b) {
    // Compares the raw bytes of both structures.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

namespace {

HDEVINFO h(DevInfoSet set) {
    return reinterpret_cast<HDEVINFO>(set);
}

DevInfoSet wrap(HDEVINFO set) {
    // The system's INVALID_HANDLE_VALUE becomes null, the form that callers test.
    return set == INVALID_HANDLE_VALUE ? nullptr : reinterpret_cast<DevInfoSet>(set);
}

GUID g(const DeviceGuid& guid) {
    GUID out;
    std::memcpy(&out, &guid, sizeof out);
    return out;
}

// Field by field: DeviceGuid has member initialisers, so it is no type that
// bytes may be copied into.
DeviceGuid fromGuid(const GUID& guid) {
    DeviceGuid out;
    out.data1 = guid.Data1;
    out.data2 = guid.Data2;
    out.data3 = guid.Data3;
    std::memcpy(out.data4, guid.Data4, sizeof out.data4);
    return out;
}

SP_DEVINFO_DATA toWin(const DevInfoData& d) {
    SP_DEVINFO_DATA out;
    ZeroMemory(&out, sizeof out);
    // SetupAPI checks cbSize, so every structure is zeroed and sized before use.
    out.cbSize = sizeof out;
    out.ClassGuid = g(d.classGuid);
    out.DevInst = d.devInst;
    out.Reserved = d.reserved;
    return out;
}

void fromWin(const SP_DEVINFO_DATA& w, DevInfoData& d) {
    d.classGuid = fromGuid(w.ClassGuid);
    d.devInst = w.DevInst;
    d.reserved = w.Reserved;
}

// Truncates to N-1 characters and always terminates. For example, with N=4, "ABCDE" becomes "ABC".
template <size_t N> void copyText(char16_t (&to)[N], const wchar_t* from) {
    size_t n = 0;
    while (n + 1 < N && from[n]) {
        to[n] = static_cast<char16_t>(from[n]);
        ++n;
    }
    to[n] = 0;
}

// Bounded by both the destination size max and the source array N, and always terminated.
template <size_t N> void copyBack(wchar_t* to, size_t max, const char16_t (&from)[N]) {
    size_t n = 0;
    while (n + 1 < max && n < N && from[n]) {
        to[n] = static_cast<wchar_t>(from[n]);
        ++n;
    }
    to[n] = 0;
}

SP_DRVINFO_DATA_V2_W toWin(const DriverInfoData& d) {
    SP_DRVINFO_DATA_V2_W out;
    ZeroMemory(&out, sizeof out);
    out.cbSize = sizeof out;
    out.DriverType = d.driverType;
    out.Reserved = d.reserved;
    copyBack(out.Description, LINE_LEN, d.description);
    copyBack(out.MfgName, LINE_LEN, d.mfgName);
    copyBack(out.ProviderName, LINE_LEN, d.providerName);
    // The 64-bit date is split into the low and high halves of a FILETIME, and fromWin joins them
    // again.
    out.DriverDate.dwLowDateTime = static_cast<DWORD>(d.driverDate);
    out.DriverDate.dwHighDateTime = static_cast<DWORD>(d.driverDate >> 32);
    out.DriverVersion = d.driverVersion;
    return out;
}

void fromWin(const SP_DRVINFO_DATA_V2_W& w, DriverInfoData& d) {
    d.driverType = w.DriverType;
    d.reserved = w.Reserved;
    copyText(d.description, w.Description);
    copyText(d.mfgName, w.MfgName);
    copyText(d.providerName, w.ProviderName);
    d.driverDate =
        (static_cast<uint64_t>(w.DriverDate.dwHighDateTime) << 32) | w.DriverDate.dwLowDateTime;
    d.driverVersion = w.DriverVersion;
}

// A host that only emulates Windows may list a SetupAPI function without
// implementing it, and calling such an entry ends the process. There the
// driver's install parameters are reported as not available.
bool emulatedHost() {
    // The check runs once, and later calls reuse the cached answer.
    static const bool emulated = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return emulated;
}

bool done(BOOL ok, std::uint32_t& error) {
    // The error is read at once, before any other call can change it.
    error = ok ? 0 : GetLastError();
    return ok != FALSE;
}

// A call's optional device in the system's form; no device means the whole set.
class WinDevice {
public:
    explicit WinDevice(const DevInfoData* device) : present(device != nullptr) {
        if (device)
            d = toWin(*device);
    }
    SP_DEVINFO_DATA* get() { return present ? &d : nullptr; }

private:
    SP_DEVINFO_DATA d{};
    bool present;
};

bool readInstallParams(DevInfoSet set, SP_DEVINFO_DATA* device, SP_DEVINSTALL_PARAMS_W& p,
                       std::uint32_t& error) {
    ZeroMemory(&p, sizeof p);
    p.cbSize = sizeof p;
    return done(SetupDiGetDeviceInstallParamsW(h(set), device, &p), error);
}

} // namespace

DevInfoSet setupDiGetClassDevs(const DeviceGuid* classGuid, std::uint32_t flags,
                               std::uint32_t& error) {
    GUID guid;
    // guid is left unset when classGuid is null, but it is only passed on when classGuid is not
    // null.
    if (classGuid)
        guid = g(*classGuid);
    HDEVINFO set = SetupDiGetClassDevsW(classGuid ? &guid : nullptr, nullptr, nullptr, flags);
    error = set == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return wrap(set);
}

DevInfoSet setupDiCreateDeviceInfoList(const DeviceGuid* classGuid, std::uint32_t& error) {
    GUID guid;
    if (classGuid)
        guid = g(*classGuid);
    HDEVINFO set = SetupDiCreateDeviceInfoList(classGuid ? &guid : nullptr, nullptr);
    error = set == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return wrap(set);
}

bool setupDiDestroyDeviceInfoList(DevInfoSet set) {
    return set && SetupDiDestroyDeviceInfoList(h(set)) != FALSE;
}

bool setupDiEnumDeviceInfo(DevInfoSet set, std::uint32_t index, DevInfoData& device,
                           std::uint32_t& error) {
    SP_DEVINFO_DATA d;
    ZeroMemory(&d, sizeof d);
    d.cbSize = sizeof d;
    if (!done(SetupDiEnumDeviceInfo(h(set), index, &d), error))
        return false;
    fromWin(d, device);
    return true;
}

bool setupDiGetDeviceInstallParams(DevInfoSet set, const DevInfoData* device,
                                   DeviceInstallParams& params, std::uint32_t& error) {
    WinDevice d(device);
    SP_DEVINSTALL_PARAMS_W p;
    if (!readInstallParams(set, d.get(), p, error))
        return false;
    params.flags = p.Flags;
    params.flagsEx = p.FlagsEx;
    params.driverPath = wide::u(p.DriverPath);
    return true;
}

bool setupDiSetDeviceInstallParams(DevInfoSet set, const DevInfoData* device,
                                   const DeviceInstallParams& params, std::uint32_t& error) {
    WinDevice d(device);
    SP_DEVINSTALL_PARAMS_W p;
    if (!readInstallParams(set, d.get(), p, error))
        return false;
    // The limit keeps room for the terminator: 259 characters fit, and 260 are rejected with
    // ERROR_FILENAME_EXCED_RANGE.
    if (params.driverPath.size() >= MAX_PATH) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    p.Flags = params.flags;
    p.FlagsEx = params.flagsEx;
    // Zeroing first means the copied text ends with a NUL, and no earlier path is left behind it.
    ZeroMemory(p.DriverPath, sizeof p.DriverPath);
    std::memcpy(p.DriverPath, params.driverPath.data(), params.driverPath.size() * sizeof(wchar_t));
    return done(SetupDiSetDeviceInstallParamsW(h(set), d.get(), &p), error);
}

bool setupDiBuildDriverInfoList(DevInfoSet set, DevInfoData* device, std::uint32_t driverType,
                                std::uint32_t& error) {
    WinDevice d(device);
    return done(SetupDiBuildDriverInfoList(h(set), d.get(), driverType), error);
}

bool setupDiDestroyDriverInfoList(DevInfoSet set, DevInfoData* device, std::uint32_t driverType) {
    WinDevice d(device);
    return SetupDiDestroyDriverInfoList(h(set), d.get(), driverType) != FALSE;
}

bool setupDiEnumDriverInfo(DevInfoSet set, DevInfoData* device, std::uint32_t driverType,
                           std::uint32_t index, DriverInfoData& driver, std::uint32_t& error) {
    WinDevice d(device);
    SP_DRVINFO_DATA_V2_W w;
    ZeroMemory(&w, sizeof w);
    w.cbSize = sizeof w;
    if (!done(SetupDiEnumDriverInfoW(h(set), d.get(), driverType, index, &w), error))
        return false;
    fromWin(w, driver);
    return true;
}

bool setupDiGetDriverInstallParams(DevInfoSet set, DevInfoData* device,
                                   const DriverInfoData& driver, DriverInstallParams& params,
                                   std::uint32_t& error) {
    WinDevice d(device);
    SP_DRVINFO_DATA_V2_W w = toWin(driver);
    // On an emulated host the call is never made, and ERROR_CALL_NOT_IMPLEMENTED is reported
    // instead.
    if (emulatedHost()) {
        error = ERROR_CALL_NOT_IMPLEMENTED;
        return false;
    }
    SP_DRVINSTALL_PARAMS p;
    ZeroMemory(&p, sizeof p);
    p.cbSize = sizeof p;
    if (!done(SetupDiGetDriverInstallParamsW(h(set), d.get(), &w, &p), error))
        return false;
    params.rank = p.Rank;
    params.flags = p.Flags;
    return true;
}

bool setupDiGetDriverInfoDetail(DevInfoSet set, DevInfoData* device, const DriverInfoData& driver,
                                DriverInfoDetail& detail, std::uint32_t& error) {
    WinDevice d(device);
    SP_DRVINFO_DATA_V2_W w = toWin(driver);
    // 1584 bytes: the fixed part and room for the first hardware IDs.
    alignas(SP_DRVINFO_DETAIL_DATA_W) unsigned char buffer[1584] = {};
    auto* p = reinterpret_cast<SP_DRVINFO_DETAIL_DATA_W*>(buffer);
    p->cbSize = sizeof(SP_DRVINFO_DETAIL_DATA_W);
    DWORD required = 0;
    BOOL ok = SetupDiGetDriverInfoDetailW(h(set), d.get(), &w, p, sizeof buffer, &required);
    error = ok ? 0 : GetLastError();
    // With ERROR_INSUFFICIENT_BUFFER the fixed part is still filled in, so the names are copied
    // and the call still returns false.
    if (ok || error == ERROR_INSUFFICIENT_BUFFER) {
        copyText(detail.sectionName, p->SectionName);
        copyText(detail.infFileName, p->InfFileName);
        copyText(detail.drvDescription, p->DrvDescription);
        // The first hardware ID, within what the buffer holds.
        const size_t offset = offsetof(SP_DRVINFO_DETAIL_DATA_W, HardwareID);
        // room is the number of wide characters after HardwareID's offset. The copy also stops at
        // 255 characters, so the terminator always fits in hardwareId.
        const size_t room = (sizeof buffer - offset) / sizeof(wchar_t);
        size_t n = 0;
        while (n < room && n + 1 < 256 && p->HardwareID[n]) {
            detail.hardwareId[n] = static_cast<char16_t>(p->HardwareID[n]);
            ++n;
        }
        detail.hardwareId[n] = 0;
    }
    return ok != FALSE;
}

bool setupDiSetSelectedDriver(DevInfoSet set, DevInfoData* device, DriverInfoData* driver,
                              std::uint32_t& error) {
    WinDevice d(device);
    SP_DRVINFO_DATA_V2_W w;
    if (driver)
        w = toWin(*driver);
    BOOL ok = SetupDiSetSelectedDriverW(
        h(set), d.get(), driver ? reinterpret_cast<SP_DRVINFO_DATA_W*>(&w) : nullptr);
    if (ok && driver)
        fromWin(w, *driver);
    return done(ok, error);
}

bool setupDiGetDeviceRegistryProperty(DevInfoSet set, const DevInfoData& device,
                                      std::uint32_t property, std::uint32_t& type, void* buffer,
                                      std::uint32_t size, std::uint32_t& required,
                                      std::uint32_t& error) {
    SP_DEVINFO_DATA d = toWin(device);
    DWORD t = 0, r = 0;
    BOOL ok = SetupDiGetDeviceRegistryPropertyW(h(set), &d, property, &t,
                                                static_cast<BYTE*>(buffer), size, &r);
    // type and required are passed on even when the call fails, so a caller can learn the size it
    // needs.
    type = t;
    required = r;
    return done(ok, error);
}

bool setupDiClassGuidFromName(const std::u16string& className, DeviceGuid& guid,
                              std::uint32_t& error) {
    GUID list[4];
    DWORD count = 0;
    BOOL ok = SetupDiClassGuidsFromNameW(wide::w(className), list, 4, &count);
    // A list of four GUIDs is offered. Too small a buffer still counts as a lookup, and the first
    // GUID is used.
    if (!ok && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        error = GetLastError();
        return false;
    }
    if (count == 0) {
        // A name that matches no class fails with ERROR_INVALID_CLASS.
        error = ERROR_INVALID_CLASS;
        return false;
    }
    guid = fromGuid(list[0]);
    error = 0;
    return true;
}

bool setupDiCreateDeviceInfo(DevInfoSet set, const std::u16string& deviceName,
                             const DeviceGuid& classGuid, std::uint32_t flags, DevInfoData& device,
                             std::uint32_t& error) {
    GUID guid = g(classGuid);
    SP_DEVINFO_DATA d;
    ZeroMemory(&d, sizeof d);
    d.cbSize = sizeof d;
    if (!done(SetupDiCreateDeviceInfoW(h(set), wide::w(deviceName), &guid, nullptr, nullptr, flags,
                                       &d),
              error))
        return false;
    fromWin(d, device);
    return true;
}

bool setupDiRegisterDeviceInfo(DevInfoSet set, DevInfoData& device, std::uint32_t flags,
                               std::uint32_t& error) {
    SP_DEVINFO_DATA d = toWin(device);
    if (!done(SetupDiRegisterDeviceInfo(h(set), &d, flags, nullptr, nullptr, nullptr), error))
        return false;
    // The device data is updated from the system's structure after registration.
    fromWin(d, device);
    return true;
}

bool setupDiCallClassInstaller(std::uint32_t installFunction, DevInfoSet set, DevInfoData* device,
                               std::uint32_t& error) {
    WinDevice d(device);
    return done(SetupDiCallClassInstaller(installFunction, h(set), d.get()), error);
}

} // namespace platform
