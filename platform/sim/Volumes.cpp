/*
 * Simulates the volume enumeration calls over the machine file's volumes section. A search handle
 * is a key in a map whose value is the index of the next volume to hand out. The first call copies
 * volume 0 and stores index 1, and each successful next call advances the index by one. The
 * path-name query builds a list of NUL-terminated strings that ends with an extra NUL.
 */
#include "platform/Volumes.h"

#include "platform/Module.h"
#include "sim/devices/VolumesSection.h"

#include <cstring>
#include <map>
#include <mutex>

namespace platform {

namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorFilenameExcedRange = 206;

const sim::devices::VolumesSection& section() {
    return sim::Machine::instance().model<sim::devices::VolumesSection>();
}

// Copies a volume name with its NUL; false when it does not fit.
bool copyName(const std::string& name, char* out, std::uint32_t size) {
    if (out == nullptr || name.size() + 1 > size)
        return false;
    std::memcpy(out, name.c_str(), name.size() + 1);
    return true;
}

// A search is the index of the next volume it hands out.
class SimVolumes : public Volumes {
public:
    VolumeSearch findFirstVolumeA(char* name, std::uint32_t size,
                                  std::uint32_t& lastError) override {
        // An empty section fails before any handle is allocated.
        const auto& all = section().all();
        if (all.empty()) {
            lastError = kVolumeErrorNoMoreFiles;
            return kInvalidVolumeSearch;
        }
        if (!copyName(all[0].name, name, size)) {
            lastError = kErrorFilenameExcedRange;
            return kInvalidVolumeSearch;
        }
        lastError = 0;
        std::lock_guard<std::mutex> g(mutex);
        const VolumeSearch search = next;
        // Handles start at 0x200 and step by 4, so the first search is 0x200 and the second is
        // 0x204.
        next += 4;
        searches[search] = 1;
        return search;
    }

    bool findNextVolumeA(VolumeSearch search, char* name, std::uint32_t size,
                         std::uint32_t& lastError) override {
        const auto& all = section().all();
        std::lock_guard<std::mutex> g(mutex);
        auto it = searches.find(search);
        if (it == searches.end()) {
            lastError = kErrorInvalidHandle;
            return false;
        }
        // The end of the list fails with no more files, but the search stays in the map until
        // findVolumeClose removes it.
        if (it->second >= all.size()) {
            lastError = kVolumeErrorNoMoreFiles;
            return false;
        }
        if (!copyName(all[it->second].name, name, size)) {
            lastError = kErrorFilenameExcedRange;
            return false;
        }
        // The index advances only after a successful copy, so a retry with a larger buffer returns
        // the same volume.
        ++it->second;
        lastError = 0;
        return true;
    }

    bool findVolumeClose(VolumeSearch search) override {
        std::lock_guard<std::mutex> g(mutex);
        return searches.erase(search) == 1;
    }

    bool getVolumePathNamesForVolumeNameA(const std::string& volumeName, char* names,
                                          std::uint32_t size, std::uint32_t& returnLength,
                                          std::uint32_t& lastError) override {
        returnLength = 0;
        const sim::devices::VolumesSection::Volume* volume = section().byName(volumeName);
        if (volume == nullptr) {
            lastError = kErrorFileNotFound;
            return false;
        }
        // Example: the paths "C:\" and "D:\" give "C:\", NUL, "D:\", NUL, NUL, which is 9 bytes. A
        // volume with no paths gives a single NUL.
        std::string list;
        for (const std::string& p : volume->pathNames) {
            list += p;
            list += '\0';
        }
        list += '\0';
        if (volume->pathNames.empty())
            list = std::string(1, '\0');
        // The length is set before the buffer checks, so a caller that gets kVolumeErrorMoreData
        // learns how many bytes it needs.
        returnLength = static_cast<std::uint32_t>(list.size());
        // A null buffer with size 0 is let through, and then fails the size check with more data.
        // This is the way to ask for the length.
        if (names == nullptr && size != 0) {
            lastError = kErrorInvalidParameter;
            return false;
        }
        if (list.size() > size) {
            lastError = kVolumeErrorMoreData;
            return false;
        }
        std::memcpy(names, list.data(), list.size());
        lastError = 0;
        return true;
    }

private:
    static constexpr std::uint32_t kErrorInvalidHandle = 6;
    std::mutex mutex;
    std::map<VolumeSearch, std::size_t> searches;
    VolumeSearch next = 0x200;
};

} // namespace

Volumes& systemVolumes() {
    static platform::LibraryStatic<SimVolumes> v;
    return *v;
}

} // namespace platform
