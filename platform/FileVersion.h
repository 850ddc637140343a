#pragma once

#include <cstdint>
#include <string>

namespace platform {

// What a file's version resource holds (GetFileVersionInfoSizeW,
// GetFileVersionInfoW, VerQueryValueW).
struct VersionResource {
    bool hasFixedInfo = false; // the root block "\" could be read
    uint32_t fileVersionMS = 0, fileVersionLS = 0;
    uint32_t productVersionMS = 0, productVersionLS = 0;
    bool hasCompanyName = false; // "\StringFileInfo\040904B0\CompanyName"
    std::u16string companyName;
    bool hasInternalName = false; // "\StringFileInfo\040904B0\InternalName"
    std::u16string internalName;
};

enum class VersionResult {
    NoResource, // GetFileVersionInfoSizeW gave 0: no file, or no resource
    Unreadable, // the size was known but the resource could not be read
    Read,
};

VersionResult readVersionResource(const std::u16string& path, VersionResource& resource);

// The "FileVersion" text of the string block named by the first language and
// code page pair of "\VarFileInfo\Translation" (GetFileVersionInfoSizeA,
// GetFileVersionInfoA, VerQueryValueA on an ANSI path). False when any step
// fails.
bool readFileVersionText(const std::string& path, std::string& text);

} // namespace platform
