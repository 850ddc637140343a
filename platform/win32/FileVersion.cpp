#include "platform/FileVersion.h"

#include "platform/win32/Wide.h"

#include <windows.h>

#include <cwchar>
#include <vector>

namespace platform {

namespace {

bool readString(const std::vector<BYTE>& data, const wchar_t* block, std::u16string& out) {
    void* value = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), block, &value, &len) || !value)
        return false;
    const wchar_t* text = static_cast<const wchar_t*>(value);
    out = wide::u(text, wcsnlen(text, len));
    return true;
}

} // namespace

VersionResult readVersionResource(const std::u16string& path, VersionResource& resource) {
    resource = VersionResource();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(wide::w(path), &ignored);
    if (size == 0)
        return VersionResult::NoResource;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(wide::w(path), 0, size, data.data()))
        return VersionResult::Unreadable;
    void* fixed = nullptr;
    UINT len = 0;
    if (VerQueryValueW(data.data(), L"\\", &fixed, &len) && fixed &&
        len >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
        resource.hasFixedInfo = true;
        resource.fileVersionMS = info->dwFileVersionMS;
        resource.fileVersionLS = info->dwFileVersionLS;
        resource.productVersionMS = info->dwProductVersionMS;
        resource.productVersionLS = info->dwProductVersionLS;
    }
    resource.hasCompanyName =
        readString(data, L"\\StringFileInfo\\040904B0\\CompanyName", resource.companyName);
    resource.hasInternalName =
        readString(data, L"\\StringFileInfo\\040904B0\\InternalName", resource.internalName);
    return VersionResult::Read;
}

} // namespace platform
