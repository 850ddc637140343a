/*
 * Implements Volumes with the ANSI volume calls. findFirstVolumeA starts a search, findNextVolumeA
 * continues it, findVolumeClose ends it, and getVolumePathNamesForVolumeNameA lists one volume's
 * mount paths. Each call stores GetLastError on failure and zero on success. systemVolumes returns
 * one shared instance.
 */
#include "platform/Volumes.h"

#include <windows.h>

namespace platform {

namespace {

VolumeSearch toSearch(HANDLE h) {
    // INVALID_HANDLE_VALUE and kInvalidVolumeSearch are mapped onto each other in both directions,
    // so callers only ever compare against kInvalidVolumeSearch.
    return h == INVALID_HANDLE_VALUE ? kInvalidVolumeSearch : reinterpret_cast<VolumeSearch>(h);
}

HANDLE toHandle(VolumeSearch s) {
    return s == kInvalidVolumeSearch ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(s);
}

class Win32Volumes : public Volumes {
public:
    VolumeSearch findFirstVolumeA(char* name, std::uint32_t size,
                                  std::uint32_t& lastError) override {
        HANDLE h = FindFirstVolumeA(name, size);
        lastError = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        return toSearch(h);
    }

    bool findNextVolumeA(VolumeSearch search, char* name, std::uint32_t size,
                         std::uint32_t& lastError) override {
        const BOOL ok = FindNextVolumeA(toHandle(search), name, size);
        lastError = ok ? 0 : GetLastError();
        return ok != FALSE;
    }

    bool findVolumeClose(VolumeSearch search) override {
        return FindVolumeClose(toHandle(search)) != FALSE;
    }

    bool getVolumePathNamesForVolumeNameA(const std::string& volumeName, char* names,
                                          std::uint32_t size, std::uint32_t& returnLength,
                                          std::uint32_t& lastError) override {
        DWORD length = 0;
        const BOOL ok = GetVolumePathNamesForVolumeNameA(volumeName.c_str(), names, size, &length);
        lastError = ok ? 0 : GetLastError();
        // returnLength is set even when the call fails, from whatever length the system wrote.
        returnLength = length;
        return ok != FALSE;
    }
};

} // namespace

Volumes& systemVolumes() {
    static Win32Volumes v;
    return v;
}

} // namespace platform
