/*
 * Reads a file's version resource by loading it whole into a byte vector and querying that with
 * VerQueryValue. readVersionResource fills the fixed version numbers and two named strings from a
 * wide path. readFileVersionText finds the FileVersion string through the first translation listed
 * in the resource of a narrow path.
 */
#include "platform/FileVersion.h"

#include "platform/win32/FilePath.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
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
    // len counts characters and may include a terminator, so wcsnlen stops at the first null
    // without reading past the value.
    out = wide::u(text, wcsnlen(text, len));
    return true;
}

} // namespace

VersionResult readVersionResource(const std::u16string& path, VersionResource& resource) {
    // Reset first, so no field from an earlier read survives a failed or partial one.
    resource = VersionResource();
    std::wstring file;
    if (!wide::filePath(path, file))
        return VersionResult::NoResource;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0)
        return VersionResult::NoResource;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data()))
        return VersionResult::Unreadable;
    void* fixed = nullptr;
    UINT len = 0;
    // Fixed info is used only when the block is at least the size of VS_FIXEDFILEINFO; otherwise
    // hasFixedInfo stays false and the result is still Read.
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

bool readFileVersionText(const std::string& path, std::string& text) {
    std::string file;
    if (!wide::filePath(path, file))
        return false;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
    if (size == 0)
        return false;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoA(file.c_str(), 0, size, data.data()))
        return false;
    void* value = nullptr;
    UINT len = 0;
    // The first translation entry is two WORDs, which is why at least four bytes are required.
    if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &len) || !value ||
        len < 4)
        return false;
    const WORD* pair = static_cast<const WORD*>(value);
    char block[64];
    // Each WORD becomes four hex digits: the pair 0x0001, 0x0002 gives
    // \StringFileInfo\00010002\FileVersion.
    snprintf(block, sizeof block, "\\StringFileInfo\\%04X%04X\\FileVersion", pair[0], pair[1]);
    if (!VerQueryValueA(data.data(), block, &value, &len) || !value)
        return false;
    const char* chars = static_cast<const char*>(value);
    text.assign(chars, strnlen(chars, len));
    return true;
}

} // namespace platform
