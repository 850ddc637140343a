#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

// A volume search as FindFirstVolumeA hands it out.
using VolumeSearch = std::intptr_t;
constexpr VolumeSearch kInvalidVolumeSearch = -1;

// Windows errors of the volume calls.
constexpr std::uint32_t kVolumeErrorNoMoreFiles = 18;
constexpr std::uint32_t kVolumeErrorMoreData = 234;

// The Windows volume-management calls, ANSI forms. Errors come back as the
// value GetLastError() gives right after the call.
class Volumes {
public:
    virtual ~Volumes() = default;

    // FindFirstVolumeA: the first volume's name ("\\?\Volume{...}\") into
    // the buffer, zero-terminated; kInvalidVolumeSearch with lastError when
    // there is none or the name does not fit.
    virtual VolumeSearch findFirstVolumeA(char* name, std::uint32_t size,
                                          std::uint32_t& lastError) = 0;
    // FindNextVolumeA: the next name; false with lastError 18 after the last.
    virtual bool findNextVolumeA(VolumeSearch search, char* name, std::uint32_t size,
                                 std::uint32_t& lastError) = 0;
    // FindVolumeClose.
    virtual bool findVolumeClose(VolumeSearch search) = 0;
    // GetVolumePathNamesForVolumeNameA: the volume's path names ("C:\",
    // mounted folders), each zero-terminated, the list ended by one more
    // zero. returnLength is the length of the whole list in characters; when
    // the buffer is too small the call fails with 234 and returnLength is the
    // size it needs.
    virtual bool getVolumePathNamesForVolumeNameA(const std::string& volumeName, char* names,
                                                  std::uint32_t size, std::uint32_t& returnLength,
                                                  std::uint32_t& lastError) = 0;
};

// The backend of this build: the real calls (windows) or the simulated
// machine's `volumes` section (native).
Volumes& systemVolumes();

namespace detail {
inline std::atomic<Volumes*> volumesOverride{nullptr};
}

// Puts another implementation in place of the backend (nullptr restores it)
// and returns the one it replaced. Meant for tests.
inline Volumes* setVolumes(Volumes* replacement) {
    return detail::volumesOverride.exchange(replacement);
}

inline Volumes& volumes() {
    Volumes* o = detail::volumesOverride.load();
    return o ? *o : systemVolumes();
}

} // namespace platform
