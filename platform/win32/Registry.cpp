/*
 * Thin wrappers over the Windows registry API. They cast the opaque RegKey to HKEY and return the
 * system status code unchanged. Open and create always add KEY_WOW64_64KEY to the requested
 * access, and an output key is null unless the call succeeded. An empty machine or value name is
 * passed as a null pointer.
 */
#include "platform/Registry.h"

#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

namespace {

HKEY h(RegKey key) {
    return reinterpret_cast<HKEY>(key);
}

bool isPredefined(RegKey key) {
    auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
    // Keys inside this fixed range are treated as predefined roots and are never handed to
    // RegCloseKey.
    return v >= 0xFFFFFFFF80000000ull && v <= 0xFFFFFFFF80000006ull;
}

} // namespace

int32_t regConnectRegistry(const std::u16string& machine, RegKey root, RegKey& result) {
    HKEY out = nullptr;
    LONG rc = RegConnectRegistryW(wide::wOrNull(machine), h(root), &out);
    result = rc == ERROR_SUCCESS ? reinterpret_cast<RegKey>(out) : nullptr;
    return rc;
}

int32_t regOpenKey(RegKey key, const std::u16string& subKey, uint32_t access, RegKey& result) {
    HKEY out = nullptr;
    LONG rc = RegOpenKeyExW(h(key), wide::w(subKey), 0, access | KEY_WOW64_64KEY, &out);
    result = rc == ERROR_SUCCESS ? reinterpret_cast<RegKey>(out) : nullptr;
    return rc;
}

int32_t regCreateKey(RegKey key, const std::u16string& subKey, uint32_t access, RegKey& result) {
    HKEY out = nullptr;
    LONG rc = RegCreateKeyExW(h(key), wide::w(subKey), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              access | KEY_WOW64_64KEY, nullptr, &out, nullptr);
    result = rc == ERROR_SUCCESS ? reinterpret_cast<RegKey>(out) : nullptr;
    return rc;
}

int32_t regQueryValue(RegKey key, const std::u16string& valueName, uint32_t& type, void* data,
                      uint32_t& size) {
    DWORD t = 0;
    // Without a data buffer the incoming size is ignored and zero is passed, so the call reports
    // only the type and the size needed.
    DWORD s = data ? size : 0;
    LONG rc = RegQueryValueExW(h(key), wide::wOrNull(valueName), nullptr, &t,
                               static_cast<BYTE*>(data), &s);
    type = t;
    size = s;
    return rc;
}

int32_t regCloseKey(RegKey key) {
    // A null key gives ERROR_INVALID_HANDLE, and a predefined key reports success without being
    // closed.
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (isPredefined(key))
        return ERROR_SUCCESS;
    return RegCloseKey(h(key));
}

} // namespace platform
