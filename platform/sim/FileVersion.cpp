#include "platform/FileVersion.h"

#include "platform/sim/SimFiles.h"
#include "platform/sim/Utf16Text.h"

namespace platform {

VersionResult readVersionResource(const std::u16string& path, VersionResource& resource) {
    resource = VersionResource();
    // Host files carry no version resource; only listed files do.
    const auto* e = simfiles::fileEntry(path);
    if (!e)
        return VersionResult::NoResource;
    // One of the two versions stands for both when the other is not given.
    if (e->hasFileVersion) {
        resource.fileVersionMS = resource.productVersionMS = e->fileVersionMS;
        resource.fileVersionLS = resource.productVersionLS = e->fileVersionLS;
    }
    if (e->hasProductVersion) {
        resource.productVersionMS = e->productVersionMS;
        resource.productVersionLS = e->productVersionLS;
        if (!e->hasFileVersion) {
            resource.fileVersionMS = e->productVersionMS;
            resource.fileVersionLS = e->productVersionLS;
        }
    }
    resource.hasFixedInfo = e->hasFileVersion || e->hasProductVersion;
    resource.hasCompanyName = e->hasCompanyName;
    if (e->hasCompanyName)
        resource.companyName = simtext::fromUtf8(e->companyName);
    resource.hasInternalName = e->hasInternalName;
    if (e->hasInternalName)
        resource.internalName = simtext::fromUtf8(e->internalName);
    if (!resource.hasFixedInfo && !resource.hasCompanyName && !resource.hasInternalName)
        return VersionResult::NoResource;
    return VersionResult::Read;
}

bool readFileVersionText(const std::string& path, std::string& text) {
    // The simulated ANSI code page is UTF-8.
    const auto* e = simfiles::fileEntry(simtext::fromUtf8(path));
    if (!e || !e->hasFileVersionText)
        return false;
    text = e->fileVersionText;
    return true;
}

} // namespace platform
